#include "http/KyChunkedInputSocketStream.h"

#include <cstring>
#include <new>

#include "foundation/KyText.h"
#include "net/KySocket.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kWaitAll = 1;
constexpr int32_t kSocketTimeoutCode = -13;
constexpr int64_t kMaxChunkSize = INT32_MAX;

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

bool isHexDigit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

bool endsSizeField(char byte) {
    return isBlank(byte) || byte == ';';
}

bool mayStandInExtension(char byte) {
    return byte != '\0' && byte != '\r' && byte != '\n';
}

} // namespace

KyChunkedInputSocketStream::KyChunkedInputSocketStream(KySocket* socket, int64_t contentLength,
                                                       int32_t bufferSize)
    : KyInputSocketStream(socket, contentLength, bufferSize) {}

KyChunkedInputSocketStream::~KyChunkedInputSocketStream() {
    delete[] ahead;
}

bool KyChunkedInputSocketStream::parseChunkSizeLine(const char* line, int32_t length,
                                                    int32_t& size) {
    int32_t end = length;
    if (end >= 2 && line[end - 2] == '\r' && line[end - 1] == '\n') {
        end -= 2;
    }
    int32_t at = 0;
    while (at < end && isBlank(line[at])) {
        ++at;
    }
    const int32_t digits = at;
    int64_t value = 0;
    for (; at < end && isHexDigit(line[at]); ++at) {
        value = value * 16 + hexDigitValue(line[at]);
        if (value > kMaxChunkSize) {
            return false;
        }
    }
    if (at == digits || (at < end && !endsSizeField(line[at]))) {
        return false;
    }
    for (; at < end; ++at) {
        if (!mayStandInExtension(line[at])) {
            return false;
        }
    }
    size = static_cast<int32_t>(value);
    return true;
}

int32_t KyChunkedInputSocketStream::bytesToTake(char* destination, int32_t room) {
    lookedIntoRoom = 0;
    const int64_t sure = decoder.bytesSurelyAhead();
    if (sure >= room) {
        return room; // all of it is the chunk's data and the end that must follow
    }
    if (mayTakePastTheBody) {
        return room;
    }
    if (canLook && sure >= kTakeUnseenFromBytes) {
        return static_cast<int32_t>(sure); // large enough a piece without a look
    }
    if (canLook) {
        const int32_t seen = socket->peek(destination, room);
        if (seen > 0) {
            lookedIntoRoom = 1;
            // Never trust a count beyond what was asked.
            return decoder.measure(destination, seen < room ? seen : room);
        }
        if (seen == kSocketTimeoutCode) {
            failSource();
            return 0;
        }
        canLook = 0; // the receive below tells what happened
    }
    const int32_t next = decoder.nextElementBytes();
    return next < room ? next : room;
}

int32_t KyChunkedInputSocketStream::receiveWire(char* destination, int32_t room,
                                                bool arrivedOnly, bool& cut) {
    if (room > kMaxReceiveBytes) {
        room = kMaxReceiveBytes;
    }
    cut = false;
    const int32_t take = bytesToTake(destination, room);
    if (take <= 0) {
        if (!sourceDone) {
            failSource(); // no way on: never a loop that takes nothing
        }
        return 0;
    }
    // Bytes a look has shown are there: the receive takes them at once.
    // Past the body's end nothing is sure to come.
    const bool partial = (arrivedOnly && !lookedIntoRoom) || mayTakePastTheBody;
    int32_t got = partial ? socket->recvAvailable(destination, take)
                          : socket->recv(destination, take, kWaitAll, 0);
    // Never trust a count beyond what was asked.
    if (got > take) {
        got = take;
    }
    if (got < 0) {
        got = 0;
    }
    cut = got == 0 || (got < take && !partial);
    return got;
}

void KyChunkedInputSocketStream::endIfDecoded(bool cut) {
    if (decoder.broken() || (cut && !decoder.done())) {
        failSource(); // shown once the data before the fault is handed out
    } else if (decoder.done()) {
        sourceDone = 1;
    }
}

int32_t KyChunkedInputSocketStream::receiveAndDecode(char* destination, int32_t room,
                                                     bool arrivedOnly) {
    bool cut = false;
    const int32_t got = receiveWire(destination, room, arrivedOnly, cut);
    if (sourceDone) {
        return 0;
    }
    int32_t used = 0;
    const int32_t data = got > 0 ? decoder.decode(destination, got, used) : 0;
    countReceived(data);
    endIfDecoded(cut);
    return data;
}

int32_t KyChunkedInputSocketStream::takeAhead(char* destination, int32_t room) {
    int32_t used = 0;
    const int32_t data =
        decoder.decodeInto(ahead + aheadStart, aheadEnd - aheadStart, destination, room, used);
    aheadStart += used;
    countReceived(data);
    // A receive cut short shows once the bytes it did take are handed out.
    endIfDecoded(aheadCut && aheadStart == aheadEnd);
    return data;
}

int32_t KyChunkedInputSocketStream::takeFromAhead(char* destination, int32_t room) {
    while (!sourceDone) {
        if (aheadStart == aheadEnd) {
            bool cut = false;
            aheadStart = 0;
            aheadEnd = receiveWire(ahead, kAheadBytes, true, cut);
            aheadCut = cut ? 1 : 0;
            if (sourceDone) {
                return 0;
            }
        }
        const int32_t got = takeAhead(destination, room);
        if (got > 0) {
            return got;
        }
    }
    return 0;
}

void KyChunkedInputSocketStream::fillBuffer() {
    if (sourceDone || isRingFull()) {
        return;
    }
    // Wire bytes received ahead come first.
    if (aheadStart < aheadEnd) {
        const int32_t got = takeFromAhead(buffer + writePos, contiguousFreeBytes());
        advanceWritePos(got);
        return;
    }
    while (!sourceDone && !isRingFull()) {
        const int32_t got = receiveAndDecode(buffer + writePos, contiguousFreeBytes(), false);
        if (got > 0) {
            advanceWritePos(got);
            return;
        }
    }
}

int32_t KyChunkedInputSocketStream::receiveArrived(char* destination, int32_t count) {
    if (aheadStart < aheadEnd) {
        return takeFromAhead(destination, count);
    }
    if (count <= kSmallRoomBytes && !sourceDone && decoder.bytesSurelyAhead() < count &&
        decoder.bytesSurelyAhead() < kTakeUnseenFromBytes) {
        if (ahead == nullptr) {
            ahead = new (std::nothrow) char[kAheadBytes];
        }
        if (ahead != nullptr) {
            return takeFromAhead(destination, count);
        }
    }
    while (!sourceDone) {
        const int32_t got = receiveAndDecode(destination, count, true);
        if (got > 0) {
            return got;
        }
    }
    return 0;
}

KyInputStream::Hold KyChunkedInputSocketStream::holdRestOfBody(int64_t mostBytes,
                                                              int64_t& bytes) {
    if (sourceDone || hasPutback || aheadCut) {
        return Hold::notHeld;
    }
    const int64_t granted = socket->beginHolding(mostBytes);
    char* look = granted > 0 ? new (std::nothrow) char[kHoldLookBytes] : nullptr;
    if (look == nullptr) {
        socket->endHolding(0);
        return Hold::notHeld;
    }
    // More than the socket can hold may be a short body in a large
    // destination, which a short look finds whole; a long one is read on
    // until its rest would fit, and the look's bytes are received again.
    const bool fits = granted >= mostBytes;
    int64_t data = 0;
    const Hold outcome = walkArrivals(look, fits ? mostBytes : granted / kShortLookShare, data);
    delete[] look;
    if (outcome == Hold::notHeld && !fits && !queueFilled) {
        bytes = granted;
        return Hold::later;
    }
    if (outcome == Hold::held) {
        bytes = usedBytes() + data; // the ring's bytes come first
    }
    return outcome;
}

KyInputStream::Hold KyChunkedInputSocketStream::walkArrivals(char* look, int64_t mostBytes,
                                                             int64_t& data) {
    // A copy: the decoder itself walks the bytes again when they are read,
    // those received ahead first.
    KyChunkedDecoder walker = decoder;
    int32_t used = 0;
    if (aheadStart < aheadEnd) {
        data += walker.skim(ahead + aheadStart, aheadEnd - aheadStart, used);
    }
    int64_t seen = 0;
    queueFilled = false;
    bool woken = false;
    while (!walker.done() && !walker.broken()) {
        const int32_t n = socket->peekFurther(look, kHoldLookBytes);
        if (n > 0) {
            data += walker.skim(look, n, used);
            seen += used;
            if (seen >= mostBytes && !walker.done()) {
                break; // the reads take a body this long as ever
            }
            woken = false;
            continue;
        }
        // Woken with nothing new to see: the queue is full. The peer's close
        // and a failure are for the reads to tell.
        queueFilled = woken;
        if (n != platform::kNothingWaiting || woken) {
            break;
        }
        const int32_t waited = socket->awaitMoreThan(seen);
        if (waited == kSocketTimeoutCode) {
            socket->endHolding(0);
            failSource();
            return Hold::failed;
        }
        if (waited != 0) {
            break;
        }
        woken = true;
    }
    const bool held = walker.done();
    socket->endHolding(held ? seen : 0);
    return held ? Hold::held : Hold::notHeld;
}

} // namespace LW_HTTP
