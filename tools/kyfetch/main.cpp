// kyfetch: fetches http:// and https:// URLs with kyhttp, in the manner of curl.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ExitCodes.h"
#include "Options.h"
#include "PasswordSource.h"
#include "ProxyChoice.h"
#include "RequestUrl.h"
#include "Transfer.h"
#include "foundation/KySimpleOStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

#ifndef KYFETCH_VERSION
// Must be a string literal, because kVersionLine joins it to its neighbours at compile time.
#define KYFETCH_VERSION "0"
#endif

namespace {

using kyfetch::Credentials;
using kyfetch::Options;

constexpr const char* kVersionLine = "kyfetch " KYFETCH_VERSION " (kyhttp " KYFETCH_VERSION ")\n";

// The version, and what this build speaks: https only with a TLS engine.
void printVersion() {
    const bool tls = LW_HTTP::KyDownloader::isHttpsAvailable();
    std::fputs(kVersionLine, stdout);
    std::printf("Protocols: http%s\n", tls ? " https" : "");
    std::printf("Features: HTTP-proxy SOCKS4 SOCKS5 Basic Digest NTLM%s%s\n",
                LW_HTTP::KyDownloader::isNegotiateAvailable() ? " SPNEGO" : "", tls ? " SSL" : "");
}

// Error lines on standard error, which -s keeps back (unless -S).
class ErrorText {
public:
    explicit ErrorText(const Options& options) : shown(!options.silent || options.showError) {}
    void say(const std::string& line) const {
        if (shown) {
            std::fprintf(stderr, "kyfetch: %s\n", line.c_str());
        }
    }
    // curl's form of a failure: the exit status in brackets, then the text.
    int fail(int exitCode, std::string text) const {
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        }
        say("(" + std::to_string(exitCode) + ") " + text);
        return exitCode;
    }

private:
    bool shown;
};

// What the checks before the fetch settled.
struct Plan {
    kyfetch::RequestUrl url;
    kyfetch::ProxyChoice proxy;
    Credentials proxyCredentials;
    // Both credentials start as copies of the options; makePlan may then fill the proxy's from the
    // proxy setting and has completePassword finish them.
    Credentials serverCredentials;
    std::string outputPath;
};

// As curl: --negotiate (--proxy-negotiate) asks for Negotiate, and so does
// -u : (-U :), the current login, which no other scheme can answer with.
bool wantsNegotiate(bool asked, const Credentials& credentials) {
    const bool currentLogin = credentials.given && credentials.user.empty() &&
                              credentials.passwordGiven && credentials.password.empty();
    return asked || currentLogin;
}

// The library holds these times in milliseconds up to INT32_MAX (24 days);
// a longer deadline goes in whole seconds, and a longer connect phase is cut
// to 24 days, which no connection waits for.
void configureTimes(const Options& options, LW_HTTP::KyDownloaderConfig& config) {
    constexpr int64_t kMillisecondsPerSecond = 1000;
    constexpr int64_t kMostMilliseconds = INT32_MAX;
    if (options.maxTimeMilliseconds > kMostMilliseconds) {
        config.setFetchDeadlineSeconds(static_cast<int32_t>(
            (options.maxTimeMilliseconds + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond));
    } else {
        config.setFetchDeadlineMilliseconds(static_cast<int32_t>(options.maxTimeMilliseconds));
    }
    config.setConnectPhaseMilliseconds(static_cast<int32_t>(
        options.connectTimeoutMilliseconds < kMostMilliseconds ? options.connectTimeoutMilliseconds
                                                               : kMostMilliseconds));
}

void configure(const Options& options, const Plan& plan, LW_HTTP::KyDownloaderConfig& config) {
    config.setEscapeURLFlag(options.escaping == kyfetch::UrlEscaping::libraryOwn ? 1 : 0);
    // A URL ending in "/", or naming only the server, asks for that directory.
    config.setDirectoryURLs(1);
    // As curl: without -u (-U) a 401 (407) ends the fetch unanswered.
    config.setAnswerOnlyWithUserName(1);
    // --max-redirs does nothing without -L, as in curl.
    if (options.followRedirects) {
        config.setMaxRedirects(options.maxRedirects);
    }
    for (const std::string& line : options.headerLines) {
        config.addHeaderLine(line.c_str());
    }
    configureTimes(options, config);
    config.setAllowHttps(1);
    // Domains refuse the NTLM version 1 answer more and more often.
    config.setNtlmV2(1);
    // As curl: every address of a name, IPv6 too, and a lookup within the time.
    config.setAllAddresses(1);
    config.setAddressFamily(options.addressFamily);
    config.setCaFile(options.caFile.c_str());
    config.setTlsInsecure(options.insecure ? 1 : 0);
    config.setTlsRevocation(options.revocation);
    // kyfetch names itself, as curl does; -A "" sends no User-Agent at all.
    if (!options.userAgentGiven) {
        config.setUserAgent("kyfetch/" KYFETCH_VERSION);
    } else if (options.userAgent.empty()) {
        config.addHeaderLine("User-Agent:");
    } else {
        config.setUserAgent(options.userAgent.c_str());
    }
    if (plan.proxy.use) {
        config.setUseProxy(1);
        config.setProxyType(plan.proxy.setting.type);
        config.setProxyHost(plan.proxy.setting.host.c_str());
        config.setProxyPort(plan.proxy.setting.port);
        config.setSocksRemoteNames(plan.proxy.setting.remoteNames ? 1 : 0);
    }
    if (plan.proxy.useSystem) {
        config.setUseSystemProxy(1);
    }
    if (plan.proxyCredentials.given) {
        config.setProxyUserName(plan.proxyCredentials.user.c_str());
        config.setProxyPassword(plan.proxyCredentials.password.c_str());
    }
    if (plan.serverCredentials.given) {
        config.setWwwUserName(plan.serverCredentials.user.c_str());
        config.setWwwPassword(plan.serverCredentials.password.c_str());
    }
    config.setNegotiate(wantsNegotiate(options.negotiate, plan.serverCredentials) ? 1 : 0);
    config.setProxyNegotiate(wantsNegotiate(options.proxyNegotiate, plan.proxyCredentials) ? 1 : 0);
}

void reportProxy(const Plan& plan) {
    const kyfetch::ProxyChoice& proxy = plan.proxy;
    if (proxy.use) {
        std::fprintf(stderr, "kyfetch: proxy: %s %s:%d (from %s)%s\n",
                     proxy.setting.type == 1 ? "SOCKS" : "HTTP", proxy.setting.host.c_str(),
                     static_cast<int>(proxy.setting.port), proxy.source.c_str(),
                     proxy.setting.remoteNames ? ", the proxy resolves the host" : "");
    } else if (proxy.useSystem) {
        std::fprintf(stderr, "kyfetch: proxy: from the system settings\n");
    } else if (!proxy.bypassedBy.empty()) {
        std::fprintf(stderr, "kyfetch: proxy: none (%s is listed in %s; %s names one)\n",
                     plan.url.host.c_str(), proxy.bypassedBy.c_str(), proxy.source.c_str());
    } else if (!proxy.source.empty()) {
        std::fprintf(stderr, "kyfetch: proxy: none (%s is empty)\n", proxy.source.c_str());
    } else {
        std::fprintf(stderr, "kyfetch: proxy: none\n");
    }
}

// -O: the URL's own file name, in the current folder.
bool remoteFileName(const kyfetch::RequestUrl& url, std::string& path, std::string& message) {
    path = url.fileName;
    // An empty name comes from a URL that ends in "/", and "." and ".." are folders, so none of
    // them can be written as a file.
    bool usable = !path.empty() && path != "." && path != "..";
#ifdef _WIN32
    usable = usable && path.find(':') == std::string::npos; // a drive or a stream name
#endif
    if (!usable) {
        message = "-O: the URL names no file to write (" + (path.empty() ? "nothing" : path) +
                  " after its last \"/\")";
    }
    return usable;
}

// The checks and choices before anything is sent; the exit status when one fails.
int makePlan(const Options& options, const ErrorText& errors, Plan& plan) {
    std::string message;
    if ((options.negotiate || options.proxyNegotiate) &&
        !LW_HTTP::KyDownloader::isNegotiateAvailable()) {
        errors.say(std::string(options.negotiate ? "--negotiate" : "--proxy-negotiate") +
                   ": Negotiate not in this build (it needs GSS-API, krb5-gssapi)");
        return kyfetch::kExitNotBuiltIn;
    }
    switch (kyfetch::prepareUrl(options.url, options.escaping, plan.url, message)) {
    case kyfetch::UrlProblem::none:
        if (plan.url.scheme == "https" && !LW_HTTP::KyDownloader::isHttpsAvailable()) {
            return errors.fail(kyfetch::kExitUnsupportedScheme,
                               "unsupported scheme 'https': this kyfetch was built without TLS");
        }
        break;
    case kyfetch::UrlProblem::unsupportedScheme:
        return errors.fail(kyfetch::kExitUnsupportedScheme,
                           "unsupported scheme '" + plan.url.scheme + "': " + message);
    case kyfetch::UrlProblem::malformed:
        return errors.fail(kyfetch::kExitBadUrl, "bad URL: " + message);
    }
    kyfetch::ProxyRequest request;
    request.proxyGiven = options.proxyGiven;
    request.proxyText = options.proxyText;
    request.noProxyGiven = options.noProxyGiven;
    request.noProxyList = options.noProxyList;
    request.scheme = plan.url.scheme;
    request.host = plan.url.host;
#ifdef _WIN32
    request.systemSettings = true;
#endif
    if (!kyfetch::chooseProxy(request, plan.proxy, message)) {
        errors.say(message);
        return kyfetch::kExitBadOption;
    }
    plan.serverCredentials = options.serverCredentials;
    plan.proxyCredentials = options.proxyCredentials;
    const kyfetch::ProxySetting& proxy = plan.proxy.setting;
    if (!plan.proxyCredentials.given && plan.proxy.use && proxy.hasCredentials) {
        plan.proxyCredentials.given = true;
        plan.proxyCredentials.user = proxy.user;
        plan.proxyCredentials.passwordGiven = proxy.hasPassword;
        plan.proxyCredentials.password = proxy.password;
    }
    // Without a proxy on the route, its password is never asked for.
    if (!kyfetch::completePassword(plan.serverCredentials, kyfetch::kServerSide, message) ||
        ((plan.proxy.use || plan.proxy.useSystem) &&
         !kyfetch::completePassword(plan.proxyCredentials, kyfetch::kProxySide, message))) {
        errors.say(message);
        return kyfetch::kExitBadOption;
    }
    plan.outputPath = options.outputPath;
    if (options.remoteName && !remoteFileName(plan.url, plan.outputPath, message)) {
        return errors.fail(kyfetch::kExitWriteError, message);
    }
    return kyfetch::kExitSuccess;
}

kyfetch::FetchRoute routeOf(const Options& options, const Plan& plan) {
    kyfetch::FetchRoute route;
    route.caFile = options.caFile;
    route.host = plan.url.host;
    route.port = plan.url.port;
    if (plan.proxy.use) {
        route.kind = plan.proxy.setting.type == 1 ? kyfetch::FetchRoute::Kind::socks
                                                  : kyfetch::FetchRoute::Kind::httpProxy;
        route.proxyResolvesHost = plan.proxy.setting.remoteNames;
        route.proxyHost = plan.proxy.setting.host;
        route.proxyPort = plan.proxy.setting.port;
    }
    return route;
}

// One URL; with several (shared not null), on the downloader of them all,
// which keeps the connection of one for the next.
int fetchOne(const Options& options, LW_HTTP::KyDownloader* shared) {
    const ErrorText errors(options);
    Plan plan;
    const int planned = makePlan(options, errors, plan);
    if (planned != kyfetch::kExitSuccess) {
        return planned;
    }
    LW_HTTP::KyDownloaderConfig config;
    configure(options, plan, config);
    if (shared != nullptr) {
        config.setReuseConnections(1);
    }
    if (options.dumpConfig) {
        LW_HTTP::KySimpleOStream errorStream(stderr);
        config.dump(errorStream);
    }
    return kyfetch::fetchWithRetries(options, plan.url.text, plan.outputPath,
                                     routeOf(options, plan), config,
                                     [&plan]() { reportProxy(plan); }, shared);
}

// Every URL in turn on one downloader, as curl fetches them on one handle:
// the status is that of the last that failed.
int run(const Options& options) {
    if (options.urls.size() <= 1) {
        return fetchOne(options, nullptr);
    }
    LW_HTTP::KyDownloaderConfig unused;
    LW_HTTP::KyDownloader downloader(&unused);
    int status = kyfetch::kExitSuccess;
    for (size_t i = 0; i < options.urls.size(); ++i) {
        Options one = options;
        one.url = options.urls[i];
        const bool paired = i < options.outputs.size();
        one.outputPath = paired ? options.outputs[i].path : std::string();
        one.remoteName = paired && options.outputs[i].remoteName;
        const int fetched = fetchOne(one, &downloader);
        if (fetched != kyfetch::kExitSuccess) {
            status = fetched;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const kyfetch::ParseResult parsed = kyfetch::parseOptions(argc, argv, options);
    switch (parsed.outcome) {
    case kyfetch::ParseOutcome::help:
        std::fputs(kyfetch::usageText().c_str(), stdout);
        return kyfetch::kExitSuccess;
    case kyfetch::ParseOutcome::version:
        printVersion();
        return kyfetch::kExitSuccess;
    case kyfetch::ParseOutcome::usageError:
        std::fprintf(stderr, "kyfetch: %s\nkyfetch: try 'kyfetch --help'\n",
                     parsed.message.c_str());
        return kyfetch::kExitBadOption;
    case kyfetch::ParseOutcome::run:
        break;
    }
    return run(options);
}
