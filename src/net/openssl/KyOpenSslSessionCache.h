#ifndef KYHTTP_NET_OPENSSL_KYOPENSSLSESSIONCACHE_H
#define KYHTTP_NET_OPENSSL_KYOPENSSLSESSIONCACHE_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KyTlsSessionCache.h"

struct ssl_session_st;

namespace LW_HTTP {

// OpenSSL's sessions of one owner, each under the text of the peer and the
// TLS settings it was made with; holds one reference to each.
class KyOpenSslSessionCache : public KyTlsSessionCache {
public:
    // Sessions kept at most; a newer one pushes out the oldest.
    static constexpr int32_t kMaxSessions = 8;

    KyOpenSslSessionCache() = default;
    ~KyOpenSslSessionCache() override;
    KyOpenSslSessionCache(const KyOpenSslSessionCache&) = delete;
    KyOpenSslSessionCache& operator=(const KyOpenSslSessionCache&) = delete;

    // The session kept under key (the cache keeps its reference), or null.
    ssl_session_st* find(const KySimpleString& key) const;
    // Keeps session under key, taking over its reference, in place of the
    // one kept there before.
    void keep(const KySimpleString& key, ssl_session_st* session);
    // Drops the session kept under key, if any.
    void forget(const KySimpleString& key);

private:
    struct Entry {
        KySimpleString key;
        ssl_session_st* session = nullptr;
        uint64_t keptAt = 0; // the order of keeping
    };
    void drop(Entry& entry);

    Entry entries[kMaxSessions];
    uint64_t kept = 0;
};

} // namespace LW_HTTP

#endif
