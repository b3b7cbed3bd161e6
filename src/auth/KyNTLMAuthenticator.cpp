#include "auth/KyNTLMAuthenticator.h"

#include <cstring>

#include "auth/KyNTLMChallenge.h"
#include "auth/KyNTLMHashes.h"
#include "crypto/KyBase64.h"
#include "crypto/KyDES.h"
#include "foundation/KyText.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

// Negotiate (type 1), 32-byte header, then W and D:
//
//   0 "NTLMSSP\0" | 8 type 1 | 12 flags | 16 domain buffer | 24 workstation buffer
//
// Authenticate (type 3), 64-byte header, then D, U, W, LM and NT responses:
//
//   0 "NTLMSSP\0" | 8 type 3 | 12 LM buffer | 20 NT buffer | 28 domain buffer
//   36 user buffer | 44 workstation buffer | 52 session key buffer | 60 flags
//
// A security buffer is length (16 bits), maximum length (16 bits, equal to the
// length), offset from the message start (32 bits), all little-endian.

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateType = 1;
constexpr uint32_t kAuthenticateType = 3;
// UNICODE, OEM, NTLM, OEM_DOMAIN_SUPPLIED, OEM_WORKSTATION_SUPPLIED, ALWAYS_SIGN.
constexpr uint32_t kNegotiateFlags = 0x0000B203;
// UNICODE, NTLM, ALWAYS_SIGN, whichever form the strings take.
constexpr uint32_t kAuthenticateFlags = 0x00008201;
// The low 16 bits of the challenge flags that ask for single-byte strings.
constexpr uint32_t kOemChallengeFlags = 0x8206;
constexpr uint64_t kNegotiateHeaderBytes = 32;
constexpr uint64_t kAuthenticateHeaderBytes = 64;
constexpr uint64_t kResponseBytes = 24;
// A security buffer states its length in 16 bits.
constexpr uint64_t kMaxFieldBytes = 0xFFFF;

constexpr uint64_t kChallengeFlagsOffset = 20;
constexpr uint64_t kServerChallengeOffset = 24;
// The challenge message bytes that are read: up to the end of the server challenge.
constexpr int32_t kChallengeBytesUsed = 32;
// Base64 digits that decode to at least kChallengeBytesUsed bytes.
constexpr int32_t kChallengeDigitsUsed = (kChallengeBytesUsed * 8 + 5) / 6;
constexpr int32_t kChallengeDecodedBytes = kChallengeDigitsUsed * 6 / 8;

constexpr int kHashBytes = 21;
constexpr int kLmPasswordBytes = 14;
// The LM hash encrypts this constant under each half of the password.
constexpr uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
// NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY, which an NTLMv2 client asks for.
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
// The target information of a challenge that sent none: the end pair alone.
constexpr uint8_t kEmptyTargetInfo[4] = {0, 0, 0, 0};

class MessageWriter {
public:
    explicit MessageWriter(uint8_t* data) : data_(data) {}
    void bytes(const void* source, uint64_t n) {
        if (n > 0)
            std::memcpy(data_ + at_, source, n);
        at_ += n;
    }
    void u16(uint64_t value) {
        data_[at_++] = uint8_t(value);
        data_[at_++] = uint8_t(value >> 8);
    }
    void u32(uint64_t value) {
        u16(value & 0xFFFF);
        u16(value >> 16 & 0xFFFF);
    }
    void securityBuffer(uint64_t length, uint64_t offset) {
        u16(length);
        u16(length);
        u32(offset);
    }
    void header(uint32_t type) {
        bytes(kSignature, sizeof kSignature);
        u32(type);
    }
    uint8_t* position() { return data_ + at_; }
    void skip(uint64_t n) { at_ += n; }

private:
    uint8_t* data_;
    uint64_t at_ = 0;
};

// A zeroed block of exactly n bytes in message, or null when memory ran out.
uint8_t* sizeMessage(KySimpleString& message, uint64_t n) {
    message.assignBytes(n, nullptr);
    if (message.length() != n)
        return nullptr;
    uint8_t* data = reinterpret_cast<uint8_t*>(&message.charAt(0));
    std::memset(data, 0, n);
    return data;
}

// The first kChallengeBytesUsed bytes of the decoded challenge, zero where the
// message is shorter. Decoding is a running process, so decoding the first
// digits alone gives the same bytes as decoding the whole text; the bytes
// after the server challenge are never needed.
void readChallengeStart(const KySimpleString& challenge, uint8_t start[kChallengeDecodedBytes]) {
    char digits[kChallengeDigitsUsed];
    int32_t count = 0;
    for (uint64_t i = 0; i < challenge.length() && count < kChallengeDigitsUsed; ++i) {
        if (base64DigitValue(uint8_t(challenge.charAt(i))) >= 0)
            digits[count++] = challenge.charAt(i);
    }
    std::memset(start, 0, kChallengeDecodedBytes);
    base64Decode(digits, start, count);
}

uint32_t readLittleEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// Spreads 56 key bits over 8 bytes, 7 in the upper bits of each, and sets parity.
void makeDesKey(const uint8_t* b, desKeySchedule* schedule) {
    uint8_t key[8] = {
        b[0],
        uint8_t(b[0] << 7 | b[1] >> 1),
        uint8_t(b[1] << 6 | b[2] >> 2),
        uint8_t(b[2] << 5 | b[3] >> 3),
        uint8_t(b[3] << 4 | b[4] >> 4),
        uint8_t(b[4] << 3 | b[5] >> 5),
        uint8_t(b[5] << 2 | b[6] >> 6),
        uint8_t(b[6] << 1),
    };
    desSetOddParity(key);
    desSetKey(key, schedule);
}

void desEncrypt(const uint8_t* keyBytes, const uint8_t* block, uint8_t* out) {
    desKeySchedule schedule;
    makeDesKey(keyBytes, &schedule);
    desEcbEncrypt(block, out, &schedule, 1);
}

// LM hash: the first 14 password bytes in upper case, zero-padded, each
// 7-byte half encrypting the fixed constant; bytes 16 to 20 stay 0.
void lmHash(const KySimpleString& password, uint8_t hash[kHashBytes]) {
    uint8_t upper[kLmPasswordBytes] = {};
    for (uint64_t i = 0; i < password.length() && i < uint64_t(kLmPasswordBytes); ++i)
        upper[i] = uint8_t(toUpperChar(password.charAt(i)));
    std::memset(hash, 0, kHashBytes);
    desEncrypt(upper, kLmMagic, hash);
    desEncrypt(upper + 7, kLmMagic, hash + 8);
}

// NT hash: MD4 of the whole password with each byte widened to a 16-bit
// unit; bytes 16 to 20 stay 0.
void ntHash(const KySimpleString& password, uint8_t hash[kHashBytes]) {
    std::memset(hash, 0, kHashBytes);
    ntowfV1(password, hash);
}

// The 24-byte response: the challenge encrypted under each 7-byte third of the hash.
void challengeResponse(const uint8_t hash[kHashBytes], const uint8_t* challenge, uint8_t* out) {
    for (int i = 0; i < 3; ++i)
        desEncrypt(hash + 7 * i, challenge, out + 8 * i);
}

class StringField {
public:
    StringField(const KySimpleString& text, bool wide)
        : text_(text), wide_(wide), length_(wide ? 2 * text.length() : text.length()) {}
    uint64_t length() const { return length_; }
    void write(MessageWriter& writer) const {
        if (wide_)
            widenToUtf16LE(writer.position(), text_);
        else
            std::memcpy(writer.position(), text_.cStr(), text_.length());
        writer.skip(length_);
    }

private:
    const KySimpleString& text_;
    bool wide_;
    uint64_t length_;
};

struct AuthenticateStrings {
    StringField domain;
    StringField user;
    StringField workstation;
};

struct AuthenticateLayout {
    uint64_t lmOffset = 0;
    uint64_t ntOffset = 0;
};

// The authenticate message with its strings in place and room for the two
// responses, zeroed, in message; null when a field is too long for its
// security buffer or memory ran out.
uint8_t* writeAuthenticate(KySimpleString& message, const AuthenticateStrings& s, uint64_t lmBytes,
                           uint64_t ntBytes, uint32_t flags, AuthenticateLayout& layout) {
    const StringField& d = s.domain;
    const StringField& u = s.user;
    const StringField& w = s.workstation;
    if (d.length() > kMaxFieldBytes || u.length() > kMaxFieldBytes || w.length() > kMaxFieldBytes)
        return nullptr;
    layout.lmOffset = kAuthenticateHeaderBytes + d.length() + u.length() + w.length();
    layout.ntOffset = layout.lmOffset + lmBytes;
    const uint64_t end = layout.ntOffset + ntBytes;
    uint8_t* data = sizeMessage(message, end);
    if (!data)
        return nullptr;
    MessageWriter writer(data);
    writer.header(kAuthenticateType);
    writer.securityBuffer(lmBytes, layout.lmOffset);
    writer.securityBuffer(ntBytes, layout.ntOffset);
    writer.securityBuffer(d.length(), kAuthenticateHeaderBytes);
    writer.securityBuffer(u.length(), kAuthenticateHeaderBytes + d.length());
    writer.securityBuffer(w.length(), kAuthenticateHeaderBytes + d.length() + u.length());
    writer.securityBuffer(0, end);
    writer.u32(flags);
    d.write(writer);
    u.write(writer);
    w.write(writer);
    return data;
}

} // namespace

int32_t KyNTLMAuthenticator::authenticate(const char*, const char*, const char*, const char*,
                                          const char*, KySimpleString&) {
    return 0;
}

KySimpleString& KyNTLMAuthenticator::createNegotiateMessage(KySimpleString domain,
                                                            KySimpleString workstation,
                                                            KySimpleString& out) {
    out = KySimpleString();
    const KySimpleString d = toUpper(domain);
    const KySimpleString w = toUpper(workstation);
    if (d.length() != domain.length() || w.length() != workstation.length() ||
        d.length() > kMaxFieldBytes || w.length() > kMaxFieldBytes)
        return out;
    KySimpleString message;
    uint8_t* data = sizeMessage(message, kNegotiateHeaderBytes + w.length() + d.length());
    if (!data)
        return out;
    MessageWriter writer(data);
    writer.header(kNegotiateType);
    writer.u32(ntlmV2 != 0 ? kNegotiateFlags | kExtendedSessionSecurity : kNegotiateFlags);
    writer.securityBuffer(d.length(), kNegotiateHeaderBytes + w.length());
    writer.securityBuffer(w.length(), kNegotiateHeaderBytes);
    writer.bytes(w.cStr(), w.length());
    writer.bytes(d.cStr(), d.length());
    out = base64EncodeBytes(data, message.length());
    return out;
}

KySimpleString&
KyNTLMAuthenticator::createAuthenticateMessage(KySimpleString domain, KySimpleString workstation,
                                               KySimpleString user, KySimpleString password,
                                               KySimpleString challenge, KySimpleString& out) {
    if (ntlmV2 != 0)
        return createAuthenticateMessageV2(domain, workstation, user, password, challenge, out);
    out = KySimpleString();
    uint8_t start[kChallengeDecodedBytes];
    readChallengeStart(challenge, start);
    const uint32_t flags = readLittleEndian32(start + kChallengeFlagsOffset);
    const uint8_t* serverChallenge = start + kServerChallengeOffset;

    const bool wide = (flags & 0xFFFF) != kOemChallengeFlags;
    const AuthenticateStrings strings{{domain, wide}, {user, wide}, {workstation, wide}};
    KySimpleString message;
    AuthenticateLayout layout;
    uint8_t* data = writeAuthenticate(message, strings, kResponseBytes, kResponseBytes,
                                      kAuthenticateFlags, layout);
    if (!data)
        return out;
    uint8_t hash[kHashBytes];
    lmHash(password, hash);
    challengeResponse(hash, serverChallenge, data + layout.lmOffset);
    ntHash(password, hash);
    challengeResponse(hash, serverChallenge, data + layout.ntOffset);
    std::memset(hash, 0, sizeof hash);
    out = base64EncodeBytes(data, message.length());
    return out;
}

KySimpleString& KyNTLMAuthenticator::createAuthenticateMessageV2(
    const KySimpleString& domain, const KySimpleString& workstation, const KySimpleString& user,
    const KySimpleString& password, const KySimpleString& challenge, KySimpleString& out) {
    out = KySimpleString();
    uint8_t clientChallenge[kNtlmChallengeBytes];
    const uint64_t now = platform::fileTimeNow();
    // A predictable client challenge would weaken the answer: none is better.
    if (!platform::randomBytes(clientChallenge, sizeof clientChallenge))
        return out;
    return createAuthenticateMessageV2(domain, workstation, user, password, challenge,
                                       clientChallenge, now, out);
}

KySimpleString& KyNTLMAuthenticator::createAuthenticateMessageV2(
    const KySimpleString& domain, const KySimpleString& workstation, const KySimpleString& user,
    const KySimpleString& password, const KySimpleString& challenge,
    const uint8_t clientChallenge[8], uint64_t fileTime, KySimpleString& out) {
    out = KySimpleString();
    KyNTLMChallenge parsed;
    if (readNtlmChallenge(challenge, parsed) != 0)
        return out;
    // An empty list still ends with its end pair, as the server expects to find.
    if (parsed.targetInfo.isEmpty())
        parsed.targetInfo.assignBytes(sizeof kEmptyTargetInfo, kEmptyTargetInfo);
    const uint64_t ntBytes = ntV2ResponseBytes(parsed.targetInfo.length());
    if (parsed.targetInfo.isEmpty() || ntBytes > kMaxFieldBytes)
        return out;

    const bool wide = (parsed.flags & 0xFFFF) != kOemChallengeFlags;
    const AuthenticateStrings strings{{domain, wide}, {user, wide}, {workstation, wide}};
    KySimpleString message;
    AuthenticateLayout layout;
    uint8_t* data = writeAuthenticate(message, strings, kLmV2ResponseBytes, ntBytes,
                                      kAuthenticateFlags | kExtendedSessionSecurity, layout);
    if (!data)
        return out;
    uint8_t key[kNtlmHashBytes];
    ntowfV2(password, user, domain, key);
    // With the server's time in the pairs the LMv2 response stays zero: the
    // NTLMv2 response carries the proof.
    if (!parsed.hasTimestamp)
        lmV2Response(key, parsed.serverChallenge, clientChallenge, data + layout.lmOffset);
    const uint64_t time = parsed.hasTimestamp ? parsed.timestamp : fileTime;
    ntV2Response(key, parsed.serverChallenge, clientChallenge, time, parsed.targetInfo,
                 data + layout.ntOffset);
    std::memset(key, 0, sizeof key);
    out = base64EncodeBytes(data, message.length());
    return out;
}

} // namespace LW_HTTP
