// kyfetch: fetches http:// and https:// URLs with kyhttp, in the manner of curl.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "BodyWriter.h"
#include "ExitCodes.h"
#include "Options.h"
#include "OutputFile.h"
#include "PasswordSource.h"
#include "Progress.h"
#include "ProxyChoice.h"
#include "RequestUrl.h"
#include "WriteOut.h"
#include "foundation/KySimpleOStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"

#ifndef KYFETCH_VERSION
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

private:
    bool shown;
};

// What the checks before the fetch settled.
struct Plan {
    kyfetch::RequestUrl url;
    kyfetch::ProxyChoice proxy;
    Credentials proxyCredentials;
    Credentials serverCredentials;
    std::string outputPath;
};

// -v: every header line of every exchange as curl shows them, "> " for what
// went out and "< " for what came in, and "* " for each redirect followed.
class VerboseTrace : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char* bytes, uint64_t length) override { show("> ", bytes, length); }
    void lineReceived(const char* bytes, uint64_t length) override { show("< ", bytes, length); }
    void redirectFollowed(const char* url, uint64_t length, int32_t hop) override {
        const std::string shown = kyfetch::withoutDefaultPort(std::string(url, length));
        std::fprintf(stderr, "* redirect %d: %s\n", static_cast<int>(hop), shown.c_str());
    }
    void systemProxyAnswered(int32_t source, const char* proxy, uint64_t length) override {
        constexpr const char* kSources[] = {"", " (fixed)", " (PAC script)", " (WPAD)"};
        const char* from = source >= 0 && source <= 3 ? kSources[source] : "";
        const std::string text = length > 0 ? std::string(proxy, length) : "none";
        std::fprintf(stderr, "* proxy from the system settings%s: %s\n", from, text.c_str());
    }
    void tlsEstablished(const LW_HTTP::KyTlsSessionInfo& session) override {
        std::fprintf(stderr, "* SSL connection using %s%s%s\n", session.version.cStr(),
                     session.cipher.isEmpty() ? "" : " / ", session.cipher.cStr());
        if (!session.subject.isEmpty()) {
            std::fprintf(stderr, "* Server certificate: subject: %s\n", session.subject.cStr());
        }
    }

private:
    static void show(const char* mark, const char* bytes, uint64_t length) {
        std::fputs(mark, stderr);
        std::fwrite(bytes, 1, static_cast<size_t>(length), stderr);
        std::fputc('\n', stderr);
    }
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
    config.setCaFile(options.caFile.c_str());
    config.setTlsInsecure(options.insecure ? 1 : 0);
    config.setTlsRevocation(options.revocation);
    if (options.userAgentGiven) {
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

const char* schemeName(int32_t scheme) {
    switch (scheme) {
    case 1:
        return "NTLM";
    case 2:
        return "Digest";
    case 3:
        return "Basic";
    case 4:
        return "Negotiate";
    default:
        return nullptr;
    }
}

// Whether the fetch went over a connection kept from the one before, or
// resumed its TLS session, in curl's words.
void reportConnection(const LW_HTTP::KyFetchInfo& info, const Plan& plan) {
    if (info.connectionReused != 0) {
        std::fprintf(stderr, "* Re-using existing connection with host %s\n",
                     plan.url.host.c_str());
    } else if (info.tls.resumed != 0) {
        std::fprintf(stderr, "* SSL reusing session ID\n");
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
            errors.say("unsupported scheme 'https': this kyfetch was built without TLS");
            return kyfetch::kExitUnsupportedScheme;
        }
        break;
    case kyfetch::UrlProblem::unsupportedScheme:
        errors.say("unsupported scheme '" + plan.url.scheme + "': " + message);
        return kyfetch::kExitUnsupportedScheme;
    case kyfetch::UrlProblem::malformed:
        errors.say("bad URL: " + message);
        return kyfetch::kExitBadUrl;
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
        errors.say(message);
        return kyfetch::kExitWriteError;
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

void writeOut(const Options& options, const Plan& plan, int32_t result,
              const LW_HTTP::KyFetchInfo& info, double seconds) {
    if (!options.writeOutGiven) {
        return;
    }
    kyfetch::TransferFacts facts;
    // A status of the proxy's that refused a tunnel is no answer of the server.
    const bool answered = result >= 100 && info.tunnelRefusedStatus == 0;
    facts.httpCode = result == 0 ? 200 : (answered ? result : 0);
    facts.sizeDownload = info.bodyLength;
    facts.timeTotal = seconds;
    // The URL as given, or where the redirects led.
    facts.urlEffective =
        info.redirectCount > 0 ? kyfetch::withoutDefaultPort(info.finalURL.cStr()) : plan.url.text;
    facts.numRedirects = info.redirectCount;
    facts.redirectUrl = kyfetch::withoutDefaultPort(info.redirectURL.cStr());
    const std::string text = kyfetch::expandWriteOut(options.writeOut, facts);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The failures of following redirects, in curl's words and numbers. -L
// with --max-redirs 0 follows none: a redirect is then one too many.
void describeRedirectFailure(const Options& options, int32_t result,
                             const LW_HTTP::KyFetchInfo& info, kyfetch::FetchFailure& failure) {
    const bool noneAllowed =
        options.followRedirects && options.maxRedirects == 0 && !info.redirectURL.isEmpty();
    if (result == LW_HTTP::kFetchTooManyRedirects || noneAllowed) {
        failure.exitCode = kyfetch::kExitTooManyRedirects;
        failure.meaning =
            "too many redirects (at most " + std::to_string(options.maxRedirects) + " followed)";
    } else if (result == LW_HTTP::kFetchRedirectSchemeUnsupported) {
        failure.meaning += ": " + kyfetch::withoutDefaultPort(info.redirectURL.cStr());
    }
}

// One URL on downloader; with several, the connection of one is kept for
// the next.
int fetchOne(const Options& options, LW_HTTP::KyDownloader& downloader, bool several) {
    const ErrorText errors(options);
    Plan plan;
    const int planned = makePlan(options, errors, plan);
    if (planned != kyfetch::kExitSuccess) {
        return planned;
    }
    LW_HTTP::KyDownloaderConfig config;
    configure(options, plan, config);
    if (several) {
        config.setReuseConnections(1);
    }
    downloader.useConfiguration(&config);
    VerboseTrace trace;
    if (options.verbose) {
        config.setTraceSink(&trace);
    }
    if (options.dumpConfig) {
        LW_HTTP::KySimpleOStream errorStream(stderr);
        config.dump(errorStream);
    }
    kyfetch::OutputFile output;
    std::string error;
    if (!output.open(plan.outputPath, error)) {
        errors.say(error);
        return kyfetch::kExitWriteError;
    }
    kyfetch::Progress progress(!options.silent && kyfetch::standardErrorIsTerminal());
    kyfetch::BodyWriter writer(output, options.maxSize, progress);
    const auto start = std::chrono::steady_clock::now();
    LW_HTTP::KyFetchInfo info;
    const int32_t result =
        downloader.fetch(plan.url.text.c_str(), writer, options.timeoutSeconds, &info);
    progress.finish();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (options.verbose) {
        reportConnection(info, plan);
        std::fprintf(stderr, "kyfetch: result %d, %lld body bytes in %.3f s\n",
                     static_cast<int>(result), static_cast<long long>(info.bodyLength),
                     elapsed.count());
        reportProxy(plan);
        reportSchemes(info);
    }
    if (result != 0) {
        output.discard();
        kyfetch::FailureFacts facts;
        facts.socketError = info.socketError;
        facts.tunnelRefusedStatus = info.tunnelRefusedStatus;
        kyfetch::FetchFailure failure =
            kyfetch::describeFailure(result, facts, routeOf(options, plan), writer.refusalKind());
        if (result == LW_HTTP::kFetchSinkRefused) {
            failure.meaning = writer.refusal();
        }
        describeRedirectFailure(options, result, info, failure);
        errors.say("result " + std::to_string(result) + ": " + failure.meaning);
        writeOut(options, plan, result, info, elapsed.count());
        return failure.exitCode;
    }
    const bool committed = output.commit(error);
    if (!committed) {
        errors.say(error);
    }
    writeOut(options, plan, result, info, elapsed.count());
    return committed ? kyfetch::kExitSuccess : kyfetch::kExitWriteError;
}

// Every URL in turn on one downloader, as curl fetches them on one handle:
// the status is that of the last that failed.
int run(const Options& options) {
    LW_HTTP::KyDownloaderConfig unused;
    LW_HTTP::KyDownloader downloader(&unused);
    if (options.urls.size() <= 1) {
        return fetchOne(options, downloader, false);
    }
    int status = kyfetch::kExitSuccess;
    for (size_t i = 0; i < options.urls.size(); ++i) {
        Options one = options;
        one.url = options.urls[i];
        const bool paired = i < options.outputs.size();
        one.outputPath = paired ? options.outputs[i].path : std::string();
        one.remoteName = paired && options.outputs[i].remoteName;
        const int fetched = fetchOne(one, downloader, true);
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
        std::fputs(kyfetch::usageText(), stdout);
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
