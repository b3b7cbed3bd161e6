#include "auth/KyNTLMChallenge.h"

#include <cstring>

#include "crypto/KyBase64.h"

namespace LW_HTTP {

namespace {

constexpr uint64_t kFlagsOffset = 20;
constexpr uint64_t kServerChallengeOffset = 24;
constexpr uint64_t kServerChallengeEnd = 32;
constexpr uint64_t kTargetInfoBufferOffset = 40;
constexpr uint64_t kTargetInfoBufferEnd = 48;
constexpr uint32_t kTargetInfoFlag = 0x00800000;
// The largest Base64 text the decoder's 32-bit length takes.
constexpr uint64_t kMaxBase64Length = 0x7FFFFFF0;

constexpr uint16_t kAvEnd = 0;
constexpr uint16_t kAvTimestamp = 7;
constexpr uint64_t kAvHeaderBytes = 4;
constexpr uint64_t kTimestampBytes = 8;

uint64_t readLittleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The decoded message in message; false when memory ran out.
bool decodeMessage(const KySimpleString& base64, KySimpleString& message) {
    if (base64.length() > kMaxBase64Length)
        return false;
    const uint64_t room = base64.length() * 3 / 4 + 3;
    message.assignBytes(room, nullptr);
    if (message.length() != room)
        return false;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&message.charAt(0));
    const int32_t n = base64Decode(base64.cStr(), bytes, int32_t(base64.length()));
    message.assignBytes(uint64_t(n), bytes);
    return message.length() == uint64_t(n);
}

// Looks for the server's time among the pairs. A pair that runs past the end
// ends the search: the pairs still travel as they came, for the server to judge.
void findTimestamp(KyNTLMChallenge& challenge) {
    const uint8_t* pairs = reinterpret_cast<const uint8_t*>(challenge.targetInfo.cStr());
    const uint64_t n = challenge.targetInfo.length();
    for (uint64_t at = 0; n - at >= kAvHeaderBytes;) {
        const uint64_t id = readLittleEndian(pairs + at, 2);
        const uint64_t length = readLittleEndian(pairs + at + 2, 2);
        if (id == kAvEnd || length > n - at - kAvHeaderBytes)
            return;
        if (id == kAvTimestamp && length == kTimestampBytes) {
            challenge.hasTimestamp = true;
            challenge.timestamp = readLittleEndian(pairs + at + kAvHeaderBytes, 8);
        }
        at += kAvHeaderBytes + length;
    }
}

} // namespace

int32_t readNtlmChallenge(const KySimpleString& base64, KyNTLMChallenge& challenge) {
    challenge = KyNTLMChallenge();
    KySimpleString message;
    if (!decodeMessage(base64, message) || message.length() < kServerChallengeEnd)
        return -1;
    const uint8_t* m = reinterpret_cast<const uint8_t*>(message.cStr());
    challenge.flags = uint32_t(readLittleEndian(m + kFlagsOffset, 4));
    std::memcpy(challenge.serverChallenge, m + kServerChallengeOffset, 8);
    if ((challenge.flags & kTargetInfoFlag) == 0)
        return 0;
    if (message.length() < kTargetInfoBufferEnd)
        return -1;
    const uint64_t length = readLittleEndian(m + kTargetInfoBufferOffset, 2);
    const uint64_t offset = readLittleEndian(m + kTargetInfoBufferOffset + 4, 4);
    if (offset > message.length() || length > message.length() - offset)
        return -1;
    if (length > 0) {
        challenge.targetInfo.assignBytes(length, m + offset);
        if (challenge.targetInfo.length() != length)
            return -1;
    }
    findTimestamp(challenge);
    return 0;
}

} // namespace LW_HTTP
