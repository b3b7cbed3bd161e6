#ifndef KYHTTP_NET_KYTLSSESSIONCACHE_H
#define KYHTTP_NET_KYTLSSESSIONCACHE_H

namespace LW_HTTP {

// The TLS sessions that the layers of one owner (a downloader) may resume
// on their next connections to the same peer with the same TLS settings:
// TLS 1.3 tickets and TLS 1.2 session IDs. What it holds is the engine's
// own; used by one thread at a time, and it must outlive every layer it was
// given to.
class KyTlsSessionCache {
public:
    virtual ~KyTlsSessionCache() = default;
};

// This build's engine's cache, or null when the engine keeps none (or
// memory ran out): layers then make full handshakes.
KyTlsSessionCache* newTlsSessionCache();

} // namespace LW_HTTP

#endif
