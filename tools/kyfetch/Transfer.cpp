#include "Transfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "AsciiText.h"
#include "BodyWriter.h"
#include "OutputFile.h"
#include "Pause.h"
#include "Progress.h"
#include "RequestUrl.h"
#include "ResponseTrace.h"
#include "ResultMeanings.h"
#include "WriteOut.h"
#include "http/KyDownloader.h"

namespace kyfetch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongestRetryWaitSeconds = 600; // curl's ceiling of the doubling wait

// What one attempt came to.
struct AttemptEnd {
    int exitCode = kExitSuccess;
    int32_t result = 0;
    int status = 0;         // the final answer's, 0 when none came
    std::string message;    // the error line's text, "" on success
    bool transient = false; // worth another try under --retry
};

bool isTransientStatus(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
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

// Which scheme carried the last request's credentials, for each side that got any.
void reportSchemes(const LW_HTTP::KyFetchInfo& info) {
    if (const char* proxy = schemeName(info.proxyAuthScheme)) {
        std::fprintf(stderr, "kyfetch: proxy authentication: %s\n", proxy);
    }
    if (const char* server = schemeName(info.serverAuthScheme)) {
        std::fprintf(stderr, "kyfetch: server authentication: %s\n", server);
    }
}

// Which address the connection reached, and how many were tried.
// Whether the fetch went over a connection kept from the one before, or
// resumed its TLS session, in curl's words.
void reportConnection(const LW_HTTP::KyFetchInfo& info) {
    if (info.connectionReused != 0) {
        std::fprintf(stderr, "* Re-using existing connection\n");
    } else if (info.tls.resumed != 0) {
        std::fprintf(stderr, "* SSL reusing session ID\n");
    }
}

void reportAddress(const LW_HTTP::KyFetchInfo& info) {
    if (info.addressesTried > 0) {
        std::fprintf(stderr, "kyfetch: connected to %s (%d address%s tried)\n",
                     info.connectedAddress.isEmpty() ? "no address" : info.connectedAddress.cStr(),
                     static_cast<int>(info.addressesTried), info.addressesTried == 1 ? "" : "es");
    }
}

// The failures of following redirects, in curl's words and numbers. -L
// with --max-redirs 0 follows none: a redirect is then one too many.
void describeRedirectFailure(const Options& options, int32_t result,
                             const LW_HTTP::KyFetchInfo& info, FetchFailure& failure) {
    if (result == LW_HTTP::kFetchTooManyRedirects) {
        failure.exitCode = kExitTooManyRedirects;
        failure.meaning =
            "too many redirects (at most " + std::to_string(options.maxRedirects) + " followed)";
    } else if (result == LW_HTTP::kFetchRedirectSchemeUnsupported) {
        failure.meaning += ": " + withoutDefaultPort(info.redirectURL.cStr());
    }
}

// The byte range asked for: a resume from the output's size or an offset,
// else -r; first -1 for none.
void chooseRange(const Options& options, const std::string& outputPath, int64_t& first,
                 int64_t& last) {
    first = -1;
    last = -1;
    if (options.resumeGiven) {
        const int64_t offset =
            options.resumeFromFileSize ? OutputFile::sizeOf(outputPath) : options.resumeOffset;
        first = offset > 0 ? offset : -1;
    } else if (options.rangeGiven) {
        first = options.rangeFirst;
        last = options.rangeLast;
    }
}

// One fetch with its output; the retries are the caller's.
class Attempt {
public:
    Attempt(const Options& options, const std::string& url, const std::string& outputPath,
            const FetchRoute& route, LW_HTTP::KyDownloaderConfig& config, ResponseTrace& trace,
            bool lastTry, LW_HTTP::KyDownloader* shared)
        : options(options), url(url), outputPath(outputPath), route(route), config(config),
          trace(trace), lastTry(lastTry), shared(shared) {}

    AttemptEnd run() {
        AttemptEnd end;
        const bool appending = options.resumeGiven && config.getRangeFirst() >= 0;
        if (options.createDirs && !outputPath.empty() && outputPath != "-" &&
            !OutputFile::createFolders(outputPath, error)) {
            return failure(end, kExitWriteError, error);
        }
        const bool opened =
            appending ? output.openAppending(outputPath, error) : output.open(outputPath, error);
        if (!opened) {
            return failure(end, kExitWriteError, error);
        }
        const bool toTerminal =
            (outputPath.empty() || outputPath == "-") && standardOutputIsTerminal();
        Progress progress(!options.silent && standardErrorIsTerminal() && !toTerminal,
                          options.progressBar);
        BodyWriter writer(output, rules(toTerminal), progress);
        LW_HTTP::KyDownloader own(&config);
        LW_HTTP::KyDownloader& downloader = shared != nullptr ? *shared : own;
        downloader.useConfiguration(&config);
        started = Clock::now();
        trace.restart(started);
        end.result = downloader.fetch(url.c_str(), writer, options.timeoutSeconds, &info);
        progress.finish();
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        end.status = info.tunnelRefusedStatus != 0 ? 0 : info.statusCode;
        writeHeadersFile();
        if (end.result == LW_HTTP::kFetchSinkRefused && writer.refusedAnswer()) {
            end.result = info.statusCode; // the body of a status to fail with
        }
        if (end.result >= 100 && info.tunnelRefusedStatus == 0) {
            return statusEnd(end);
        }
        if (end.result == 0) {
            return commit(end);
        }
        output.discard();
        return fetchFailure(end, writer);
    }

    const LW_HTTP::KyFetchInfo& fetchInfo() const { return info; }
    double elapsed() const { return seconds; }

private:
    BodyRules rules(bool toTerminal) {
        BodyRules made;
        made.maxSize = options.maxSize;
        made.maxSizeOption = options.maxSizeOption;
        made.bytesPerSecond = options.limitRate;
        made.refuseBinary = toTerminal && !options.terminalOutputAllowed;
        made.keepsAnswer = [this]() { return keepsBody(trace.lastStatus()); };
        if (options.includeHeaders || (options.headersFileGiven && options.headersFile == "-")) {
            made.headers = [this]() {
                const std::string text = trace.takeHeaders();
                allHeaders += text;
                if (!options.includeHeaders) {
                    std::fwrite(text.data(), 1, text.size(), stdout);
                    return std::string();
                }
                return text;
            };
        }
        return made;
    }

    // -f and --fail-with-body fail on a status from 400 up.
    bool failsOn(int status) const { return options.failMode != FailMode::none && status >= 400; }

    // A transient status is tried again; so is any failing one under --retry-all-errors.
    bool retriedOn(int status) const {
        return !lastTry &&
               (isTransientStatus(status) || (options.retryAllErrors && failsOn(status)));
    }

    // 2xx always; another status unless -f fails on it or a retry follows.
    bool keepsBody(int status) const {
        if (status >= 200 && status <= 299) {
            return true;
        }
        return !retriedOn(status) && (options.failMode != FailMode::fail || status < 400);
    }

    void writeHeadersFile() {
        if (!options.headersFileGiven || options.headersFile == "-") {
            return;
        }
        allHeaders += trace.takeHeaders();
        std::FILE* file = std::fopen(options.headersFile.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(allHeaders.data(), 1, allHeaders.size(), file);
            std::fclose(file);
        }
    }

    AttemptEnd failure(AttemptEnd& end, int exitCode, const std::string& message) {
        end.exitCode = exitCode;
        end.message = message;
        return end;
    }

    AttemptEnd commit(AttemptEnd& end) {
        if (!output.commit(error)) {
            return failure(end, kExitWriteError, error);
        }
        return end;
    }

    // A final answer other than 2xx, its body read: kept, as curl does,
    // unless -f (--fail-with-body keeps the body but fails all the same).
    AttemptEnd statusEnd(AttemptEnd& end) {
        const int status = end.status;
        // curl's -L --max-redirs 0 follows none and calls the first one too many.
        if (options.followRedirects && options.maxRedirects == 0 && status >= 300 &&
            status <= 399 && !info.redirectURL.isEmpty()) {
            output.discard();
            return failure(end, kExitTooManyRedirects, "Too many redirects (at most 0 followed)");
        }
        const bool failing = failsOn(status);
        end.transient = isTransientStatus(status);
        if (!failing && !retriedOn(status)) {
            if (options.failMode != FailMode::none && status >= 300 && status <= 399 &&
                !options.silent) {
                std::fprintf(stderr,
                             "kyfetch: warning: the answer is a redirect (%d)%s%s; use -L "
                             "to follow it\n",
                             status, info.redirectURL.isEmpty() ? "" : " to ",
                             withoutDefaultPort(info.redirectURL.cStr()).c_str());
            }
            end.result = 0;
            return commit(end);
        }
        if (options.failMode == FailMode::failWithBody && status >= 400) {
            output.commit(error);
        } else {
            output.discard();
        }
        return failure(end, kExitHttpStatus,
                       "The requested URL returned error: " + std::to_string(status));
    }

    AttemptEnd fetchFailure(AttemptEnd& end, const BodyWriter& writer) {
        FailureFacts facts;
        facts.socketError = info.socketError;
        facts.tunnelRefusedStatus = info.tunnelRefusedStatus;
        FetchFailure described = describeFailure(end.result, facts, route, writer.refusalKind());
        if (end.result == LW_HTTP::kFetchSinkRefused) {
            described.meaning = writer.refusal();
        }
        if (end.result == LW_HTTP::kFetchRangeNotHonoured) {
            described.meaning = options.resumeGiven
                                    ? "HTTP server doesn't seem to support byte ranges. Cannot "
                                      "resume."
                                    : "the server did not answer with the range asked for";
        }
        describeRedirectFailure(options, end.result, info, described);
        end.transient =
            described.exitCode == kExitTimedOut || described.exitCode == kExitCouldNotConnect;
        return failure(end, described.exitCode, described.meaning);
    }

    const Options& options;
    const std::string& url;
    const std::string& outputPath;
    const FetchRoute& route;
    LW_HTTP::KyDownloaderConfig& config;
    ResponseTrace& trace;
    bool lastTry;
    LW_HTTP::KyDownloader* shared;
    OutputFile output;
    std::string error;
    std::string allHeaders;
    LW_HTTP::KyFetchInfo info;
    Clock::time_point started;
    double seconds = 0;
};

void showError(const Options& options, const AttemptEnd& end) {
    if (end.message.empty() || (options.silent && !options.showError)) {
        return;
    }
    std::fprintf(stderr, "kyfetch: (%d) %s\n", end.exitCode, capitalised(end.message).c_str());
    if (end.exitCode == kExitCertificateRefused || end.exitCode == kExitTlsHandshakeFailed) {
        std::fputs("kyfetch: kyfetch could not establish a secure connection to the server. If "
                   "its certificate\nkyfetch: comes from a CA of your own, name that CA's "
                   "certificate with --cacert FILE;\nkyfetch: to turn off kyfetch's "
                   "verification of the server's certificate, use the\nkyfetch: -k (or "
                   "--insecure) option.\n",
                   stderr);
    }
}

void writeOut(const Options& options, const std::string& url, const FetchRoute& route,
              const AttemptEnd& end, const Attempt& attempt, const ResponseTrace& trace) {
    if (!options.writeOutGiven) {
        return;
    }
    const LW_HTTP::KyFetchInfo& info = attempt.fetchInfo();
    TransferFacts facts;
    facts.httpCode = end.status;
    facts.sizeDownload = info.bodyLength;
    facts.timeTotal = attempt.elapsed();
    // The URL as given, or where the redirects led.
    facts.urlEffective = info.redirectCount > 0 ? withoutDefaultPort(info.finalURL.cStr()) : url;
    facts.numRedirects = info.redirectCount;
    facts.redirectUrl = withoutDefaultPort(info.redirectURL.cStr());
    facts.contentType = end.status != 0 ? trace.lastHeader("Content-Type") : "";
    const bool viaProxy = route.kind != FetchRoute::Kind::direct;
    const std::string& peer = viaProxy ? route.proxyHost : route.host;
    facts.remoteIp = isDottedAddress(peer) ? peer : "";
    facts.remotePort = viaProxy ? route.proxyPort : route.port;
    facts.timeConnect = trace.secondsToConnect();
    facts.timeStartTransfer = trace.secondsToFirstByte();
    facts.httpVersion = trace.httpVersion();
    facts.exitCode = end.exitCode;
    if (!end.message.empty()) {
        facts.errorMessage =
            capitalised(end.message) + " (result " + std::to_string(end.result) + ")";
    }
    facts.sslVerifyResult = end.exitCode == kExitCertificateRefused ? 1 : 0;
    const std::string text = expandWriteOut(options.writeOut, facts);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Seconds to wait before the next try: --retry-delay, else 1 doubling at
// each try; a Retry-After of seconds takes their place.
int retryWait(const Options& options, int tried, const ResponseTrace& trace) {
    const std::string retryAfter = trace.lastHeader("Retry-After");
    int64_t asked = 0;
    if (!retryAfter.empty() && parseDecimal(retryAfter, 0, kLongestRetryWaitSeconds, asked)) {
        return static_cast<int>(asked);
    }
    if (options.retryDelaySeconds > 0) {
        return options.retryDelaySeconds;
    }
    int wait = 1;
    for (int i = 0; i < tried && wait < kLongestRetryWaitSeconds; ++i) {
        wait *= 2;
    }
    return wait < kLongestRetryWaitSeconds ? wait : kLongestRetryWaitSeconds;
}

} // namespace

int fetchWithRetries(const Options& options, const std::string& url, const std::string& outputPath,
                     const FetchRoute& route, LW_HTTP::KyDownloaderConfig& config,
                     const std::function<void()>& reportProxy, LW_HTTP::KyDownloader* shared) {
    ResponseTrace trace(options.verbose);
    config.setTraceSink(&trace);
    config.setAcceptAnyStatus(1);
    if (options.headRequest) {
        config.setRequestMethod("HEAD");
    }
    int64_t first = -1;
    int64_t last = -1;
    chooseRange(options, outputPath, first, last);
    if (first >= 0) {
        config.setByteRange(first, last);
    }
    const Clock::time_point began = Clock::now();
    for (int tried = 0;; ++tried) {
        const bool lastTry = tried >= options.retries;
        Attempt attempt(options, url, outputPath, route, config, trace, lastTry, shared);
        const AttemptEnd end = attempt.run();
        const bool again =
            !lastTry && end.exitCode != kExitSuccess && (end.transient || options.retryAllErrors);
        const int wait = again ? retryWait(options, tried, trace) : 0;
        const double spent = std::chrono::duration<double>(Clock::now() - began).count();
        const bool inTime = options.retryMaxTimeSeconds <= 0 ||
                            spent + wait <= static_cast<double>(options.retryMaxTimeSeconds);
        if (options.verbose) {
            std::fprintf(stderr, "* result %d: %s\n* %lld body bytes in %.3f s\n",
                         static_cast<int>(end.result), resultMeaning(end.result).c_str(),
                         static_cast<long long>(attempt.fetchInfo().bodyLength), attempt.elapsed());
            reportProxy();
            reportAddress(attempt.fetchInfo());
            reportSchemes(attempt.fetchInfo());
            reportConnection(attempt.fetchInfo());
        }
        if (!again || !inTime) {
            showError(options, end);
            writeOut(options, url, route, end, attempt, trace);
            return end.exitCode;
        }
        const int left = options.retries - tried - 1;
        if (!options.silent || options.verbose) {
            std::fprintf(
                stderr, "kyfetch: warning: %s. Will retry in %d second%s. %d retr%s left.\n",
                end.message.c_str(), wait, wait == 1 ? "" : "s", left, left == 1 ? "y" : "ies");
        }
        pauseMilliseconds(static_cast<int64_t>(wait) * 1000);
    }
}

} // namespace kyfetch
