#include "ResponseTrace.h"

#include <cstdio>
#include <cstdlib>

#include "AsciiText.h"
#include "RequestUrl.h"

namespace kyfetch {

namespace {

void show(const char* mark, const char* bytes, uint64_t length) {
    std::fputs(mark, stderr);
    std::fwrite(bytes, 1, static_cast<size_t>(length), stderr);
    std::fputc('\n', stderr);
}

} // namespace

void ResponseTrace::lineSent(const char* bytes, uint64_t length) {
    if (connectSeconds == 0) {
        connectSeconds = sinceStart();
    }
    if (verbose) {
        show("> ", bytes, length);
    }
}

void ResponseTrace::lineReceived(const char* bytes, uint64_t length) {
    if (verbose) {
        show("< ", bytes, length);
    }
    if (firstByteSeconds == 0) {
        firstByteSeconds = sinceStart();
    }
    const std::string line(bytes, static_cast<size_t>(length));
    pendingHeaders += line + "\r\n";
    if (blockEnded) {
        lastBlock.clear();
        blockEnded = false;
        // "HTTP/1.1 200 OK": the version after the slash, the status after the blank.
        const size_t slash = line.find('/');
        const size_t blank = line.find(' ');
        if (slash != std::string::npos && blank != std::string::npos && slash < blank) {
            version = line.substr(slash + 1, blank - slash - 1);
            status = std::atoi(line.c_str() + blank + 1);
        }
    }
    if (length == 0) {
        blockEnded = true;
    } else {
        lastBlock += line + "\n";
    }
}

void ResponseTrace::redirectFollowed(const char* url, uint64_t length, int32_t hop) {
    if (verbose) {
        const std::string shown = withoutDefaultPort(std::string(url, length));
        std::fprintf(stderr, "* redirect %d: %s\n", static_cast<int>(hop), shown.c_str());
    }
}

void ResponseTrace::tlsEstablished(const LW_HTTP::KyTlsSessionInfo& session) {
    if (!verbose) {
        return;
    }
    std::fprintf(stderr, "* SSL connection using %s%s%s\n", session.version.cStr(),
                 session.cipher.isEmpty() ? "" : " / ", session.cipher.cStr());
    if (!session.subject.isEmpty()) {
        std::fprintf(stderr, "* Server certificate: subject: %s\n", session.subject.cStr());
    }
}

void ResponseTrace::systemProxyAnswered(int32_t source, const char* proxy, uint64_t length) {
    if (!verbose) {
        return;
    }
    constexpr const char* kSources[] = {"", " (fixed)", " (PAC script)", " (WPAD)"};
    const char* from = source >= 0 && source <= 3 ? kSources[source] : "";
    const std::string text = length > 0 ? std::string(proxy, length) : "none";
    std::fprintf(stderr, "* proxy from the system settings%s: %s\n", from, text.c_str());
}

void ResponseTrace::restart(std::chrono::steady_clock::time_point begin) {
    *this = ResponseTrace(verbose);
    start = begin;
}

std::string ResponseTrace::takeHeaders() {
    std::string taken;
    taken.swap(pendingHeaders);
    return taken;
}

std::string ResponseTrace::lastHeader(const std::string& name) const {
    size_t at = 0;
    while (at < lastBlock.size()) {
        const size_t end = lastBlock.find('\n', at);
        const std::string line = lastBlock.substr(at, end - at);
        at = end == std::string::npos ? lastBlock.size() : end + 1;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && lowerCase(line.substr(0, colon)) == lowerCase(name)) {
            const size_t value = line.find_first_not_of(" \t", colon + 1);
            const size_t last = line.find_last_not_of(" \t");
            return value == std::string::npos ? std::string()
                                              : line.substr(value, last + 1 - value);
        }
    }
    return std::string();
}

double ResponseTrace::sinceStart() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() > 0 ? elapsed.count() : 1e-6;
}

} // namespace kyfetch
