#ifndef KYHTTP_HTTP_KYDOWNLOADERCONFIG_H
#define KYHTTP_HTTP_KYDOWNLOADERCONFIG_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "foundation/KySimpleStringVector.h"
#include "net/KyTlsOptions.h"

namespace LW_HTTP {

class KySimpleOStream;
class KyTraceSink;

// The settings of a fetch, filled by the caller and read by the downloader,
// the connection and the authorization negotiation. Setters store what they
// are given without checking it. Owns its texts and byte arrays.
class KyDownloaderConfig {
public:
    // User-Agent "Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)", cache folder
    // "qvcache/" (either null when memory ran out), empty texts, proxy type 0
    // (HTTP), port 0, no proxy, cache, resume and URL escaping on.
    KyDownloaderConfig();
    ~KyDownloaderConfig();
    KyDownloaderConfig(const KyDownloaderConfig&) = delete;
    KyDownloaderConfig& operator=(const KyDownloaderConfig&) = delete;

    void setWwwUserName(const KySimpleString& value) { wwwUserName = value; }
    void setWwwPassword(const KySimpleString& value) { wwwPassword = value; }
    void setProxyHost(const KySimpleString& value) { proxyHost = value; }
    void setProxyUserName(const KySimpleString& value) { proxyUserName = value; }
    void setProxyPassword(const KySimpleString& value) { proxyPassword = value; }
    // 0 HTTP proxy, 1 SOCKS proxy; any other value means no proxy.
    void setProxyType(int32_t value) { proxyType = value; }
    // Only the low 16 bits are used.
    void setProxyPort(int32_t value) { proxyPort = value; }
    void setUseProxy(int32_t value) { useProxy = value; }
    void setUseCache(int32_t value) { useCache = value; }
    void setUseResume(int32_t value) { useResume = value; }
    void setEscapeURLFlag(int32_t value) { escapeURLFlag = value; }
    // A deadline for a whole fetch, in seconds from its start (0 or less:
    // none, the default): every wait of the fetch also ends by it, and the
    // fetch then fails as on a time-out (30 before the body, 13 in it, 22 in
    // a SOCKS negotiation). The per-call time-out still bounds each call.
    void setFetchDeadlineSeconds(int32_t seconds) { fetchDeadlineSeconds = seconds; }
    // A bound on each connect alone, in seconds (0 or less: none, the
    // default): to the server, the HTTP proxy or the SOCKS proxy. The fetch
    // then fails with 22, as on a refused connect. The per-call time-out and
    // the whole-fetch deadline bound every connect as well.
    void setConnectTimeoutSeconds(int32_t seconds) { connectTimeoutSeconds = seconds; }
    // The whole-fetch deadline in milliseconds (0 or less: none, the
    // default); when set, it takes the place of setFetchDeadlineSeconds. No
    // wait of the fetch ends before it on the platform's monotonic clock.
    void setFetchDeadlineMilliseconds(int32_t milliseconds) {
        fetchDeadlineMilliseconds = milliseconds;
    }
    // The bound on each connect alone in milliseconds (0 or less: none, the
    // default); when set, it takes the place of setConnectTimeoutSeconds.
    void setConnectTimeoutMilliseconds(int32_t milliseconds) {
        connectTimeoutMilliseconds = milliseconds;
    }
    // A bound in milliseconds on everything before a request is sent, for
    // each connection the fetch opens: the connect, the SOCKS negotiation,
    // the CONNECT exchange (its 407 rounds included) and the TLS handshake
    // together (0 or less: none, the default). The fetch then fails as on a
    // time-out at that stage: 22 in the connect or the SOCKS negotiation
    // (the socket's code -13), 30 in the CONNECT exchange or the handshake.
    // The whole-fetch deadline, the per-call time-out and the connect
    // time-out still apply too.
    void setConnectPhaseMilliseconds(int32_t milliseconds) {
        connectPhaseMilliseconds = milliseconds;
    }
    // Non-zero: a downloader keeps the connection of a fetch whose response
    // ended at the exact end of its framing, and the next fetch over the
    // same route uses it. 0 (the default): every fetch makes its own
    // connection and asks the server to close it.
    void setReuseConnections(int32_t value) { reuseConnections = value; }
    // Non-zero: the buffer form has the socket hold a body whole before it
    // reads any of it, where the socket can (plain connections on Linux),
    // and then receives it straight into the destination: no gathering
    // memory and no copy. Of a body longer than the socket can hold, the
    // first part is gathered and the rest held. 0 (the default): every
    // body is gathered first.
    void setHoldBodyInSocket(int32_t value) { holdBodyInSocket = value; }
    // Seconds a kept connection may stay unused before it is closed (0 or
    // less: 60, the default).
    void setIdleConnectionSeconds(int32_t seconds) { idleConnectionSeconds = seconds; }
    // Non-zero: a server or proxy that offered NTLM or Digest but not Basic
    // still gets Basic, the password in clear, once those fail. 0 (the
    // default): Basic goes only to a side that offered it.
    void setBasicFallback(int32_t value) { basicFallback = value; }
    // Non-zero: a 401 (407) is answered only when the server's (proxy's)
    // user name is not empty; otherwise the fetch ends with that status, as
    // one without credentials should. 0 (the default): the challenge is
    // answered with whatever was set, empty texts included.
    void setAnswerOnlyWithUserName(int32_t value) { answerOnlyWithUserName = value; }
    // Non-zero: a server (proxy) that offers Negotiate gets it first (SPNEGO,
    // through GSS-API or the Windows security provider), with the logged-on
    // user's credentials when its user name is empty, even where only a side
    // with a user name is answered; the next offered scheme goes when no
    // context can start or the peer refuses it. A token the peer sends back
    // on the 200 must complete mutual authentication, or the fetch gives
    // kFetchNegotiateNotMutual. 0 (the default): Negotiate is never answered.
    void setNegotiate(int32_t value) { negotiate = value; }
    void setProxyNegotiate(int32_t value) { proxyNegotiate = value; }
    // Non-zero: a URL may end in "/" or name only the server
    // ("http://srv/dir/", "http://srv:8080"), and the request asks for that
    // directory ("/" for the server alone). 0 (the default): such a URL does
    // not parse, and the fetch gives 2.
    void setDirectoryURLs(int32_t value) { directoryURLs = value; }
    // The most redirects a fetch follows: a 301, 302, 303, 307 or 308 with a
    // Location is then fetched again from there (with GET), each hop on a new
    // connection over the same route, and one hop more than allowed gives 16.
    // The server's credentials go only to the scheme, host and port of the
    // first URL. 0 or less (the default): a redirect ends the fetch with its
    // status.
    void setMaxRedirects(int32_t value) { maxRedirects = value; }
    // Adds a header line, "Name: value", to every request of a fetch (no
    // CR LF: the request writer ends it). A name the request already carries
    // (Host, User-Agent, Accept, Pragma, Cache-Control, Authorization,
    // Proxy-Authorization, Proxy-Connection, Connection; any case) replaces
    // that line in place, and "Name:" without a value removes it; other lines
    // follow the request's own, in the order added. A hand-written
    // Authorization (Proxy-Authorization) line takes the place of the
    // negotiation's: a 401 (407) is then not answered. Authorization, Cookie
    // and Host lines go only to the first URL's origin. The line is checked
    // at the fetch: one that is not "Name:" followed by a value without CR,
    // LF or 0 bytes, the name made of token bytes, gives 15 before anything
    // is sent. 1, or 0 when memory ran out (nothing added).
    int32_t addHeaderLine(const KySimpleString& line) { return headerLines.add(line); }
    // Forgets every line added.
    void clearHeaderLines() { headerLines.removeAll(true); }
    uint64_t getHeaderLineCount() const { return headerLines.size(); }
    // A copy of the line at index, "" past the end.
    KySimpleString getHeaderLine(uint64_t index) const;
    // Where every fetch reports the lines of its exchanges (not owned; it
    // must outlive the fetches). Null (the default): no trace, at no cost.
    void setTraceSink(KyTraceSink* sink) { traceSink = sink; }
    // Non-zero: the trace shows the credentials of Authorization and
    // Proxy-Authorization lines in clear. 0 (the default): masked.
    void setTraceCredentials(int32_t value) { traceCredentials = value; }
    // Non-zero: https:// URLs are fetched over TLS (default port 443), when
    // this build has a TLS engine. 0 (the default): they give 3, like any
    // scheme other than http.
    void setAllowHttps(int32_t value) { allowHttps = value; }
    // A PEM file of the certificates that TLS trusts in place of the
    // platform's store; empty (the default) for the store. A file that
    // cannot be read fails every https fetch.
    void setCaFile(const KySimpleString& path) { caFile = path; }
    // Non-zero: TLS checks neither the server's certificate chain nor its
    // name, for tests and private servers (the bytes are still encrypted).
    // 0, the default: both are checked.
    void setTlsInsecure(int32_t value) { tlsInsecure = value; }
    // How TLS checks that the server's certificates are not revoked:
    // kTlsRevocationBestEffort (0, the default: a revoked certificate is
    // refused, one whose status cannot be learnt is accepted),
    // kTlsRevocationStrict (1: only a status that was learnt is accepted) or
    // kTlsRevocationOff (2: not checked). Another value counts as 0.
    void setTlsRevocation(int32_t value) { tlsRevocation = value; }
    // Non-zero: through a SOCKS proxy, the URL's host name goes to the proxy
    // to resolve (SOCKS 4a, then SOCKS 5 with a domain name) and never to the
    // local resolver; a dotted IPv4 host still goes as its address. A name
    // of more than 255 bytes then fails the fetch with 22. 0 (the default):
    // the name is resolved here and only its IPv4 address is sent.
    void setSocksRemoteNames(int32_t value) { socksRemoteNames = value; }
    // Non-zero: the library's own NTLM engine answers with NTLMv2 (and asks
    // for extended session security), never with the LM or NTLM version 1
    // responses. 0 (the default): the version 1 answer. The Windows security
    // provider chooses the version itself and ignores this.
    void setNtlmV2(int32_t value) { ntlmV2 = value; }
    // Non-zero: a fetch delivers the body of whatever final answer ends it
    // (a 404, an unfollowed redirect, a 401 left unanswered...) and returns
    // that status once the body is read; any 2xx is a success (0), with its
    // body. fetchInfo's statusCode tells which status came. 0 (the default):
    // only a 200 is a success, and any other status ends the fetch unread.
    void setAcceptAnyStatus(int32_t value) { acceptAnyStatus = value; }
    // The request method: "GET" (the default) or "HEAD", whose answer has
    // no body whatever its Content-Length says; redirects keep it. 1 with
    // the method stored; 0 for any other text, which changes nothing.
    int32_t setRequestMethod(const char* method);
    // Asks for the bytes from first to last of the body (last -1: to its
    // end) with a Range line of the request. Only a 206 whose Content-Range
    // starts at first is then a success; a 200 (the whole body) or another
    // range gives kFetchRangeNotHonoured with nothing of the body delivered.
    // first -1 (the default): the whole body, no Range line.
    void setByteRange(int64_t first, int64_t last) {
        rangeFirst = first;
        rangeLast = last;
    }
    // Non-zero: a host name (the origin's and a proxy's) resolves to all its
    // IPv4 and IPv6 addresses within the connect time-out and the deadline,
    // connects race over them (a new one every 250 ms, the first to answer
    // wins), and URLs may name an IPv6 address in brackets. 0 (the default):
    // the first IPv4 address only, with the resolver's own time.
    void setAllAddresses(int32_t value) { allAddresses = value; }
    // With setAllAddresses on, the addresses of a host (the origin's and a
    // proxy's) kept: 4 IPv4 only, 6 IPv6 only, 0 (the default) both. A host
    // with none of that family, an address literal of the other included,
    // does not resolve.
    void setAddressFamily(int32_t value) { addressFamily = value; }
    // Non-zero: a fetch while useProxy is 0 takes its route from the current
    // user's proxy settings on Windows (the fixed proxy and its bypass list,
    // or a PAC script, found at its URL or by WPAD, whose work the fetch's
    // time bounds), trying each proxy they name in turn when its connect
    // fails; the proxy user name and password here go to those proxies.
    // Elsewhere, and at 0 (the default), nothing changes.
    void setUseSystemProxy(int32_t value) { useSystemProxy = value; }
    // 1 with the text stored; 0 for a null text, which changes nothing.
    int32_t setAuxiliaryText(const char* text);
    // A null or empty text changes nothing. Otherwise the User-Agent becomes a
    // copy of text, or null when memory ran out.
    void setUserAgent(const char* text);
    // A null or empty text changes nothing. Otherwise the cache folder becomes
    // text followed by one backslash (always added), or null when memory ran out.
    void setCacheFolder(const char* text);

    KySimpleString getWwwUserName() const { return wwwUserName; }
    KySimpleString getWwwPassword() const { return wwwPassword; }
    KySimpleString getProxyHost() const { return proxyHost; }
    KySimpleString getProxyUserName() const { return proxyUserName; }
    KySimpleString getProxyPassword() const { return proxyPassword; }
    KySimpleString getAuxiliaryText() const { return auxiliaryText; }
    int32_t getProxyType() const { return proxyType; }
    int32_t getProxyPort() const { return proxyPort; }
    int32_t getUseProxy() const { return useProxy; }
    int32_t getUseCache() const { return useCache; }
    int32_t getUseResume() const { return useResume; }
    int32_t getEscapeURLFlag() const { return escapeURLFlag; }
    int32_t getFetchDeadlineSeconds() const { return fetchDeadlineSeconds; }
    int32_t getConnectTimeoutSeconds() const { return connectTimeoutSeconds; }
    int32_t getFetchDeadlineMilliseconds() const { return fetchDeadlineMilliseconds; }
    int32_t getConnectTimeoutMilliseconds() const { return connectTimeoutMilliseconds; }
    int32_t getConnectPhaseMilliseconds() const { return connectPhaseMilliseconds; }
    int32_t getReuseConnections() const { return reuseConnections; }
    int32_t getHoldBodyInSocket() const { return holdBodyInSocket; }
    int32_t getIdleConnectionSeconds() const { return idleConnectionSeconds; }
    int32_t getBasicFallback() const { return basicFallback; }
    int32_t getAnswerOnlyWithUserName() const { return answerOnlyWithUserName; }
    int32_t getNegotiate() const { return negotiate; }
    int32_t getProxyNegotiate() const { return proxyNegotiate; }
    int32_t getDirectoryURLs() const { return directoryURLs; }
    int32_t getMaxRedirects() const { return maxRedirects; }
    KyTraceSink* getTraceSink() const { return traceSink; }
    int32_t getTraceCredentials() const { return traceCredentials; }
    int32_t getAllowHttps() const { return allowHttps; }
    KySimpleString getCaFile() const { return caFile; }
    int32_t getTlsInsecure() const { return tlsInsecure; }
    int32_t getTlsRevocation() const { return tlsRevocation; }
    int32_t getSocksRemoteNames() const { return socksRemoteNames; }
    int32_t getNtlmV2() const { return ntlmV2; }
    int32_t getAcceptAnyStatus() const { return acceptAnyStatus; }
    // "GET" or "HEAD".
    const char* getRequestMethod() const { return headRequest != 0 ? "HEAD" : "GET"; }
    bool isHeadRequest() const { return headRequest != 0; }
    int64_t getRangeFirst() const { return rangeFirst; }
    int64_t getRangeLast() const { return rangeLast; }
    int32_t getAllAddresses() const { return allAddresses; }
    int32_t getAddressFamily() const { return addressFamily; }
    int32_t getUseSystemProxy() const { return useSystemProxy; }
    // The stored zero-terminated arrays themselves (null when there is none);
    // the record keeps them.
    const char* getUserAgent() const { return userAgent; }
    const char* getCacheFolder() const { return cacheFolder; }

    // Writes eleven lines (label, value, LF and a flush each): the proxy host,
    // type, port and user name, the server user name and the three flags
    // useProxy, useCache and useResume. Passwords are never written, only
    // their labels. Each setting beyond those eleven adds a line of its own
    // after them when it differs from its default, so a record filled with
    // the eleven alone dumps them alone. Header lines appear with their
    // credentials masked.
    void dump(KySimpleOStream& out) const;

private:
    // The lines of the settings that differ from their defaults.
    void dumpChangedSettings(KySimpleOStream& out) const;

    char* userAgent;
    char* cacheFolder;
    KySimpleString wwwUserName;
    KySimpleString wwwPassword;
    int32_t proxyType = 0;
    KySimpleString proxyHost;
    KySimpleString proxyUserName;
    KySimpleString proxyPassword;
    KySimpleString auxiliaryText;
    int32_t proxyPort = 0;
    int32_t useProxy = 0;
    int32_t useCache = 1;
    int32_t useResume = 1;
    int32_t escapeURLFlag = 1;
    int32_t fetchDeadlineSeconds = 0;
    int32_t connectTimeoutSeconds = 0;
    int32_t fetchDeadlineMilliseconds = 0;
    int32_t connectTimeoutMilliseconds = 0;
    int32_t connectPhaseMilliseconds = 0;
    int32_t reuseConnections = 0;
    int32_t holdBodyInSocket = 0;
    int32_t idleConnectionSeconds = 0;
    int32_t basicFallback = 0;
    int32_t answerOnlyWithUserName = 0;
    int32_t negotiate = 0;
    int32_t proxyNegotiate = 0;
    int32_t directoryURLs = 0;
    int32_t maxRedirects = 0;
    // Growth as the library's other vectors; no array until the first line.
    KySimpleStringVector headerLines{16, 4};
    KyTraceSink* traceSink = nullptr;
    int32_t traceCredentials = 0;
    int32_t allowHttps = 0;
    KySimpleString caFile;
    int32_t tlsInsecure = 0;
    int32_t tlsRevocation = 0;
    int32_t socksRemoteNames = 0;
    int32_t ntlmV2 = 0;
    int32_t acceptAnyStatus = 0;
    int32_t headRequest = 0;
    int64_t rangeFirst = -1;
    int64_t rangeLast = -1;
    int32_t allAddresses = 0;
    int32_t addressFamily = 0;
    int32_t useSystemProxy = 0;
};

} // namespace LW_HTTP

#endif
