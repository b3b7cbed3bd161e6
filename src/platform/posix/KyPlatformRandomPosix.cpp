// The random source and the wall clock of the POSIX seam, apart from the
// socket calls.
#include "platform/KyPlatform.h"

#include <cerrno>
#include <ctime>
#include <sys/random.h>

namespace LW_HTTP {
namespace platform {

namespace {

// FILETIME counts from 1601-01-01, the POSIX clock from 1970-01-01.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
constexpr uint64_t kIntervalsPerSecond = 10000000ULL;
constexpr uint64_t kNanosecondsPerInterval = 100;

} // namespace

bool randomBytes(void* buffer, uint64_t length) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::getrandom(at, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

uint64_t fileTimeNow() {
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) {
        return 0;
    }
    return (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * kIntervalsPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / kNanosecondsPerInterval;
}

} // namespace platform
} // namespace LW_HTTP
