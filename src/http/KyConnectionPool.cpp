#include "http/KyConnectionPool.h"

#include <cstdio>

#include "foundation/KyJoinedText.h"
#include "foundation/KyText.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyURL.h"
#include "net/KySocket.h"
#include "net/KyTlsSocket.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

void addNumber(KyJoinedText& key, int64_t number) {
    char digits[24];
    const int written =
        std::snprintf(digits, sizeof digits, "%lld;", static_cast<long long>(number));
    key.add(digits, written > 0 ? static_cast<uint64_t>(written) : 0);
}

// Each field goes in after its length, so that no two routes give one key
// whatever bytes their texts hold.
void addField(KyJoinedText& key, const KySimpleString& field) {
    addNumber(key, static_cast<int64_t>(field.length()));
    key.add(field.cStr(), field.length());
}

} // namespace

KySimpleString KyConnectionPool::routeKey(const KyURL& url, const KyDownloaderConfig& config) {
    KyJoinedText key;
    addField(key, url.getScheme());
    addField(key, toLower(url.getHost()));
    addNumber(key, url.getPort());
    addNumber(key, config.getAddressFamily());
    const bool proxy = config.getUseProxy() != 0;
    addNumber(key, proxy ? 1 + config.getProxyType() : 0);
    if (proxy) {
        addField(key, toLower(config.getProxyHost()));
        addNumber(key, config.getProxyPort());
        addField(key, config.getProxyUserName());
        addField(key, config.getProxyPassword());
        addNumber(key, config.getSocksRemoteNames());
    }
    addField(key, config.getCaFile());
    addNumber(key, config.getTlsInsecure());
    addNumber(key, config.getTlsRevocation());
    addField(key, config.getWwwUserName());
    addField(key, config.getWwwPassword());
    if (!key.isComplete()) {
        return KySimpleString();
    }
    return key.take();
}

bool KyConnectionPool::isIdleAndOpen(KySocket& socket) {
    // Over TLS the socket that meets the peer's close is the inner one; a
    // record waiting there (an alert, say) also rules the connection out.
    auto* tls = dynamic_cast<KyTlsSocket*>(&socket);
    KySocket& wire = tls != nullptr && tls->getInner() != nullptr ? *tls->getInner() : socket;
    // A deadline already past makes the look answer at once: bytes or the
    // close that have arrived, or a time-out when nothing has.
    const int64_t deadline = wire.getDeadline();
    wire.setDeadlineAt(1);
    char byte = 0;
    const int32_t seen = wire.peek(&byte, 1);
    wire.setDeadlineAt(deadline);
    return seen == -13;
}

KySocket* KyConnectionPool::take(const KySimpleString& route, int64_t idleMilliseconds) {
    closeIdle(platform::clockMilliseconds(), idleMilliseconds);
    if (route.isEmpty()) {
        return nullptr;
    }
    for (Entry& entry : entries) {
        if (entry.socket == nullptr || entry.route != route) {
            continue;
        }
        KySocket* socket = entry.socket;
        entry.socket = nullptr;
        entry.route = KySimpleString();
        if (isIdleAndOpen(*socket)) {
            socket->setDeadlineAt(0); // the next fetch sets its own
            return socket;
        }
        socket->release();
    }
    return nullptr;
}

void KyConnectionPool::put(const KySimpleString& route, KySocket* socket) {
    if (socket == nullptr) {
        return;
    }
    if (route.isEmpty()) {
        socket->release();
        return;
    }
    Entry* into = &entries[0];
    for (Entry& entry : entries) {
        if (entry.socket == nullptr) {
            into = &entry;
            break;
        }
        if (entry.keptAt < into->keptAt) {
            into = &entry;
        }
    }
    drop(*into);
    into->route = route;
    into->socket = socket;
    into->keptAt = platform::clockMilliseconds();
}

void KyConnectionPool::closeAll() {
    for (Entry& entry : entries) {
        drop(entry);
    }
}

int32_t KyConnectionPool::size() const {
    int32_t count = 0;
    for (const Entry& entry : entries) {
        count += entry.socket != nullptr ? 1 : 0;
    }
    return count;
}

void KyConnectionPool::drop(Entry& entry) {
    if (entry.socket != nullptr) {
        entry.socket->release();
    }
    entry.socket = nullptr;
    entry.route = KySimpleString();
}

void KyConnectionPool::closeIdle(int64_t now, int64_t idleMilliseconds) {
    for (Entry& entry : entries) {
        if (entry.socket != nullptr && now - entry.keptAt >= idleMilliseconds) {
            drop(entry);
        }
    }
}

} // namespace LW_HTTP
