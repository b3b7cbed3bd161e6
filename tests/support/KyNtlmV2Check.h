#ifndef KYHTTP_TESTS_SUPPORT_KYNTLMV2CHECK_H
#define KYHTTP_TESTS_SUPPORT_KYNTLMV2CHECK_H

#include <cstdint>
#include <string>

namespace kytest {

// What a scripted NTLMv2 server sends and what it checks in the answer.
struct KyNtlmV2Server {
    std::string serverChallenge;
    // The pairs it sends: domain, server, its time, the end pair.
    std::string targetInfo;
    uint64_t time = 0;
};

// A server with a fixed challenge, the pairs of domain "DOMAIN" and server
// "SERVER" and time.
KyNtlmV2Server ntlmV2Server(uint64_t time);

// The raw challenge message (type 2) of server, target name "DOMAIN": flags
// UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN, TARGET_TYPE_DOMAIN,
// EXTENDED_SESSIONSECURITY and TARGET_INFO.
std::string ntlmV2ChallengeMessage(const KyNtlmV2Server& server);

// Checks the requests a client sent on the NTLM connection (the type 1 and
// type 3 legs, as the scripted peer recorded them) as the server would: the
// type 1 asks for extended session security, the type 3 carries user and
// domain, a zero LM response, an NTLMv2 response over the server's pairs and
// time, and the NTProofStr that password proves (recomputed by
// python3-ntlm-auth). "" when all holds, otherwise what failed.
std::string checkNtlmV2Legs(const std::string& requests, const std::string& header,
                            const KyNtlmV2Server& server, const std::string& user,
                            const std::string& domain, const std::string& password);

} // namespace kytest

#endif
