#include "http/KyChunkedInputSocketStream.h"

#include "foundation/KyText.h"
#include "net/KySocket.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kWaitAll = 1;
constexpr int64_t kMaxChunkSize = INT32_MAX;
constexpr int32_t kSocketTimeoutCode = -13;
// Bytes looked at per peek of a size line: a size and a short extension.
constexpr int32_t kSizeLinePeekBytes = 64;

bool isLineSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// How many of the seen bytes after line[0..length) complete the line: up to
// and including its first CR LF, or all of them.
int32_t bytesThroughLineEnd(const char* line, int32_t length, int32_t seen) {
    for (int32_t i = length; i < length + seen; ++i) {
        if (line[i] == '\n' && i > 0 && line[i - 1] == '\r') {
            return i - length + 1;
        }
    }
    return seen;
}

bool endsSizeField(char byte) {
    return byte == ' ' || byte == '\t' || byte == ';';
}

} // namespace

KyChunkedInputSocketStream::KyChunkedInputSocketStream(KySocket* socket, int32_t contentLength,
                                                       int32_t bufferSize)
    : KyInputSocketStream(socket, contentLength, bufferSize) {}

KyChunkedInputSocketStream::~KyChunkedInputSocketStream() = default;

bool KyChunkedInputSocketStream::parseChunkSizeLine(const char* line, int32_t length,
                                                    int32_t& size) {
    int32_t begin = 0;
    int32_t end = length;
    while (begin < end && isLineSpace(line[begin])) {
        ++begin;
    }
    while (end > begin && isLineSpace(line[end - 1])) {
        --end;
    }
    int64_t value = 0;
    for (int32_t i = begin; i < end && !endsSizeField(line[i]); ++i) {
        value = value * 16 + hexDigitValue(line[i]);
        if (value > kMaxChunkSize) {
            return false;
        }
    }
    size = static_cast<int32_t>(value);
    return true;
}

bool KyChunkedInputSocketStream::readChunkSize() {
    char line[kMaxChunkSizeLineBytes];
    int32_t length = 0;
    // Looking at what has arrived finds the line end without taking a byte
    // past it; a socket that cannot look ahead is read a byte at a time.
    bool canPeek = true;
    while (length < 2 || line[length - 2] != '\r' || line[length - 1] != '\n') {
        if (length == kMaxChunkSizeLineBytes) {
            failSource();
            return false;
        }
        int32_t take = 1;
        if (canPeek) {
            const int32_t room = kMaxChunkSizeLineBytes - length;
            const int32_t most = room < kSizeLinePeekBytes ? room : kSizeLinePeekBytes;
            const int32_t seen = socket->peek(line + length, most);
            if (seen > 0) {
                take = bytesThroughLineEnd(line, length, seen < most ? seen : most);
            } else if (seen == kSocketTimeoutCode) {
                failSource();
                return false;
            } else {
                canPeek = false; // the byte receive below tells what happened
            }
        }
        if (socket->recv(line + length, take, kWaitAll, 0) != take) {
            failSource();
            return false;
        }
        length += take;
    }
    if (!parseChunkSizeLine(line, length, chunkRemaining)) {
        failSource();
        return false;
    }
    return true;
}

bool KyChunkedInputSocketStream::skipLineEnd() {
    // Taken without looking: after the last chunk these may also be the first
    // bytes of a trailer, which is never read.
    char lineEnd[2];
    if (socket->recv(lineEnd, 2, kWaitAll, 0) != 2) {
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
            if (skipLineEnd()) {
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
        if (chunkRemaining == 0 && !skipLineEnd()) {
            return;
        }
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
        if (skipLineEnd()) {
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
    if (chunkRemaining == 0) {
        skipLineEnd(); // a failure shows once these bytes are handed out
    }
    return got;
}

} // namespace LW_HTTP
