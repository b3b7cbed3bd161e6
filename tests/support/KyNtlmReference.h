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

} // namespace kytest

#endif
