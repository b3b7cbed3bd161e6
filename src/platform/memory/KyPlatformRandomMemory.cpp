// The random source and the wall clock of the in-memory seam: the installed
// network's scripted bytes, and a fixed moment that moves with its virtual
// clock, so that every run gives the same bytes. Without a network the
// random source fails and the clock stands at that moment.
#include "platform/KyPlatform.h"

#include "platform/memory/KyMemoryNetwork.h"

namespace LW_HTTP {

namespace memory {

bool KyMemoryNetwork::takeRandomBytes(void* buffer, uint64_t length) {
    if (randomScript.empty()) {
        return false;
    }
    uint8_t* at = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; ++i) {
        at[i] = static_cast<uint8_t>(randomScript[randomAt]);
        randomAt = (randomAt + 1) % randomScript.size();
    }
    return true;
}

} // namespace memory

namespace platform {

namespace {

// 2024-01-01 00:00:00 UTC as a FILETIME.
constexpr uint64_t kVirtualClockStart = 133485408000000000ULL;
constexpr uint64_t kIntervalsPerSecond = 10000000ULL;

} // namespace

bool randomBytes(void* buffer, uint64_t length) {
    memory::KyMemoryNetwork* network = memory::KyMemoryNetwork::installed();
    return network != nullptr && network->takeRandomBytes(buffer, length);
}

uint64_t fileTimeNow() {
    memory::KyMemoryNetwork* network = memory::KyMemoryNetwork::installed();
    const int64_t seconds = network != nullptr ? network->now() : 0;
    return kVirtualClockStart +
           static_cast<uint64_t>(seconds > 0 ? seconds : 0) * kIntervalsPerSecond;
}

} // namespace platform
} // namespace LW_HTTP
