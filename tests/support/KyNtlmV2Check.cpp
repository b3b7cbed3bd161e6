#include "KyNtlmV2Check.h"

#ifndef _WIN32

#include <vector>

#include "KyNtlmReference.h"
#include "crypto/KyBase64.h"

namespace kytest {

namespace {

std::string le16(size_t v) {
    return std::string{char(v), char(v >> 8)};
}

std::string le32(size_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string wide(const std::string& narrow) {
    std::string out;
    for (char c : narrow)
        out += std::string(1, c) + '\0';
    return out;
}

std::string avPair(int id, const std::string& value) {
    return le16(size_t(id)) + le16(value.size()) + value;
}

uint32_t readU32(const std::string& m, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(m[at + size_t(i)]);
    return v;
}

// The bytes a security buffer at 'at' names, or "<outside>".
std::string fieldOf(const std::string& m, size_t at) {
    const size_t length = uint8_t(m[at]) | size_t(uint8_t(m[at + 1])) << 8;
    const size_t offset = readU32(m, at + 4);
    if (offset > m.size() || length > m.size() - offset)
        return "<outside>";
    return m.substr(offset, length);
}

// The decoded tokens of every "header: NTLM token" line of requests, in order.
std::vector<std::string> tokens(const std::string& requests, const std::string& header) {
    std::vector<std::string> found;
    const std::string marker = "\r\n" + header + ": NTLM ";
    for (size_t at = requests.find(marker); at != std::string::npos;
         at = requests.find(marker, at + 1)) {
        const size_t start = at + marker.size();
        const std::string text = requests.substr(start, requests.find("\r\n", start) - start);
        std::string bytes(text.size(), '\0');
        const int32_t n = LW_HTTP::base64Decode(text.data(), reinterpret_cast<uint8_t*>(&bytes[0]),
                                                int32_t(text.size()));
        bytes.resize(size_t(n));
        found.push_back(bytes);
    }
    return found;
}

} // namespace

KyNtlmV2Server ntlmV2Server(uint64_t time) {
    KyNtlmV2Server server;
    server.serverChallenge = std::string("\x5e\x1f\x0a\x93\x27\xc4\x66\xd1", 8);
    server.time = time;
    std::string stamp;
    for (int i = 0; i < 8; ++i)
        stamp += char(time >> (8 * i));
    server.targetInfo =
        avPair(2, wide("DOMAIN")) + avPair(1, wide("SERVER")) + avPair(7, stamp) + avPair(0, "");
    return server;
}

std::string ntlmV2ChallengeMessage(const KyNtlmV2Server& server) {
    const std::string target = wide("DOMAIN");
    const size_t header = 48;
    std::string m = std::string("NTLMSSP\0", 8) + le32(2);
    m += le16(target.size()) + le16(target.size()) + le32(header);
    m += le32(0x00898205) + server.serverChallenge + std::string(8, '\0');
    m += le16(server.targetInfo.size()) + le16(server.targetInfo.size()) +
         le32(header + target.size());
    return m + target + server.targetInfo;
}

std::string checkNtlmV2Legs(const std::string& requests, const std::string& header,
                            const KyNtlmV2Server& server, const std::string& user,
                            const std::string& domain, const std::string& password) {
    const std::vector<std::string> legs = tokens(requests, header);
    if (legs.size() != 2)
        return "expected a type 1 and a type 3 token, found " + std::to_string(legs.size());
    const std::string& negotiate = legs[0];
    const std::string& answer = legs[1];
    if (negotiate.size() < 16 || readU32(negotiate, 8) != 1)
        return "the first token is no negotiate message";
    if ((readU32(negotiate, 12) & 0x00080000) == 0)
        return "the negotiate message does not ask for extended session security";
    if (answer.size() < 64 || readU32(answer, 8) != 3)
        return "the second token is no authenticate message";
    if (fieldOf(answer, 28) != wide(domain) || fieldOf(answer, 36) != wide(user))
        return "the authenticate message names another user or domain";
    if (fieldOf(answer, 12) != std::string(24, '\0'))
        return "the LM response is not zero although the server sent its time";
    const std::string nt = fieldOf(answer, 20);
    if (nt.size() != 48 + server.targetInfo.size())
        return "the NT response is " + std::to_string(nt.size()) + " bytes, not NTLMv2's";
    const std::string blob = nt.substr(16);
    std::string stamp;
    for (int i = 0; i < 8; ++i)
        stamp += char(server.time >> (8 * i));
    if (blob.substr(0, 8) != std::string("\x01\x01\0\0\0\0\0\0", 8) || blob.substr(8, 8) != stamp)
        return "the blob's header or time is not the server's";
    if (blob.substr(28, server.targetInfo.size()) != server.targetInfo)
        return "the blob does not carry the server's target information";
    std::string proof;
    std::string error;
    if (!ntlmV2ReferenceProof(user, password, domain, server.serverChallenge, blob, &proof, &error))
        return error;
    if (proof != nt.substr(0, 16))
        return "the NTProofStr is not what the password proves";
    return "";
}

} // namespace kytest

#endif
