#ifndef KYHTTP_HTTP_KYREDIRECTFOLLOWER_H
#define KYHTTP_HTTP_KYREDIRECTFOLLOWER_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

class KyConnectionPool;
class KyDownloaderConfig;
class KyHttpURLConnection;
class KyTlsSessionCache;
class KyURL;
class KyURLConnection;
struct KyFetchInfo;
struct KyProxyRoute;

// The part of a fetch before its body: parses the URL, opens its connection
// and connects it, and while the configuration allows, follows a redirect
// (301, 302, 303, 307 or 308 with a Location) to the URL its Location names,
// resolved against the current one, on a new connection over the same
// route. Each hop starts a negotiation of its own and keeps the fetch's
// deadline. The server's credentials, and the caller's Authorization, Cookie
// and Host lines, go only to the first URL's origin (scheme, host without
// regard to case, port): a hop elsewhere carries none, and a hop back gets
// them again. So a hop between http and https, allowed both ways when the
// configuration admits https, never carries the server's credentials.
//
// A Location is the server's reference, already encoded: its fragment is
// cut, the bytes the URL parser refuses (a blank, bytes from 0x80 up and the
// other printable ones) are percent-encoded and the rest, "%" and the query
// included, is used as written, whatever the configuration's escaping flag
// says (escaping it again would ask for another resource).
class KyRedirectFollower {
public:
    // info, when not null, gets the schemes that answered, the socket's error
    // after a failure, the final URL, the hops and an unfollowed redirect's
    // target. Holds the three until connect returns.
    KyRedirectFollower(KyDownloaderConfig& config, int32_t timeoutSeconds, KyFetchInfo* info);
    // The same, each connection taking a kept socket of its route from pool
    // when it holds one, and resuming TLS sessions of sessions (either may
    // be null).
    KyRedirectFollower(KyDownloaderConfig& config, int32_t timeoutSeconds, KyFetchInfo* info,
                       KyConnectionPool* pool, KyTlsSessionCache* sessions);

    // 0 (kFetchOK) once a connection got its 200: its body stream waits to be
    // read. Otherwise the fetch's result: 2 (the URL does not parse), 3 (not
    // http, or out of memory), 16, 17, 18, a connection code or the final
    // status. On every outcome url and connection hold the last URL and
    // connection made (or null), which the caller deletes.
    int32_t connect(const KySimpleString& text, KyURL*& url, KyURLConnection*& connection);

private:
    // One connection for url, connected; hop 0 is the caller's URL.
    // With useSystemProxy, the routes of the system's settings in turn.
    int32_t connectOnce(KyURL* url, KyURLConnection*& connection, int32_t hop, int64_t deadline);
    // One connection over route (null: the configuration's); deadline (0:
    // none yet) becomes the one it keeps.
    int32_t connectOver(KyURL* url, const KyProxyRoute* route, KyURLConnection*& connection,
                        int32_t hop, int64_t& deadline);
    // Milliseconds that the system's PAC work may take: what is left before
    // deadline, else the per-call time-out, else a default.
    int32_t systemProxyTimeLimit(int64_t deadline) const;
    // The whole-fetch deadline's length in milliseconds, 0 for none.
    int64_t fetchDeadlineMilliseconds() const;
    // The URL the Location of current names: 0 with next made, 17 (text then
    // holds the target) or 18.
    int32_t followLocation(const KyURL& current, const KySimpleString& location,
                           KySimpleString& text, KyURL*& next) const;
    bool isFirstOrigin(const KyURL& url) const;
    void noteAnswers(const KyHttpURLConnection& connection, bool failed);

    KyDownloaderConfig& config;
    int32_t timeoutSeconds;
    KyFetchInfo* info;
    KyConnectionPool* pool = nullptr;
    KyTlsSessionCache* sessions = nullptr;
    KySimpleString firstScheme;
    KySimpleString firstHost; // lower case
    int32_t firstPort = 0;
};

} // namespace LW_HTTP

#endif
