// The request the connection writes: its own lines, the caller's extra
// lines in their place, the checks of every text of the caller's that goes
// into it, and its trace.
#include "http/KyHttpURLConnection.h"

#include <cstring>

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyByteRange.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHeaderLine.h"
#include "http/KyTraceSink.h"
#include "http/KyURL.h"

namespace LW_HTTP {

namespace {

// Sent when the configuration holds no User-Agent text of its own.
constexpr const char* kFallbackUserAgent = "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)";

// The header lines the request writes itself. A caller's line of one of
// these names takes its place; the caller's other lines follow them.
constexpr const char* kOwnLineNames[] = {
    "Host",          "User-Agent",          "Accept",           "Pragma",     "Cache-Control",
    "Authorization", "Proxy-Authorization", "Proxy-Connection", "Connection",
};
// The caller's lines that go only to the first URL's origin: a redirect to
// another one must not hand over credentials, cookies or a forged Host.
constexpr const char* kOriginBoundLineNames[] = {"Authorization", "Cookie", "Host"};

bool isOwnLineName(const KySimpleString& line) {
    for (const char* name : kOwnLineNames) {
        if (KyHeaderLine::hasName(line, name)) {
            return true;
        }
    }
    return false;
}

// Hands the lines of text, each ended by LF (a CR before it is dropped), to
// emit; a last piece without its LF is not a line and stays out.
template <typename Emit> void forEachLine(const KySimpleString& text, Emit emit) {
    uint64_t start = 0;
    for (uint64_t end = text.find('\n'); end != KySimpleString::npos;
         end = text.find('\n', start)) {
        const uint64_t length =
            end > start && text.charAt(end - 1) == '\r' ? end - 1 - start : end - start;
        emit(text.cStr() + start, length);
        start = end + 1;
    }
}

} // namespace

// What of the caller's can reach a request: the User-Agent and the extra
// header lines, each on a line of its own, and each user name inside a
// Digest answer (username="..."); the proxy's only goes to an HTTP proxy,
// which alone may ask for it. Passwords go out hashed or encoded, never as
// text. The URL's parts hold URL characters only (the parser refuses any
// other byte, whether the text was escaped or not), and the proxy host is
// only resolved, never written.
bool KyHttpURLConnection::callerTextsAreSafe() const {
    if (config == nullptr) {
        return true; // nothing will be sent: connect reports 20
    }
    const char* userAgent = config->getUserAgent();
    if (userAgent != nullptr && !isSingleLineText(userAgent, std::strlen(userAgent))) {
        return false;
    }
    if (!isSingleLineText(config->getWwwUserName())) {
        return false;
    }
    // A line must also be one header line, not two run together, nor text
    // that the server would read as part of the line before it.
    for (uint64_t i = 0; i < config->getHeaderLineCount(); ++i) {
        if (!KyHeaderLine::isWellFormed(config->getHeaderLine(i))) {
            return false;
        }
    }
    return (viaHttpProxy == 0 && tunnelThroughProxy == 0) ||
           isSingleLineText(config->getProxyUserName());
}

const char* KyHttpURLConnection::userAgentText() const {
    const char* userAgent = config->getUserAgent();
    return userAgent != nullptr ? userAgent : kFallbackUserAgent;
}

bool KyHttpURLConnection::mayCarry(const KySimpleString& callersLine) const {
    if (!atAnotherOrigin) {
        return true;
    }
    for (const char* name : kOriginBoundLineNames) {
        if (KyHeaderLine::hasName(callersLine, name)) {
            return false;
        }
    }
    return true;
}

bool KyHttpURLConnection::carriesCallersLine(const char* name) const {
    if (config == nullptr) {
        return false;
    }
    for (uint64_t i = 0; i < config->getHeaderLineCount(); ++i) {
        const KySimpleString line = config->getHeaderLine(i);
        if (KyHeaderLine::hasName(line, name) && mayCarry(line)) {
            return true;
        }
    }
    return false;
}

bool KyHttpURLConnection::addCallersLines(KyJoinedText& request, const char* name) {
    bool found = false;
    for (uint64_t i = 0; i < config->getHeaderLineCount(); ++i) {
        const KySimpleString line = config->getHeaderLine(i);
        if (!KyHeaderLine::hasName(line, name) || !mayCarry(line)) {
            continue;
        }
        found = true;
        // "Name:" alone removes the request's own line and adds none.
        if (KyHeaderLine::hasValue(line)) {
            request.add(line).add("\r\n");
        }
    }
    return found;
}

void KyHttpURLConnection::addCallersOtherLines(KyJoinedText& request) {
    for (uint64_t i = 0; i < config->getHeaderLineCount(); ++i) {
        const KySimpleString line = config->getHeaderLine(i);
        if (!isOwnLineName(line) && mayCarry(line) && KyHeaderLine::hasValue(line)) {
            request.add(line).add("\r\n");
        }
    }
}

KySimpleString KyHttpURLConnection::buildRequest() {
    if (url == nullptr || config == nullptr) {
        return KySimpleString();
    }
    KyJoinedText request;
    request.add(config->getRequestMethod()).add(" ");
    if (viaHttpProxy != 0) {
        request.add(url->getText()); // absolute form, always with the port
    } else {
        request.add(url->getDirectory());
        request.add(url->getResource());
    }
    request.add(" HTTP/1.1\r\n");
    // Each line of the request's own, unless the caller wrote one of its name.
    if (!addCallersLines(request, "Host")) {
        // The origin's host and port, also when the socket goes to a proxy.
        request.add("Host: ");
        request.add(url->getHost());
        request.add(":");
        request.add(formatUnsigned(static_cast<uint32_t>(url->getPort())));
        request.add("\r\n");
    }
    if (!addCallersLines(request, "User-Agent")) {
        request.add("User-Agent: ");
        request.add(userAgentText());
        request.add("\r\n");
    }
    if (!addCallersLines(request, "Accept")) {
        request.add("Accept: */*\r\n");
    }
    if (!addCallersLines(request, "Pragma")) {
        request.add("Pragma: no-cache\r\n");
    }
    if (!addCallersLines(request, "Cache-Control")) {
        request.add("Cache-Control: no-cache,no-store\r\n");
    }
    // Through a tunnel the proxy's credentials, the caller's line too, go
    // on the CONNECT alone: the origin at its end would read them.
    if (tunnelThroughProxy == 0 && !addCallersLines(request, "Proxy-Authorization")) {
        request.add(proxyAuthorizationLine());
    }
    if (!addCallersLines(request, "Authorization")) {
        request.add(authorizationLine());
    }
    if (!addCallersLines(request, "Proxy-Connection")) {
        request.add("Proxy-Connection: Keep-Alive\r\n");
    }
    requestAskedToClose = false;
    if (!addCallersLines(request, "Connection")) {
        // An NTLM handshake of either side needs the socket to survive its legs.
        requestAskedToClose = !negotiation.wantsKeepAlive() && !keepAlive;
        request.add(requestAskedToClose ? "Connection: Close\r\n" : "Connection: Keep-Alive\r\n");
    }
    if (config->getRangeFirst() >= 0) {
        request.add(rangeLine(config->getRangeFirst(), config->getRangeLast()));
    }
    addCallersOtherLines(request);
    request.add("\r\n");
    return request.take();
}

void KyHttpURLConnection::traceRequest(const KySimpleString& request) {
    const bool inClear = config->getTraceCredentials() != 0;
    forEachLine(request, [this, inClear](const char* bytes, uint64_t length) {
        if (inClear) {
            traceSink->lineSent(bytes, length);
            return;
        }
        KySimpleString line;
        line.assignBytes(length, bytes);
        line = KyHeaderLine::masked(line); // empty, never in clear, when memory ran out
        traceSink->lineSent(line.cStr(), line.length());
    });
}

void KyHttpURLConnection::traceHeaderBlock(const KySimpleString& block) {
    forEachLine(block, [this](const char* bytes, uint64_t length) {
        traceSink->lineReceived(bytes, length);
    });
}
} // namespace LW_HTTP
