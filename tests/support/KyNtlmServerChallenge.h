#ifndef KYHTTP_TESTS_SUPPORT_KYNTLMSERVERCHALLENGE_H
#define KYHTTP_TESTS_SUPPORT_KYNTLMSERVERCHALLENGE_H

#include <cstddef>
#include <string>

namespace kytest {

namespace ntlm_challenge_detail {

inline std::string wide(const std::string& narrow) {
    std::string out;
    for (char c : narrow) {
        out += std::string(1, c) + '\0';
    }
    return out;
}

inline std::string le16(size_t v) {
    return std::string{char(v), char(v >> 8)};
}

inline std::string le32(size_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

} // namespace ntlm_challenge_detail

// The server challenge 0123456789abcdef that ntlmServerChallenge carries.
inline std::string ntlmServerChallengeBytes() {
    return std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
}

// The raw bytes of an NTLM challenge message (type 2) as a domain server
// sends it: target name "DOMAIN", target information with the domain and
// the server "SERVER", flags UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN,
// TARGET_TYPE_DOMAIN and TARGET_INFO (0x00818205). Providers that answer with
// NTLMv2 (Wine's, through Samba's ntlm_auth) refuse a challenge without them.
inline std::string ntlmServerChallenge() {
    using namespace ntlm_challenge_detail;
    const std::string target = wide("DOMAIN");
    const std::string info = le16(2) + le16(target.size()) + target + le16(1) +
                             le16(wide("SERVER").size()) + wide("SERVER") + le16(0) + le16(0);
    const size_t header = 48;
    std::string m = std::string("NTLMSSP\0", 8) + le32(2);
    m += le16(target.size()) + le16(target.size()) + le32(header);
    m += le32(0x00818205) + ntlmServerChallengeBytes() + std::string(8, '\0');
    m += le16(info.size()) + le16(info.size()) + le32(header + target.size());
    return m + target + info;
}

} // namespace kytest

#endif
