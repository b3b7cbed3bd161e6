#ifndef KYHTTP_AUTH_KYNTLMHASHES_H
#define KYHTTP_AUTH_KYNTLMHASHES_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// The one-way functions and responses of NTLM (MS-NLMP 3.3). Every text is
// taken byte by byte, each byte widened to one 16-bit unit of that value;
// upper case is ASCII only.

constexpr uint64_t kNtlmHashBytes = 16;
constexpr uint64_t kNtlmChallengeBytes = 8;
// LMv2: the 16-byte proof and the client challenge.
constexpr uint64_t kLmV2ResponseBytes = 24;
// The NTLMv2 response before the target information: the 16-byte NTProofStr,
// then version 1, 1, six zero bytes, the time, the client challenge and four
// zero bytes.
constexpr uint64_t kNtV2ResponseFixedBytes = 16 + 28;
// After the target information: four zero bytes.
constexpr uint64_t kNtV2ResponseTrailerBytes = 4;

// MD4 of the widened password (NTOWFv1).
void ntowfV1(const KySimpleString& password, uint8_t hash[kNtlmHashBytes]);

// HMAC-MD5 under NTOWFv1 of the widened upper-cased user followed by the
// widened domain (NTOWFv2, which is LMOWFv2 too).
void ntowfV2(const KySimpleString& password, const KySimpleString& user,
             const KySimpleString& domain, uint8_t key[kNtlmHashBytes]);

// The LMv2 response: HMAC-MD5 under key of the server challenge and the
// client challenge, followed by the client challenge.
void lmV2Response(const uint8_t key[kNtlmHashBytes], const uint8_t serverChallenge[8],
                  const uint8_t clientChallenge[8], uint8_t response[kLmV2ResponseBytes]);

// The length of the NTLMv2 response around targetInfoBytes of target information.
constexpr uint64_t ntV2ResponseBytes(uint64_t targetInfoBytes) {
    return kNtV2ResponseFixedBytes + targetInfoBytes + kNtV2ResponseTrailerBytes;
}

// Writes the NTLMv2 response, ntV2ResponseBytes(targetInfo.length()) bytes:
// the NTProofStr (HMAC-MD5 under key of the server challenge and the client
// blob) followed by the blob itself, which holds fileTime (little-endian),
// the client challenge and the target information as given.
void ntV2Response(const uint8_t key[kNtlmHashBytes], const uint8_t serverChallenge[8],
                  const uint8_t clientChallenge[8], uint64_t fileTime,
                  const KySimpleString& targetInfo, uint8_t* response);

// The session base key of NTLMv2: HMAC-MD5 under key of the NTProofStr.
void sessionBaseKeyV2(const uint8_t key[kNtlmHashBytes], const uint8_t ntProof[kNtlmHashBytes],
                      uint8_t sessionKey[kNtlmHashBytes]);

} // namespace LW_HTTP

#endif
