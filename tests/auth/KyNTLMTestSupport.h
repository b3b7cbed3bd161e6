#ifndef KYHTTP_TESTS_AUTH_KYNTLMTESTSUPPORT_H
#define KYHTTP_TESTS_AUTH_KYNTLMTESTSUPPORT_H

#include <cstdint>
#include <string>

#include "crypto/KyBase64.h"
#include "foundation/KySimpleString.h"

// Helpers of the NTLM tests: raw message bytes to and from Base64, and the
// fields of a security buffer.
namespace ntlm_test {

inline std::string decode(const LW_HTTP::KySimpleString& text) {
    std::string bytes(text.length(), '\0');
    int32_t n = LW_HTTP::base64Decode(text.cStr(), reinterpret_cast<uint8_t*>(&bytes[0]),
                                      int32_t(text.length()));
    bytes.resize(size_t(n));
    return bytes;
}

inline LW_HTTP::KySimpleString encode(const std::string& bytes) {
    return LW_HTTP::base64EncodeBytes(bytes.data(), bytes.size());
}

inline uint32_t u16(const std::string& m, size_t at) {
    return uint8_t(m[at]) | uint32_t(uint8_t(m[at + 1])) << 8;
}

inline uint32_t u32(const std::string& m, size_t at) {
    return u16(m, at) | u16(m, at + 2) << 16;
}

struct SecurityBuffer {
    uint32_t length;
    uint32_t maximum;
    uint32_t offset;
};

inline SecurityBuffer securityBuffer(const std::string& m, size_t at) {
    return {u16(m, at), u16(m, at + 2), u32(m, at + 4)};
}

// The bytes a security buffer points to; "" when it points outside the message.
inline std::string field(const std::string& m, size_t at) {
    SecurityBuffer b = securityBuffer(m, at);
    if (b.offset > m.size() || b.length > m.size() - b.offset)
        return "<outside>";
    return m.substr(b.offset, b.length);
}

inline std::string hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        text += kHex[uint8_t(c) >> 4];
        text += kHex[uint8_t(c) & 15];
    }
    return text;
}

inline std::string unhex(const std::string& text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(nibble(text[i]) << 4 | nibble(text[i + 1]));
    return bytes;
}

// A type 2 message: signature, type, empty target name, flags, server challenge,
// then zero bytes up to totalBytes.
inline std::string challengeMessage(uint32_t flags, const std::string& serverChallenge,
                                    size_t totalBytes = 48) {
    std::string m("NTLMSSP\0", 8);
    auto put32 = [&m](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m += char(v >> (8 * i));
    };
    put32(2);
    put32(0);
    put32(uint32_t(totalBytes));
    put32(flags);
    m += serverChallenge;
    if (m.size() < totalBytes)
        m.append(totalBytes - m.size(), '\0');
    return m;
}

} // namespace ntlm_test

#endif
