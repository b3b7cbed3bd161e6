#include "net/KyHappyEyeballs.h"

namespace LW_HTTP {

namespace {

// The attempts under way, in the order they began.
struct PendingConnects {
    platform::SocketHandle handles[kMostAddressesPerName];
    int32_t indexes[kMostAddressesPerName];
    int32_t count = 0;

    void add(platform::SocketHandle handle, int32_t index) {
        handles[count] = handle;
        indexes[count] = index;
        ++count;
    }
    // Forgets entry at (closing its handle unless it won).
    void remove(int32_t at, bool close) {
        if (close) {
            platform::closeSocket(handles[at]);
        }
        for (int32_t i = at + 1; i < count; ++i) {
            handles[i - 1] = handles[i];
            indexes[i - 1] = indexes[i];
        }
        --count;
    }
    void closeAll() {
        while (count > 0) {
            remove(count - 1, true);
        }
    }
};

// Begins a connect to addresses[index]: 1 connected at once (the race's
// winner is set), 0 under way, -1 failed.
int32_t beginAttempt(const platform::NetAddress& address, int32_t index, uint16_t port,
                     PendingConnects& pending, KyConnectRace& race) {
    ++race.tried;
    const platform::SocketHandle handle = platform::openStreamSocket(address.family);
    if (handle == platform::kInvalidSocket) {
        return -1;
    }
    const int32_t begun = platform::beginConnect(handle, address, port);
    if (begun == 1) {
        race.handle = handle;
        race.winner = index;
        return 1;
    }
    if (begun < 0) {
        platform::closeSocket(handle);
        return -1;
    }
    pending.add(handle, index);
    return 0;
}

} // namespace

void interleaveFamilies(platform::NetAddress* addresses, int32_t count) {
    if (count < 3) {
        return;
    }
    platform::NetAddress preferred[kMostAddressesPerName];
    platform::NetAddress other[kMostAddressesPerName];
    int32_t preferredCount = 0;
    int32_t otherCount = 0;
    const int32_t family = addresses[0].family;
    for (int32_t i = 0; i < count && i < kMostAddressesPerName; ++i) {
        if (addresses[i].family == family) {
            preferred[preferredCount++] = addresses[i];
        } else {
            other[otherCount++] = addresses[i];
        }
    }
    int32_t at = 0;
    for (int32_t i = 0; i < preferredCount || i < otherCount; ++i) {
        if (i < preferredCount) {
            addresses[at++] = preferred[i];
        }
        if (i < otherCount) {
            addresses[at++] = other[i];
        }
    }
}

KyConnectRace raceConnects(const platform::NetAddress* addresses, int32_t count, uint16_t port,
                           int32_t milliseconds) {
    KyConnectRace race;
    PendingConnects pending;
    if (count > kMostAddressesPerName) {
        count = kMostAddressesPerName;
    }
    const bool bounded = milliseconds != INT32_MAX;
    const int64_t end = platform::clockMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
    int64_t lastStart = 0;
    bool startNow = true;
    int32_t next = 0;
    for (;;) {
        const int64_t now = platform::clockMilliseconds();
        if (bounded && now >= end) {
            pending.closeAll();
            race.result = -13;
            return race;
        }
        if (next < count && (startNow || now - lastStart >= kConnectAttemptDelayMilliseconds)) {
            const int32_t begun = beginAttempt(addresses[next], next, port, pending, race);
            ++next;
            lastStart = now;
            if (begun == 1) {
                pending.closeAll();
                race.result = 1;
                return race;
            }
            startNow = begun < 0;
            continue;
        }
        if (pending.count == 0) {
            race.result = -7;
            return race;
        }
        int64_t wait = bounded ? end - now : int64_t(INT32_MAX) - 1;
        if (next < count) {
            const int64_t untilNext = lastStart + kConnectAttemptDelayMilliseconds - now;
            wait = untilNext < wait ? untilNext : wait;
        }
        int32_t which = -1;
        const int32_t answered =
            platform::awaitConnects(pending.handles, pending.count, int32_t(wait), &which);
        if (answered == 1 && which >= 0) {
            race.handle = pending.handles[which];
            race.winner = pending.indexes[which];
            pending.remove(which, false);
            pending.closeAll();
            race.result = 1;
            return race;
        }
        if (answered < 0) {
            if (which < 0) {
                pending.closeAll();
                race.result = -7;
                return race;
            }
            pending.remove(which, true);
            startNow = true;
        }
    }
}

} // namespace LW_HTTP
