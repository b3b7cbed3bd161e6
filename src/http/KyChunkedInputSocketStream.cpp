#include "http/KyChunkedInputSocketStream.h"

#include <cstring>

#include "foundation/KyText.h"
#include "net/KySocket.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kWaitAll = 1;
constexpr int64_t kMaxChunkSize = INT32_MAX;
constexpr int32_t kSocketTimeoutCode = -13;
// Bytes looked at per peek of a size line or a trailer: a size and a short
// extension, or a short trailer field.
constexpr int32_t kLookAheadBytes = 64;
// The last bytes taken, oldest in the top byte, that end a line and a trailer.
constexpr uint32_t kLineEnd = 0x0D0Au;
constexpr uint32_t kLineEndMask = 0xFFFFu;
constexpr uint32_t kBlankLineEnd = 0x0D0A0D0Au;
constexpr uint32_t kBlankLineEndMask = 0xFFFFFFFFu;
// The CR LF that follows chunk data.
constexpr int32_t kDataEndBytes = 2;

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

// An extension is skipped, but bytes that would end a line (or a text) for
// a more lenient reader are not let through inside it.
bool mayStandInExtension(char byte) {
    return byte != '\0' && byte != '\r' && byte != '\n';
}

// The last bytes taken, and the ending they wait for: a line's CR LF, or the
// blank line that closes a trailer.
class TailScan {
public:
    TailScan(uint32_t tail, uint32_t end, uint32_t mask) : tail(tail), end(end), mask(mask) {}

    bool ended() const { return (tail & mask) == end; }

    // How many of the n bytes to take: up to and including the ending, or all n.
    int32_t through(const char* bytes, int32_t n) const {
        uint32_t scan = tail;
        for (int32_t i = 0; i < n; ++i) {
            scan = (scan << 8) | static_cast<uint8_t>(bytes[i]);
            if ((scan & mask) == end) {
                return i + 1;
            }
        }
        return n;
    }

    void take(const char* bytes, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            tail = (tail << 8) | static_cast<uint8_t>(bytes[i]);
        }
    }

private:
    uint32_t tail;
    uint32_t end;
    uint32_t mask;
};

// Receives bytes until the scan ends, at most limit of them: kept in
// line[0..limit), or dropped when line is null. Looking at what has arrived
// finds the ending without taking a byte past it; a socket that cannot look
// ahead is read a byte at a time. The count taken, or -1 when the
// connection ended, a receive failed or the limit ran out first.
int32_t receiveThrough(KySocket& socket, TailScan& scan, char* line, int32_t limit) {
    char window[kLookAheadBytes];
    bool canPeek = true;
    int32_t taken = 0;
    while (!scan.ended()) {
        if (taken == limit) {
            return -1;
        }
        char* at = line != nullptr ? line + taken : window;
        int32_t take = 1;
        if (canPeek) {
            const int32_t room = limit - taken;
            const int32_t most = room < kLookAheadBytes ? room : kLookAheadBytes;
            const int32_t seen = socket.peek(at, most);
            if (seen > 0) {
                // Never trust a count beyond what was asked.
                take = scan.through(at, seen < most ? seen : most);
            } else if (seen == kSocketTimeoutCode) {
                return -1;
            } else {
                canPeek = false; // the byte receive below tells what happened
            }
        }
        if (socket.recv(at, take, kWaitAll, 0) != take) {
            return -1;
        }
        scan.take(at, take);
        taken += take;
    }
    return taken;
}

// Takes the CR LF after chunk data and, in the same receive, what of the
// next size line has arrived with it: kept in line (at least kLookAheadBytes)
// and taken into scan. The bytes of the line taken, or -1 when other bytes
// stand there, the connection ended, a receive failed or the time ran out.
int32_t receiveDataEndAndLineStart(KySocket& socket, TailScan& scan, char* line) {
    char window[kLookAheadBytes];
    const int32_t seen = socket.peek(window, kLookAheadBytes);
    if (seen == kSocketTimeoutCode) {
        return -1;
    }
    if (seen < kDataEndBytes) {
        // Not both bytes yet, or no look at all: wait for them alone.
        const int32_t got = socket.recv(window, kDataEndBytes, kWaitAll, 0);
        return got == kDataEndBytes && window[0] == '\r' && window[1] == '\n' ? 0 : -1;
    }
    if (window[0] != '\r' || window[1] != '\n') {
        return -1;
    }
    // Never trust a count beyond what was asked.
    const int32_t shown = seen < kLookAheadBytes ? seen : kLookAheadBytes;
    const int32_t lineBytes = scan.through(window + kDataEndBytes, shown - kDataEndBytes);
    const int32_t take = kDataEndBytes + lineBytes;
    if (socket.recv(window, take, kWaitAll, 0) != take) {
        return -1;
    }
    std::memcpy(line, window + kDataEndBytes, static_cast<size_t>(lineBytes));
    scan.take(line, lineBytes);
    return lineBytes;
}

} // namespace

KyChunkedInputSocketStream::KyChunkedInputSocketStream(KySocket* socket, int64_t contentLength,
                                                       int32_t bufferSize)
    : KyInputSocketStream(socket, contentLength, bufferSize) {}

KyChunkedInputSocketStream::~KyChunkedInputSocketStream() = default;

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

bool KyChunkedInputSocketStream::readChunkSize() {
    char line[kMaxChunkSizeLineBytes];
    TailScan scan(0, kLineEnd, kLineEndMask);
    int32_t taken = 0;
    if (dataEndPending) {
        dataEndPending = 0;
        taken = receiveDataEndAndLineStart(*socket, scan, line);
    }
    const int32_t rest = taken < 0 || scan.ended() ? 0
                                                   : receiveThrough(*socket, scan, line + taken,
                                                                    kMaxChunkSizeLineBytes - taken);
    if (taken < 0 || rest < 0 || !parseChunkSizeLine(line, taken + rest, chunkRemaining)) {
        failSource();
        return false;
    }
    return true;
}

bool KyChunkedInputSocketStream::takeTrailer() {
    // Without trailer fields these are the CR LF of the blank line, taken in
    // one receive; otherwise the first bytes of the trailer, whose end is
    // the blank line after its fields. The fields are not used.
    char first[2];
    if (socket->recv(first, 2, kWaitAll, 0) != 2) {
        failSource();
        return false;
    }
    const uint32_t tail = (kLineEnd << 16) | (uint32_t{static_cast<uint8_t>(first[0])} << 8) |
                          static_cast<uint8_t>(first[1]);
    TailScan scan(tail, kBlankLineEnd, kBlankLineEndMask);
    if (!scan.ended() && receiveThrough(*socket, scan, nullptr, kMaxTrailerBytes - 2) < 0) {
        failSource();
        return false;
    }
    return true;
}

void KyChunkedInputSocketStream::fillBuffer() {
    if (sourceDone || isRingFull()) {
        return;
    }
    for (;;) {
        if (chunkRemaining <= 0 && !readChunkSize()) {
            return;
        }
        if (chunkRemaining == 0) {
            if (takeTrailer()) {
                sourceDone = 1;
            }
            return;
        }
        int32_t want = contiguousFreeBytes();
        if (chunkRemaining < want) {
            want = chunkRemaining;
        }
        if (want <= 0) {
            return;
        }
        int32_t got = socket->recv(buffer + writePos, want, kWaitAll, 0);
        if (got > want) {
            got = want;
        }
        if (got > 0) {
            countReceived(got);
            chunkRemaining -= got;
            advanceWritePos(got);
        }
        // A chunk cut short is an incomplete body whatever length was declared.
        if (got < want) {
            failSource();
            return;
        }
        // The CR LF after the data is taken with the next size line.
        dataEndPending = chunkRemaining == 0 ? 1 : 0;
        if (isRingFull()) {
            return;
        }
    }
}

int32_t KyChunkedInputSocketStream::receiveArrived(char* destination, int32_t count) {
    if (sourceDone) {
        return 0;
    }
    if (chunkRemaining <= 0 && !readChunkSize()) {
        return 0;
    }
    if (chunkRemaining == 0) {
        if (takeTrailer()) {
            sourceDone = 1;
        }
        return 0;
    }
    const int32_t want = chunkRemaining < count ? chunkRemaining : count;
    int32_t got = socket->recvAvailable(destination, want);
    if (got > want) {
        got = want;
    }
    // A chunk cut short is an incomplete body whatever length was declared.
    if (got <= 0) {
        failSource();
        return 0;
    }
    countReceived(got);
    chunkRemaining -= got;
    // The CR LF after the data is taken with the next size line, whose
    // failure shows once these bytes are handed out.
    dataEndPending = chunkRemaining == 0 ? 1 : 0;
    return got;
}

} // namespace LW_HTTP
