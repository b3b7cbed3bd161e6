// The record buffering of the in-place decrypting engines (Schannel's):
// records of a toy format in place of TLS, any bytes, handed out by the
// network in pieces of any size, read in pieces of any size with peeks in
// between, into a buffer of any size. What comes out is checked against a
// reference reading of the same bytes.
//
// Input: the buffer's size, four piece sizes of the network, four read
// sizes (the high bit asks for a peek first), how the network ends, then
// the bytes the network delivers.
//
// The toy records: a kind ('D' data, 'C' close_notify, 'H' a handshake
// message, anything else bad), two bytes of length, the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KyFuzzInput.h"
#include "net/KyTlsEngine.h"
#include "net/KyTlsRecordReader.h"

using namespace LW_HTTP;
using kyfuzz::check;
using Kind = KyTlsRecordResult::Kind;

namespace {

constexpr int32_t kHeader = 3;
constexpr int32_t kMaxStepsWithoutPlaintext = 64;
const int32_t kEnds[] = {0, -14, -11};

int32_t recordLength(const std::string& wire, size_t at) {
    return static_cast<uint8_t>(wire[at + 1]) << 8 | static_cast<uint8_t>(wire[at + 2]);
}

class ToyDecoder : public KyTlsRecordDecoder {
public:
    KyTlsRecordResult decrypt(uint8_t* bytes, int32_t length) override {
        KyTlsRecordResult result;
        if (length < kHeader || length < kHeader + (bytes[1] << 8 | bytes[2])) {
            result.kind = Kind::Incomplete;
            return result;
        }
        const int32_t size = bytes[1] << 8 | bytes[2];
        result.extraLength = length - kHeader - size;
        result.kind = bytes[0] == 'D'   ? Kind::Data
                      : bytes[0] == 'C' ? Kind::Closed
                      : bytes[0] == 'H' ? Kind::Handshake
                                        : Kind::Failed;
        result.plainOffset = kHeader;
        result.plainLength = bytes[0] == 'D' ? size : 0;
        return result;
    }
};

class PieceTransport : public KyTlsTransport {
public:
    PieceTransport(const std::string& wire, const uint8_t* pieces, int32_t end)
        : wire(wire), pieces(pieces), end(end) {}
    int32_t receive(void* buffer, int32_t length) override {
        check(length > 0, "a receive of nothing");
        if (at == wire.size()) {
            return end;
        }
        size_t n = pieces[next++ % 4] + 1u;
        n = std::min(n, std::min(static_cast<size_t>(length), wire.size() - at));
        std::memcpy(buffer, wire.data() + at, n);
        at += n;
        return static_cast<int32_t>(n);
    }
    int32_t sendAll(const void*, int32_t length) override { return length; }

private:
    const std::string& wire;
    const uint8_t* pieces;
    int32_t end;
    size_t at = 0;
    size_t next = 0;
};

// What a reader must give for wire: the plaintext and the final code.
void reference(const std::string& wire, int32_t capacity, int32_t end, std::string& plain,
               int32_t& code) {
    size_t at = 0;
    int32_t withoutPlaintext = 0;
    for (;;) {
        if (wire.size() - at < static_cast<size_t>(kHeader) ||
            wire.size() - at < static_cast<size_t>(kHeader + recordLength(wire, at))) {
            // The rest is not a whole record: the reader asks for more.
            const bool fits = wire.size() - at < static_cast<size_t>(capacity);
            code = !fits                    ? kTlsProtocolError
                   : end == 0 || end == -14 ? kTlsClosedWithoutNotify
                                            : end;
            return;
        }
        const int32_t size = recordLength(wire, at);
        if (kHeader + size > capacity) {
            code = kTlsProtocolError;
            return;
        }
        const char kind = wire[at];
        if (kind == 'C') {
            code = 0;
            return;
        }
        if (kind != 'D' && kind != 'H') {
            code = kTlsProtocolError;
            return;
        }
        if (kind == 'D' && size > 0) {
            plain.append(wire, at + kHeader, static_cast<size_t>(size));
            withoutPlaintext = 0;
        } else if (++withoutPlaintext > kMaxStepsWithoutPlaintext) {
            code = kTlsProtocolError;
            return;
        }
        at += static_cast<size_t>(kHeader + size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const int32_t capacity = kHeader + input.takeByte() * 8 + 1;
    uint8_t pieces[4];
    uint8_t reads[4];
    for (uint8_t& piece : pieces) {
        piece = input.takeByte();
    }
    for (uint8_t& read : reads) {
        read = input.takeByte();
    }
    const int32_t end = kEnds[input.takeByte() % 3];
    const std::string wire = input.takeRest();

    KyTlsRecordReader reader;
    check(reader.reserve(capacity), "no buffer");
    PieceTransport transport(wire, pieces, end);
    ToyDecoder decoder;
    std::string got;
    int32_t code = 1;
    std::vector<char> piece(256);
    std::vector<char> peeked(256);
    for (size_t turn = 0;; ++turn) {
        const uint8_t read = reads[turn % 4];
        const int32_t length = (read & 0x7F) + 1;
        int32_t seen = 0;
        if (read & 0x80) {
            seen = reader.read(peeked.data(), length, false, transport, decoder);
        }
        const int32_t n = reader.read(piece.data(), length, true, transport, decoder);
        check(n <= length, "a read beyond its length");
        if (read & 0x80) {
            check(seen == n && std::memcmp(peeked.data(), piece.data(), n > 0 ? n : 0) == 0,
                  "a peek that differs from the read after it");
        }
        if (n <= 0) {
            code = n;
            break;
        }
        got.append(piece.data(), static_cast<size_t>(n));
    }
    std::string expected;
    int32_t expectedCode = 1;
    reference(wire, capacity, end, expected, expectedCode);
    check(got == expected, "the plaintext differs from the reference");
    check(code == expectedCode, "the end differs from the reference");
    return 0;
}
