#ifndef KYHTTP_TESTS_SUPPORT_KYNTLMREFERENCE_H
#define KYHTTP_TESTS_SUPPORT_KYNTLMREFERENCE_H

#include <string>
#include <vector>

namespace kytest {

// One NTLM version 1 computation: an ASCII password and the server's 8-byte challenge.
struct KyNtlmV1Case {
    std::string password;
    std::string serverChallenge;
};

// The 24-byte LM and NT responses of one case.
struct KyNtlmV1Responses {
    std::string lm;
    std::string nt;
};

// The responses of every case, in order, computed by an independent
// implementation: Debian's python3-ntlm-auth, run by /usr/bin/python3 (POSIX
// build machines only). Returns false with *error set when the interpreter or
// the module is missing or fails; a missing one fails the caller's test.
bool ntlmV1ReferenceResponses(const std::vector<KyNtlmV1Case>& cases,
                              std::vector<KyNtlmV1Responses>* responses, std::string* error);

// One NTLMv2 answer: the credentials, the raw challenge message (type 2),
// and the 8-byte client challenge and 8-byte little-endian time it used.
struct KyNtlmV2Case {
    std::string user;
    std::string password;
    std::string domain;
    std::string challengeMessage;
    std::string clientChallenge;
    std::string timestamp;
};

// The LM and NT responses of one NTLMv2 answer.
struct KyNtlmV2Responses {
    std::string lm;
    std::string nt;
};

// The responses of every case, in order, from python3-ntlm-auth's whole
// client (NtlmContext with ntlm_compatibility=3), its client challenge and
// time made the case's. That client adds pairs of its own to a target
// information that carries the server's time, so only challenges without
// one compare byte for byte. Fails as ntlmV1ReferenceResponses does.
bool ntlmV2ReferenceResponses(const std::vector<KyNtlmV2Case>& cases,
                              std::vector<KyNtlmV2Responses>* responses, std::string* error);

// The NTProofStr that the password proves over serverChallenge and blob (an
// NTLMv2 response without its first 16 bytes): HMAC-MD5 under
// python3-ntlm-auth's NTOWFv2 of user, password and domain, by Python's hmac.
bool ntlmV2ReferenceProof(const std::string& user, const std::string& password,
                          const std::string& domain, const std::string& serverChallenge,
                          const std::string& blob, std::string* proof, std::string* error);

} // namespace kytest

#endif
