#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELSESSIONCACHE_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELSESSIONCACHE_H

#include "net/KyTlsSessionCache.h"
#include "net/windows/KySchannelHeaders.h"

namespace LW_HTTP {

// Acquires an outbound Schannel credentials handle for TLS 1.2 and 1.3 with
// manual certificate validation into credentials: true when it holds one.
bool acquireSchannelCredentials(const SecurityFunctionTableA& sspi, CredHandle& credentials);

// The Schannel credentials handle of one owner (a downloader). Schannel keeps
// the sessions it may resume per credentials handle and target name, so the
// engines of one owner share this handle, acquired at their first handshake
// and freed with the cache. A resumed session still has its certificate
// checked by the engine (validation is manual), so one handle serves every
// TLS setting.
class KySchannelSessionCache : public KyTlsSessionCache {
public:
    KySchannelSessionCache() = default;
    ~KySchannelSessionCache() override;
    KySchannelSessionCache(const KySchannelSessionCache&) = delete;
    KySchannelSessionCache& operator=(const KySchannelSessionCache&) = delete;

    // The shared handle, acquired on the first call; null when the security
    // provider cannot be loaded or gives none (the caller then acquires a
    // handle of its own).
    CredHandle* credentials();

private:
    // Holds its own reference to security.dll, so that the handle outlives
    // every engine that used it.
    platform::KySecurityLibrary library;
    const SecurityFunctionTableA* sspi = nullptr;
    CredHandle handle = {};
    bool holdsHandle = false;
};

} // namespace LW_HTTP

#endif
