#ifndef KYHTTP_NET_KYHAPPYEYEBALLS_H
#define KYHTTP_NET_KYHAPPYEYEBALLS_H

#include <cstdint>

#include "platform/KyPlatform.h"

namespace LW_HTTP {

// How a race of connects over several addresses ended.
struct KyConnectRace {
    platform::SocketHandle handle = platform::kInvalidSocket; // the winner, non-blocking
    int32_t winner = -1; // its index in the addresses, -1 when none connected
    int32_t tried = 0;   // connects begun
    int32_t result = 0;  // 1 connected, -7 none could, -13 the time ran out first
};

// The pause after which a new address is tried while earlier ones are pending.
constexpr int32_t kConnectAttemptDelayMilliseconds = 250;
// The most addresses of one name that a connect considers.
constexpr int32_t kMostAddressesPerName = 16;

// Reorders addresses so that the families take turns, the family of the
// first address (the resolver's preferred one) first; each family keeps
// its own order.
void interleaveFamilies(platform::NetAddress* addresses, int32_t count);

// Connects to the first of addresses that answers: a new attempt begins
// every kConnectAttemptDelayMilliseconds while earlier ones are pending, and
// at once when one fails; the first to connect wins and the others are
// closed. The whole race lasts at most milliseconds (INT32_MAX: no limit).
KyConnectRace raceConnects(const platform::NetAddress* addresses, int32_t count, uint16_t port,
                           int32_t milliseconds);

} // namespace LW_HTTP

#endif
