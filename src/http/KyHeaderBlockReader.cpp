#include "http/KyHeaderBlockReader.h"

#include "http/KyByteBuffer.h"

namespace LW_HTTP {

namespace {

// The last four stored bytes, oldest in the top byte, are CR LF CR LF.
constexpr uint32_t kBlankLineTail = 0x0D0A0D0Au;
constexpr int32_t kSocketTimeoutCode = -13;

bool isLineEndByte(char byte) {
    return byte == '\r' || byte == '\n';
}

KyHeaderBlockOutcome receiveFailure(KySocket& socket) {
    int32_t code = 0;
    socket.getErrorCode(code);
    return code == kSocketTimeoutCode ? KyHeaderBlockOutcome::timedOut
                                      : KyHeaderBlockOutcome::failed;
}

} // namespace

KyHeaderBlockOutcome readHeaderBlock(KySocket& socket, KySimpleString& block, uint64_t& budget) {
    block = KySimpleString();
    // Gathered in a doubling buffer and copied once at the end: the counted
    // string grows to the exact size, which would copy the block per byte.
    KyByteBuffer gathered(budget);
    uint32_t tail = 0;
    for (;;) {
        if (budget == 0) {
            return KyHeaderBlockOutcome::tooLong;
        }
        char byte = 0;
        if (socket.recv(&byte, 1, 1, 0) != 1) {
            return receiveFailure(socket);
        }
        --budget;
        if (gathered.size() == 0 && isLineEndByte(byte)) {
            continue;
        }
        if (!gathered.append(byte)) {
            return KyHeaderBlockOutcome::outOfMemory;
        }
        tail = (tail << 8) | static_cast<uint8_t>(byte);
        if (tail == kBlankLineTail) {
            block.assignBytes(gathered.size(), gathered.data());
            if (block.length() != gathered.size()) {
                block = KySimpleString();
                return KyHeaderBlockOutcome::outOfMemory;
            }
            return KyHeaderBlockOutcome::complete;
        }
    }
}

} // namespace LW_HTTP
