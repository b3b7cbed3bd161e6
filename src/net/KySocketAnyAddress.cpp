// KySocket's connect over every address of a name.
#include <cstring>

#include "net/KyHappyEyeballs.h"
#include "net/KySocket.h"
#include "platform/KyAddressText.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

// Room for a host name: the longest a DNS name can be, and its terminator.
constexpr size_t kLongestHostName = 256;

// host without the brackets of an IPv6 literal and with a zone's "%25" as
// "%", into name; false when it does not fit.
bool plainHostName(const char* host, char* name) {
    size_t length = std::strlen(host);
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        ++host;
        length -= 2;
    }
    if (length >= kLongestHostName) {
        return false;
    }
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        name[out++] = host[i];
        if (host[i] == '%' && i + 2 < length && host[i + 1] == '2' && host[i + 2] == '5') {
            i += 2;
        }
    }
    name[out] = '\0';
    return true;
}

// Moves the addresses of family to the front, in their order: their count.
// Family 0 keeps them all.
int32_t keepFamily(platform::NetAddress* addresses, int32_t count, int32_t family) {
    if (family == 0) {
        return count;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (addresses[i].family == family) {
            addresses[kept++] = addresses[i];
        }
    }
    return kept;
}

} // namespace

int32_t KySocket::connectAnyAddress(const char* host, uint16_t port, int64_t start,
                                    int64_t startMilliseconds) {
    connectedAddress.assign("");
    addressesTried = 0;
    char name[kLongestHostName];
    if (host == nullptr || !plainHostName(host, name)) {
        lastError = -5;
        return 0;
    }
    int32_t left = connectMillisecondsLeft(start, startMilliseconds);
    if (left < 0) {
        lastError = -13;
        return 0;
    }
    platform::NetAddress addresses[kMostAddressesPerName];
    const int32_t resolved =
        platform::resolveAll(name, addresses, kMostAddressesPerName, left == INT32_MAX ? -1 : left);
    if (resolved == platform::kResolveTimedOut) {
        lastError = -13;
        return 0;
    }
    const int32_t count = keepFamily(addresses, resolved, addressFamily);
    if (count <= 0) {
        lastError = -5;
        return 0;
    }
    interleaveFamilies(addresses, count);
    left = connectMillisecondsLeft(start, startMilliseconds);
    if (left < 0) {
        lastError = -13;
        return 0;
    }
    const KyConnectRace race = raceConnects(addresses, count, port, left);
    addressesTried = race.tried;
    if (race.result != 1) {
        lastError = race.result;
        return 0;
    }
    platform::closeSocket(static_cast<platform::SocketHandle>(handle));
    handle = race.handle;
    handleBlocks = false;
    char text[platform::kAddressTextSize];
    platform::formatAddressText(addresses[race.winner], text);
    connectedAddress.assign(text);
    return 1;
}

} // namespace LW_HTTP
