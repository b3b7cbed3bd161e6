#ifndef KYHTTP_HTTP_KYCONNECTIONPOOL_H
#define KYHTTP_HTTP_KYCONNECTIONPOOL_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

class KyDownloaderConfig;
class KySocket;
class KyURL;

// A kept connection closes after this long unused, unless the configuration
// sets another time.
constexpr int32_t kDefaultIdleConnectionSeconds = 60;

// The connections a downloader keeps between fetches, each under the route
// it was made for. Holds one reference to every kept socket; a socket taken
// out belongs to the taker. Used by one thread at a time.
class KyConnectionPool {
public:
    // At most this many connections are kept; a newer one pushes out the
    // one unused the longest.
    static constexpr int32_t kMaxKept = 4;

    KyConnectionPool() = default;
    KyConnectionPool(const KyConnectionPool&) = delete;
    KyConnectionPool& operator=(const KyConnectionPool&) = delete;
    // Closes every kept connection.
    ~KyConnectionPool() { closeAll(); }

    // The text that tells routes apart: the scheme, host and port of url,
    // the address family asked, the proxy with its credentials, the SOCKS naming, the TLS settings and
    // the server's credentials (a connection that went through NTLM stays
    // authenticated for them alone). "" when memory ran out.
    static KySimpleString routeKey(const KyURL& url, const KyDownloaderConfig& config);

    // A kept socket of route that is still open and holds no unread byte,
    // with its reference handed over; null when there is none. Connections
    // idle for longer than idleMilliseconds, and those the peer has closed,
    // are closed on the way.
    KySocket* take(const KySimpleString& route, int64_t idleMilliseconds);
    // Keeps socket (and its reference) under route. An empty route closes it.
    void put(const KySimpleString& route, KySocket* socket);
    // Closes every kept connection.
    void closeAll();
    // The connections kept now.
    int32_t size() const;

    // True when socket is open with nothing waiting on it: no byte, no close
    // and no failure can be seen without waiting.
    static bool isIdleAndOpen(KySocket& socket);

private:
    struct Entry {
        KySimpleString route;
        KySocket* socket = nullptr;
        int64_t keptAt = 0; // a millisecond of platform::clockMilliseconds
    };
    void drop(Entry& entry);
    void closeIdle(int64_t now, int64_t idleMilliseconds);

    Entry entries[kMaxKept];
};

} // namespace LW_HTTP

#endif
