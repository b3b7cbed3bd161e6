#include "http/KyHeaderBlockReader.h"

#include <cstring>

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
// and the blank line ends it. Only a LF can end the blank line, so the scan
// jumps from one LF to the next and looks at the four bytes ending there.
class BlockGatherer {
public:
    explicit BlockGatherer(uint64_t limit) : gathered(limit) {}

    // How many of the n bytes belong to the block: up to and including the
    // end of the blank line, or all n. Changes nothing.
    int32_t bytesThroughBlankLine(const char* bytes, int32_t n) const {
        const int32_t first = started ? 0 : skippedLineEnds(bytes, n);
        for (int32_t at = first; at < n;) {
            const void* found = std::memchr(bytes + at, '\n', static_cast<size_t>(n - at));
            if (found == nullptr) {
                break;
            }
            const int32_t lineFeed = static_cast<int32_t>(static_cast<const char*>(found) - bytes);
            if (tailAfter(bytes, first, lineFeed + 1) == kBlankLineTail) {
                return lineFeed + 1;
            }
            at = lineFeed + 1;
        }
        return n;
    }

    // Takes n bytes (none past the blank line). False when memory ran out.
    bool take(const char* bytes, int32_t n) {
        const int32_t first = started ? 0 : skippedLineEnds(bytes, n);
        if (first == n) {
            return true;
        }
        tail = tailAfter(bytes, first, n);
        started = true;
        if (gathered.size() == 0 && tail == kBlankLineTail) {
            // The whole block in one piece: it goes to the string at once.
            whole = bytes + first;
            wholeLength = n - first;
            return true;
        }
        return gathered.append(bytes + first, static_cast<uint64_t>(n - first));
    }

    bool complete() const { return started && tail == kBlankLineTail; }

    // Moves the block into block; false when memory ran out. The piece of a
    // block taken whole must still be where take found it.
    bool deliver(KySimpleString& block) const {
        const uint64_t length =
            whole != nullptr ? static_cast<uint64_t>(wholeLength) : gathered.size();
        block.assignBytes(length, whole != nullptr ? whole : gathered.data());
        if (block.length() != length) {
            block = KySimpleString();
            return false;
        }
        return true;
    }

private:
    static int32_t skippedLineEnds(const char* bytes, int32_t n) {
        int32_t first = 0;
        while (first < n && isLineEndByte(bytes[first])) {
            ++first;
        }
        return first;
    }

    // The last four bytes of the block once bytes[first, end) follow what
    // it holds: only the last four of them matter.
    uint32_t tailAfter(const char* bytes, int32_t first, int32_t end) const {
        uint32_t last = tail;
        for (int32_t i = end - first > 4 ? end - 4 : first; i < end; ++i) {
            last = (last << 8) | static_cast<uint8_t>(bytes[i]);
        }
        return last;
    }

    KyByteBuffer gathered;
    uint32_t tail = 0;
    bool started = false;
    const char* whole = nullptr;
    int32_t wholeLength = 0;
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
