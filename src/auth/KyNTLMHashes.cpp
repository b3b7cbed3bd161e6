#include "auth/KyNTLMHashes.h"

#include <cstring>

#include "crypto/KyHMACMD5.h"
#include "crypto/KyMD4.h"
#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

// Text bytes widened per call of the digest's update.
constexpr uint64_t kWidenPieceBytes = 64;
constexpr uint8_t kBlobVersion = 1;
constexpr uint64_t kBlobTimeOffset = 8;
constexpr uint64_t kBlobClientChallengeOffset = 16;
constexpr uint64_t kBlobTargetInfoOffset = 28;

// Feeds text to update with each byte widened to a 16-bit little-endian unit,
// upper-cased first when upper is set.
template <class Update> void feedWidened(const KySimpleString& text, bool upper, Update update) {
    uint8_t wide[2 * kWidenPieceBytes];
    for (uint64_t done = 0; done < text.length(); done += kWidenPieceBytes) {
        uint64_t piece = text.length() - done;
        if (piece > kWidenPieceBytes)
            piece = kWidenPieceBytes;
        for (uint64_t i = 0; i < piece; ++i) {
            const char byte = text.charAt(done + i);
            wide[2 * i] = uint8_t(upper ? toUpperChar(byte) : byte);
            wide[2 * i + 1] = 0;
        }
        update(wide, uint32_t(2 * piece));
    }
}

void putLittleEndian64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

} // namespace

void ntowfV1(const KySimpleString& password, uint8_t hash[kNtlmHashBytes]) {
    MD4_CTX context;
    MD4Init(&context);
    feedWidened(password, false,
                [&context](const uint8_t* bytes, uint32_t n) { MD4Update(&context, bytes, n); });
    MD4Final(hash, &context);
}

void ntowfV2(const KySimpleString& password, const KySimpleString& user,
             const KySimpleString& domain, uint8_t key[kNtlmHashBytes]) {
    uint8_t ntHash[kNtlmHashBytes];
    ntowfV1(password, ntHash);
    HMAC_MD5_CTX context;
    HMACMD5Init(&context, ntHash, kNtlmHashBytes);
    const auto update = [&context](const uint8_t* bytes, uint32_t n) {
        HMACMD5Update(&context, bytes, n);
    };
    feedWidened(user, true, update);
    feedWidened(domain, false, update);
    HMACMD5Final(key, &context);
    std::memset(ntHash, 0, sizeof ntHash);
}

void lmV2Response(const uint8_t key[kNtlmHashBytes], const uint8_t serverChallenge[8],
                  const uint8_t clientChallenge[8], uint8_t response[kLmV2ResponseBytes]) {
    HMAC_MD5_CTX context;
    HMACMD5Init(&context, key, kNtlmHashBytes);
    HMACMD5Update(&context, serverChallenge, kNtlmChallengeBytes);
    HMACMD5Update(&context, clientChallenge, kNtlmChallengeBytes);
    HMACMD5Final(response, &context);
    std::memcpy(response + kNtlmHashBytes, clientChallenge, kNtlmChallengeBytes);
}

void ntV2Response(const uint8_t key[kNtlmHashBytes], const uint8_t serverChallenge[8],
                  const uint8_t clientChallenge[8], uint64_t fileTime,
                  const KySimpleString& targetInfo, uint8_t* response) {
    uint8_t* blob = response + kNtlmHashBytes;
    const uint64_t blobBytes = ntV2ResponseBytes(targetInfo.length()) - kNtlmHashBytes;
    std::memset(blob, 0, blobBytes);
    blob[0] = kBlobVersion;
    blob[1] = kBlobVersion;
    putLittleEndian64(blob + kBlobTimeOffset, fileTime);
    std::memcpy(blob + kBlobClientChallengeOffset, clientChallenge, kNtlmChallengeBytes);
    if (!targetInfo.isEmpty())
        std::memcpy(blob + kBlobTargetInfoOffset, targetInfo.cStr(), targetInfo.length());

    HMAC_MD5_CTX context;
    HMACMD5Init(&context, key, kNtlmHashBytes);
    HMACMD5Update(&context, serverChallenge, kNtlmChallengeBytes);
    HMACMD5Update(&context, blob, uint32_t(blobBytes));
    HMACMD5Final(response, &context);
}

void sessionBaseKeyV2(const uint8_t key[kNtlmHashBytes], const uint8_t ntProof[kNtlmHashBytes],
                      uint8_t sessionKey[kNtlmHashBytes]) {
    hmacMd5(key, kNtlmHashBytes, ntProof, kNtlmHashBytes, sessionKey);
}

} // namespace LW_HTTP
