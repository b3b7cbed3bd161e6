#ifndef KYHTTP_AUTH_KYNTLMCHALLENGE_H
#define KYHTTP_AUTH_KYNTLMCHALLENGE_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// What an NTLMv2 answer takes from a challenge message (type 2):
//
//   0 "NTLMSSP\0" | 8 type 2 | 12 target name buffer | 20 flags
//   24 server challenge (8) | 32 reserved (8) | 40 target information buffer
//
// The target information is a list of attribute-value pairs: id (16 bits),
// length (16 bits), value; id 0 ends the list, id 7 holds the server's time
// as a FILETIME.
struct KyNTLMChallenge {
    uint32_t flags = 0;
    uint8_t serverChallenge[8] = {};
    // The pairs as the server sent them; empty when the message carries none.
    KySimpleString targetInfo;
    // Whether the pairs hold the server's time, and that time.
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
};

// Fills challenge from the Base64 challenge message (scheme word removed;
// bytes outside the alphabet are skipped). Every offset and length is checked
// against the decoded bytes; the signature and type are not looked at. The
// target information is read when the flags announce it (TARGET_INFO). 0 on
// success; -1 when the message ends before its server challenge does, when
// its target information lies outside it, or when memory runs out.
int32_t readNtlmChallenge(const KySimpleString& base64, KyNTLMChallenge& challenge);

} // namespace LW_HTTP

#endif
