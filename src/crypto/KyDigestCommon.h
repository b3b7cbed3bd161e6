#ifndef KYHTTP_CRYPTO_KYDIGESTCOMMON_H
#define KYHTTP_CRYPTO_KYDIGESTCOMMON_H

#include <cstdint>
#include <cstring>

namespace LW_HTTP {
namespace digest_detail {

// The buffering, padding, block framing and output shared by MD4 and MD5
// (RFC 1320 and RFC 1321 use the same block size, length encoding, byte order
// and chaining). Context is MD4_CTX or MD5_CTX; Rounds runs the digest's own
// rounds over the four registers and the sixteen words of one block.

constexpr uint32_t kBlockBytes = 64;
// The padding ends a block with the 64-bit message length at this offset.
constexpr uint32_t kLengthOffset = 56;

inline uint32_t readLittleEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

inline void writeLittleEndian32(uint8_t* bytes, uint32_t value) {
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

inline uint32_t rotateLeft(uint32_t value, int bits) {
    return value << bits | value >> (32 - bits);
}

using Rounds = void (*)(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* words);

// Runs one 64-byte block through the rounds and adds the result into the chaining words.
template <Rounds rounds> void compress(uint32_t* state, const uint8_t* block) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = readLittleEndian32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    rounds(a, b, c, d, words);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

template <class Context> void initialise(Context* context) {
    std::memset(context, 0, sizeof *context);
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

template <class Context, Rounds rounds>
void update(Context* context, const uint8_t* input, uint32_t length) {
    if (length == 0)
        return;
    uint32_t used = (context->count[0] >> 3) % kBlockBytes;
    // The bit count is kept modulo 2^64 in two words, low word first.
    uint32_t addedBits = length << 3;
    context->count[0] += addedBits;
    if (context->count[0] < addedBits)
        ++context->count[1];
    context->count[1] += length >> 29;

    uint32_t taken = 0;
    if (used > 0) {
        uint32_t room = kBlockBytes - used;
        if (length < room) {
            std::memcpy(context->buffer + used, input, length);
            return;
        }
        std::memcpy(context->buffer + used, input, room);
        compress<rounds>(context->state, context->buffer);
        taken = room;
    }
    for (; length - taken >= kBlockBytes; taken += kBlockBytes)
        compress<rounds>(context->state, input + taken);
    if (length > taken)
        std::memcpy(context->buffer, input + taken, length - taken);
}

template <class Context, Rounds rounds> void finish(uint8_t digest[16], Context* context) {
    uint8_t lengthBytes[8];
    writeLittleEndian32(lengthBytes, context->count[0]);
    writeLittleEndian32(lengthBytes + 4, context->count[1]);
    uint32_t used = (context->count[0] >> 3) % kBlockBytes;
    uint32_t padding =
        used < kLengthOffset ? kLengthOffset - used : kBlockBytes + kLengthOffset - used;
    static constexpr uint8_t kPadding[kBlockBytes] = {0x80};
    update<Context, rounds>(context, kPadding, padding);
    update<Context, rounds>(context, lengthBytes, sizeof lengthBytes);
    for (int i = 0; i < 4; ++i)
        writeLittleEndian32(digest + 4 * i, context->state[i]);
    // The context may hold message bytes; nothing of it stays behind.
    std::memset(context, 0, sizeof *context);
}

} // namespace digest_detail
} // namespace LW_HTTP

#endif
