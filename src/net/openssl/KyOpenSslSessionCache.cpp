#include "net/openssl/KyOpenSslSessionCache.h"

#include <new>

#include <openssl/ssl.h>

namespace LW_HTTP {

KyTlsSessionCache* newTlsSessionCache() {
    return new (std::nothrow) KyOpenSslSessionCache();
}

KyOpenSslSessionCache::~KyOpenSslSessionCache() {
    for (Entry& entry : entries) {
        drop(entry);
    }
}

ssl_session_st* KyOpenSslSessionCache::find(const KySimpleString& key) const {
    for (const Entry& entry : entries) {
        if (entry.session != nullptr && entry.key == key) {
            return entry.session;
        }
    }
    return nullptr;
}

void KyOpenSslSessionCache::keep(const KySimpleString& key, ssl_session_st* session) {
    if (session == nullptr) {
        return;
    }
    Entry* into = &entries[0];
    for (Entry& entry : entries) {
        if (entry.session != nullptr && entry.key == key) {
            into = &entry;
            break;
        }
        if (entry.keptAt < into->keptAt) { // an empty entry has 0
            into = &entry;
        }
    }
    drop(*into);
    into->key = key;
    if (into->key != key) {
        SSL_SESSION_free(session); // no memory for the key
        return;
    }
    into->session = session;
    into->keptAt = ++kept;
}

void KyOpenSslSessionCache::forget(const KySimpleString& key) {
    for (Entry& entry : entries) {
        if (entry.session != nullptr && entry.key == key) {
            drop(entry);
        }
    }
}

void KyOpenSslSessionCache::drop(Entry& entry) {
    SSL_SESSION_free(entry.session);
    entry.session = nullptr;
    entry.key = KySimpleString();
    entry.keptAt = 0;
}

} // namespace LW_HTTP
