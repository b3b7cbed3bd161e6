#include "http/KyChunkedInputSocketStream.h"

#include "foundation/KyText.h"
#include "net/KySocket.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kWaitAll = 1;
constexpr int64_t kMaxChunkSize = INT32_MAX;

bool isLineSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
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
    while (length < 2 || line[length - 2] != '\r' || line[length - 1] != '\n') {
        if (length == kMaxChunkSizeLineBytes) {
            failSource();
            return false;
        }
        if (socket->recv(line + length, 1, kWaitAll, 0) != 1) {
            failSource();
            return false;
        }
        ++length;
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

} // namespace LW_HTTP
