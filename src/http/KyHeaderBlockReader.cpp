#include "http/KyHeaderBlockReader.h"

#include "http/KyByteBuffer.h"

namespace LW_HTTP {

namespace {

// The last four stored bytes, oldest in the top byte, are CR LF CR LF.
constexpr uint32_t kBlankLineTail = 0x0D0A0D0Au;
constexpr int32_t kSocketTimeoutCode = -13;
// Header bytes looked at in one peek: a whole common response header.
constexpr int32_t kPeekWindowBytes = 4096;

bool isLineEndByte(char byte) {
    return byte == '\r' || byte == '\n';
}

KyHeaderBlockOutcome receiveFailure(KySocket& socket) {
    int32_t code = 0;
    socket.getErrorCode(code);
    return code == kSocketTimeoutCode ? KyHeaderBlockOutcome::timedOut
                                      : KyHeaderBlockOutcome::failed;
}

// The block gathered so far: line ends before its first byte are skipped,
// and the blank line ends it.
class BlockGatherer {
public:
    explicit BlockGatherer(uint64_t limit) : gathered(limit) {}

    // How many of the n bytes belong to the block: up to and including the
    // end of the blank line, or all n. Changes nothing.
    int32_t bytesThroughBlankLine(const char* bytes, int32_t n) const {
        uint32_t scanTail = tail;
        bool scanStarted = started;
        for (int32_t i = 0; i < n; ++i) {
            if (!scanStarted && isLineEndByte(bytes[i])) {
                continue;
            }
            scanStarted = true;
            scanTail = (scanTail << 8) | static_cast<uint8_t>(bytes[i]);
            if (scanTail == kBlankLineTail) {
                return i + 1;
            }
        }
        return n;
    }

    // Takes n bytes (none past the blank line). False when memory ran out.
    bool take(const char* bytes, int32_t n) {
        int32_t first = 0;
        while (!started && first < n && isLineEndByte(bytes[first])) {
            ++first;
        }
        if (first == n) {
            return true;
        }
        started = true;
        for (int32_t i = first; i < n; ++i) {
            tail = (tail << 8) | static_cast<uint8_t>(bytes[i]);
        }
        return gathered.append(bytes + first, static_cast<uint64_t>(n - first));
    }

    bool complete() const { return started && tail == kBlankLineTail; }

    // Moves the block into block; false when memory ran out.
    bool deliver(KySimpleString& block) const {
        block.assignBytes(gathered.size(), gathered.data());
        if (block.length() != gathered.size()) {
            block = KySimpleString();
            return false;
        }
        return true;
    }

private:
    KyByteBuffer gathered;
    uint32_t tail = 0;
    bool started = false;
};

} // namespace

KyHeaderBlockOutcome readHeaderBlock(KySocket& socket, KySimpleString& block, uint64_t& budget) {
    block = KySimpleString();
    // Gathered in a doubling buffer and copied once at the end: the counted
    // string grows to the exact size, which would copy the block per byte.
    BlockGatherer gatherer(budget);
    // Looking at what has arrived finds the blank line without taking a byte
    // past it; a socket that cannot look ahead is read a byte at a time.
    bool canPeek = true;
    char window[kPeekWindowBytes];
    while (!gatherer.complete()) {
        if (budget == 0) {
            return KyHeaderBlockOutcome::tooLong;
        }
        int32_t take = 1;
        if (canPeek) {
            const int32_t most = budget < static_cast<uint64_t>(kPeekWindowBytes)
                                     ? static_cast<int32_t>(budget)
                                     : kPeekWindowBytes;
            const int32_t seen = socket.peek(window, most);
            if (seen > 0) {
                // Never trust a count beyond what was asked.
                take = gatherer.bytesThroughBlankLine(window, seen < most ? seen : most);
            } else if (seen == kSocketTimeoutCode) {
                return KyHeaderBlockOutcome::timedOut;
            } else {
                canPeek = false; // the byte receive below tells what happened
            }
        }
        if (socket.recv(window, take, 1, 0) != take) {
            return receiveFailure(socket);
        }
        budget -= static_cast<uint64_t>(take);
        if (!gatherer.take(window, take)) {
            return KyHeaderBlockOutcome::outOfMemory;
        }
    }
    return gatherer.deliver(block) ? KyHeaderBlockOutcome::complete
                                   : KyHeaderBlockOutcome::outOfMemory;
}

} // namespace LW_HTTP
