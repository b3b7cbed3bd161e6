#ifndef KYHTTP_PLATFORM_KYADDRESSLIST_H
#define KYHTTP_PLATFORM_KYADDRESSLIST_H

// The reading of a getaddrinfo-style list into NetAddress records, and the
// writing of a NetAddress as a socket address, shared by the POSIX and
// Windows resolvers. Include it after the platform's socket headers
// (sockaddr_in, sockaddr_in6, sockaddr_storage, addrinfo, getaddrinfo).
#include <cstring>

#include "platform/KyPlatform.h"

namespace LW_HTTP {
namespace platform {
namespace addresslist {

// True with entry's IPv4 or IPv6 address in *address; false for any other
// family or a short address.
template <typename Entry>
bool copyAddress(const Entry& entry, NetAddress* address) {
    NetAddress copied;
    if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
        const sockaddr_in* ipv4 = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        copied.family = kFamilyIPv4;
        std::memcpy(copied.bytes, &ipv4->sin_addr, 4);
    } else if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
        const sockaddr_in6* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        copied.family = kFamilyIPv6;
        std::memcpy(copied.bytes, &ipv6->sin6_addr, 16);
        copied.scope = ipv6->sin6_scope_id;
    } else {
        return false;
    }
    *address = copied;
    return true;
}

// address and port as a socket address in *storage (zeroed first); its length.
inline int32_t socketAddressOf(const NetAddress& address, uint16_t port,
                               sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof *storage);
    if (address.family == kFamilyIPv6) {
        sockaddr_in6* ipv6 = reinterpret_cast<sockaddr_in6*>(storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        std::memcpy(&ipv6->sin6_addr, address.bytes, 16);
        ipv6->sin6_scope_id = address.scope;
        return static_cast<int32_t>(sizeof(sockaddr_in6));
    }
    sockaddr_in* ipv4 = reinterpret_cast<sockaddr_in*>(storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    std::memcpy(&ipv4->sin_addr, address.bytes, 4);
    return static_cast<int32_t>(sizeof(sockaddr_in));
}

// The addresses of list, in its order, at most capacity of them; the count.
template <typename Entry>
int32_t copyAddresses(const Entry* list, NetAddress* addresses, int32_t capacity) {
    int32_t count = 0;
    // mingw-w64 names the link's type apart from the entry's: the same struct.
    for (const Entry* entry = list; entry != nullptr && count < capacity;
         entry = reinterpret_cast<const Entry*>(entry->ai_next)) {
        if (copyAddress(*entry, &addresses[count])) {
            ++count;
        }
    }
    return count;
}

// An address literal (an IPv6 one with its zone) needs no name server: it
// is read at once, without the asynchronous lookup. -1 when name is none.
inline int32_t readLiteral(const char* name, NetAddress* addresses, int32_t capacity) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0) {
        return -1;
    }
    const int32_t count = copyAddresses(list, addresses, capacity);
    ::freeaddrinfo(list);
    return count;
}

// What resolveAll answers without a lookup: 0 for arguments that name
// nothing, the addresses of a literal; -1 when name must be looked up.
inline int32_t answerWithoutLookup(const char* name, NetAddress* addresses, int32_t capacity) {
    if (name == nullptr || addresses == nullptr || capacity < 1 || *name == '\0') {
        return 0;
    }
    return readLiteral(name, addresses, capacity);
}

} // namespace addresslist
} // namespace platform
} // namespace LW_HTTP

#endif
