#ifndef KYHTTP_HTTP_KYDOWNLOADER_H
#define KYHTTP_HTTP_KYDOWNLOADER_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KyTlsSessionInfo.h"

namespace LW_HTTP {

class KyBodyTarget;
class KyConnectionPool;
class KyDownloaderConfig;
class KyTlsSessionCache;

// Result codes of fetch beyond the HTTP statuses and the connection's 20 to
// 31; the connection also gives the TLS codes 32 to 37 of an https fetch.
enum KyFetchResult : int32_t {
    kFetchOK = 0,
    kFetchNoMemory = 1,       // the scratch piece (or the gathered body) was not allocated
    kFetchBadURL = 2,         // the URL text does not parse
    kFetchNoConnection = 3,   // the scheme is not "http", or memory ran out
    kFetchNoBodyStream = 5,   // no body stream after the 200, or a bad one
    kFetchBodyIncomplete = 7, // the peer closed early or a receive failed
    kFetchBodyTimedOut = 13,  // a receive of the body timed out
    kFetchSinkRefused = 14,   // the caller's KyBodySink refused a piece
    // A text of the caller that would go on the wire (User-Agent, a user
    // name, a header line) holds CR, LF or NUL, or a header line is not
    // "Name: value"; nothing was sent.
    kFetchUnsafeRequestText = 15,
    // One redirect more than the configuration's maxRedirects allows.
    kFetchTooManyRedirects = 16,
    // A redirect's Location names a scheme this fetch cannot go to (any but
    // http, and https unless the configuration admits it and the build
    // speaks TLS); nothing was sent there.
    kFetchRedirectSchemeUnsupported = 17,
    // A redirect's Location is not a URL to fetch: it holds a control byte
    // or a user name, names no host, or does not parse as the configuration
    // parses URLs (a directory needs setDirectoryURLs).
    kFetchBadRedirectLocation = 18,
    // A byte range was asked (setByteRange) and the answer is not a 206
    // whose Content-Range starts at its first byte: a 200 with the whole
    // body, or another range. Nothing of the body was delivered.
    kFetchRangeNotHonoured = 19,
    // https: the TLS handshake failed (no TLS server on the port, no common
    // version or cipher, the peer closed or reset the connection during it).
    kFetchTlsHandshakeFailed = 32,
    // https: the server's certificate chain leads to no trusted certificate,
    // or a certificate of it has expired or is not yet valid.
    kFetchTlsCertificateNotTrusted = 33,
    // https: the server's certificate names neither the URL's host nor its
    // IP address.
    kFetchTlsNameMismatch = 34,
    // https: the configuration's CA file cannot be read or holds no
    // certificate.
    kFetchTlsCaFileUnreadable = 35,
    // https: a certificate of the server's chain has been revoked.
    kFetchTlsCertificateRevoked = 36,
    // https, strict revocation: the revocation status of a certificate of
    // the server's chain could not be learnt (the OpenSSL engine never
    // learns it).
    kFetchTlsRevocationUnknown = 37,
    // The server (or proxy) answered with a Negotiate token that the
    // context refused: it did not prove who it is, and the body is not read.
    kFetchNegotiateNotMutual = 40,
};

// Receives the body of a streaming fetch piece by piece, as it arrives.
class KyBodySink {
public:
    virtual ~KyBodySink() = default;
    // Called once, before the first piece, with the length the response
    // declares (Content-Length), or -1 when it ends by close or by chunks.
    virtual void begin(int64_t declaredLength) { (void)declaredLength; }
    // One piece of the body (length > 0, bytes valid during the call only).
    // 1 to go on; 0 ends the fetch with kFetchSinkRefused.
    virtual int32_t write(const char* bytes, int32_t length) = 0;
};

// What a fetch into a buffer delivered.
struct KyFetchInfo {
    int64_t bytesCopied = 0; // bytes written to the destination (0 on failure)
    int64_t bodyLength = 0;  // bytes of body read, also those beyond the destination
    // The scheme (1 NTLM, 2 Digest, 3 Basic) whose credentials the last
    // request carried to the server and to the proxy; 0 for none.
    int32_t serverAuthScheme = 0;
    int32_t proxyAuthScheme = 0;
    // After a failed connect or body: the socket's own last code (-5 name
    // not resolved, -7 not connected, -13 time-out, -14 reset, -51..-63 the
    // SOCKS proxy's answer...), which tells apart what a result such as 22
    // covers; 0 when none was recorded or no socket was made.
    int32_t socketError = 0;
    // The URL of the last request, normalised ("http://srv:80/a.txt"), after
    // every redirect followed; "" when the URL did not parse.
    KySimpleString finalURL;
    // The redirects followed.
    int32_t redirectCount = 0;
    // When a redirect ended the fetch unfollowed (maxRedirects 0, or its
    // Location refused): where its Location points, resolved against
    // finalURL as far as it can be; "" otherwise.
    KySimpleString redirectURL;
    // https: what the TLS handshake of the last connection agreed on (empty
    // texts for http, or when no handshake succeeded).
    KyTlsSessionInfo tls;
    // https through an HTTP proxy: the status with which the proxy refused
    // the CONNECT (which is then also the result), 0 when it did not.
    int32_t tunnelRefusedStatus = 0;
    // 1 when the last request went over a connection kept from an earlier
    // fetch (setReuseConnections), else 0.
    int32_t connectionReused = 0;
    // The status of the final answer (after the redirects followed), 0 when
    // none was read.
    int32_t statusCode = 0;
    // With all addresses on: the address (as text) that the last connect
    // reached, "" when none did, and how many addresses it began a connect
    // to (also when none answered); "" and 0 otherwise.
    KySimpleString connectedAddress;
    int32_t addressesTried = 0;
    // 1 when the buffer form had the socket hold the body's rest (all of
    // it, or what followed a first part gathered) before reading it, and
    // then received it straight into the destination (setHoldBodyInSocket);
    // else 0.
    int32_t bodyHeldBySocket = 0;
};

// Fetches one URL at a time over the caller's configuration, which it does
// not own; that record must outlive the downloader. When the configuration
// reuses connections, it also keeps the connections of fetches that ended
// cleanly for the next fetches over the same route. A downloader is used by
// one thread at a time.
class KyDownloader {
public:
    explicit KyDownloader(KyDownloaderConfig* config);
    // Closes the connections it kept.
    ~KyDownloader();
    KyDownloader(const KyDownloader&) = delete;
    KyDownloader& operator=(const KyDownloader&) = delete;

    // The next fetches read config (which must outlive them) in place of
    // the one given so far. The kept connections stay: each still serves
    // only a fetch over its own route.
    void useConfiguration(KyDownloaderConfig* next) { config = next; }
    // Closes every connection kept for later fetches.
    void closeConnections();
    // The connections kept now for later fetches.
    int32_t keptConnectionCount() const;

    // True when this build speaks TLS, so that https URLs can be fetched by
    // a configuration that admits them (setAllowHttps); false without an
    // engine, where every https fetch gives kFetchNoConnection.
    static bool isHttpsAvailable();
    // True when this build can answer Negotiate (GSS-API, or Windows).
    static bool isNegotiateAvailable();

    // Fetches url (trimmed, escaped when the configuration says so) and copies
    // the first size bytes of the body to destination; the rest is read and
    // dropped. 0 on success, else a code of KyFetchResult, of the connection
    // (20 to 31) or the HTTP status of a final response other than 200. On
    // failure the destination is not written. timeoutSeconds bounds each
    // single send or receive (0: none); a receive of the body takes what has
    // arrived, so the body times out only when no byte of it comes for that
    // long, as in the streaming form. Sets the configuration's useCache to 0.
    // Redirects are followed as far as the configuration's maxRedirects
    // allows (KyRedirectFollower); the body is then the last hop's.
    int32_t fetch(const KySimpleString& url, char* destination, int32_t size,
                  int32_t timeoutSeconds);
    // The same, also telling what was copied and how long the body was
    // (info may be null; it is filled on every result).
    int32_t fetch(const KySimpleString& url, char* destination, int32_t size,
                  int32_t timeoutSeconds, KyFetchInfo* info);
    // Hands every piece of the body to sink as it arrives, in constant memory.
    // The same result codes; after a failure the sink may already hold part
    // of the body, so it must not treat what it got as complete. bodyLength,
    // when not null, receives the bytes handed to the sink.
    int32_t fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                  int64_t* bodyLength = nullptr);
    // The same, telling in info (when not null) the bytes handed to the sink
    // (bodyLength; bytesCopied stays 0) and the schemes that answered.
    int32_t fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                  KyFetchInfo* info);

private:
    // info, when not null, receives the schemes that answered.
    int32_t fetchPieces(const KySimpleString& url, KyBodyTarget& target, int32_t timeoutSeconds,
                        int64_t& bodyLength, KyFetchInfo* info);

    // Made at the first connection kept; null before (and without memory).
    KyConnectionPool* pool = nullptr;
    // The TLS sessions that new connections resume; made with the pool.
    KyTlsSessionCache* tlsSessions = nullptr;
    KyDownloaderConfig* config;
};

} // namespace LW_HTTP

#endif
