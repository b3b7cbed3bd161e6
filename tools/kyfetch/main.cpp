// kyfetch: fetches one http:// URL with kyhttp, in the manner of curl.
#include <chrono>
#include <cstdio>
#include <string>

#include "BodyWriter.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "ResultMeanings.h"
#include "foundation/KySimpleOStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kVersionText = "kyfetch 0.1.0 (kyhttp)\n";

void configure(const kyfetch::Options& options, LW_HTTP::KyDownloaderConfig& config) {
    config.setEscapeURLFlag(options.noEscape ? 0 : 1);
    config.setFetchDeadlineSeconds(options.maxTimeSeconds);
    if (options.userAgentGiven) {
        config.setUserAgent(options.userAgent.c_str());
    }
    if (options.useProxy) {
        config.setUseProxy(1);
        config.setProxyType(options.proxyType);
        config.setProxyHost(options.proxyHost.c_str());
        config.setProxyPort(options.proxyPort);
    }
    if (options.proxyCredentials.given) {
        config.setProxyUserName(options.proxyCredentials.user.c_str());
        config.setProxyPassword(options.proxyCredentials.password.c_str());
    }
    if (options.serverCredentials.given) {
        config.setWwwUserName(options.serverCredentials.user.c_str());
        config.setWwwPassword(options.serverCredentials.password.c_str());
    }
}

const char* schemeName(int32_t scheme) {
    switch (scheme) {
    case 1:
        return "NTLM";
    case 2:
        return "Digest";
    case 3:
        return "Basic";
    default:
        return nullptr;
    }
}

// Which scheme carried the last request's credentials, for each side that got any.
void reportSchemes(const LW_HTTP::KyFetchInfo& info) {
    if (const char* proxy = schemeName(info.proxyAuthScheme)) {
        std::fprintf(stderr, "kyfetch: proxy authentication: %s\n", proxy);
    }
    if (const char* server = schemeName(info.serverAuthScheme)) {
        std::fprintf(stderr, "kyfetch: server authentication: %s\n", server);
    }
}

void reportFailure(int32_t result, const std::string& why) {
    const std::string meaning = why.empty() ? kyfetch::resultMeaning(result) : why;
    std::fprintf(stderr, "kyfetch: result %d: %s\n", static_cast<int>(result), meaning.c_str());
}

int run(const kyfetch::Options& options) {
    LW_HTTP::KyDownloaderConfig config;
    configure(options, config);
    if (options.dumpConfig) {
        LW_HTTP::KySimpleOStream errors(stderr);
        config.dump(errors);
    }
    kyfetch::OutputFile output;
    std::string error;
    if (!output.open(options.outputPath, error)) {
        std::fprintf(stderr, "kyfetch: %s\n", error.c_str());
        return kExitFailure;
    }
    kyfetch::Progress progress(kyfetch::standardErrorIsTerminal());
    kyfetch::BodyWriter writer(output, options.maxSize, progress);
    LW_HTTP::KyDownloader downloader(&config);
    const auto start = std::chrono::steady_clock::now();
    LW_HTTP::KyFetchInfo info;
    const int32_t result =
        downloader.fetch(options.url.c_str(), writer, options.timeoutSeconds, &info);
    progress.finish();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (options.verbose) {
        std::fprintf(stderr, "kyfetch: result %d, %lld body bytes in %.3f s\n",
                     static_cast<int>(result), static_cast<long long>(info.bodyLength),
                     elapsed.count());
        reportSchemes(info);
    }
    if (result != 0) {
        output.discard();
        reportFailure(result, result == LW_HTTP::kFetchSinkRefused ? writer.refusal() : "");
        return kExitFailure;
    }
    if (!output.commit(error)) {
        std::fprintf(stderr, "kyfetch: %s\n", error.c_str());
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    kyfetch::Options options;
    const kyfetch::ParseResult parsed = kyfetch::parseOptions(argc, argv, options);
    switch (parsed.outcome) {
    case kyfetch::ParseOutcome::help:
        std::fputs(kyfetch::usageText(), stdout);
        return kExitSuccess;
    case kyfetch::ParseOutcome::version:
        std::fputs(kVersionText, stdout);
        return kExitSuccess;
    case kyfetch::ParseOutcome::usageError:
        std::fprintf(stderr, "kyfetch: %s\nkyfetch: try 'kyfetch --help'\n",
                     parsed.message.c_str());
        return kExitUsage;
    case kyfetch::ParseOutcome::run:
        break;
    }
    return run(options);
}
