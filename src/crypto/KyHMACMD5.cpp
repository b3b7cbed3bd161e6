#include "crypto/KyHMACMD5.h"

#include <cstring>

namespace LW_HTTP {

namespace {

constexpr uint32_t kBlockBytes = 64;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;

} // namespace

void HMACMD5Init(HMAC_MD5_CTX* context, const uint8_t* key, uint32_t keyLength) {
    uint8_t block[kBlockBytes] = {};
    if (keyLength > kBlockBytes) {
        MD5_CTX keyDigest;
        MD5Init(&keyDigest);
        MD5Update(&keyDigest, key, keyLength);
        MD5Final(block, &keyDigest);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t innerKey[kBlockBytes];
    for (uint32_t i = 0; i < kBlockBytes; ++i) {
        innerKey[i] = uint8_t(block[i] ^ kInnerPad);
        context->outerKey[i] = uint8_t(block[i] ^ kOuterPad);
    }
    MD5Init(&context->inner);
    MD5Update(&context->inner, innerKey, kBlockBytes);
    std::memset(block, 0, sizeof block);
    std::memset(innerKey, 0, sizeof innerKey);
}

void HMACMD5Update(HMAC_MD5_CTX* context, const uint8_t* input, uint32_t length) {
    MD5Update(&context->inner, input, length);
}

void HMACMD5Final(uint8_t digest[16], HMAC_MD5_CTX* context) {
    uint8_t innerDigest[16];
    MD5Final(innerDigest, &context->inner);
    MD5_CTX outer;
    MD5Init(&outer);
    MD5Update(&outer, context->outerKey, kBlockBytes);
    MD5Update(&outer, innerDigest, sizeof innerDigest);
    MD5Final(digest, &outer);
    std::memset(innerDigest, 0, sizeof innerDigest);
    std::memset(context, 0, sizeof *context);
}

void hmacMd5(const uint8_t* key, uint32_t keyLength, const uint8_t* input, uint32_t length,
             uint8_t digest[16]) {
    HMAC_MD5_CTX context;
    HMACMD5Init(&context, key, keyLength);
    HMACMD5Update(&context, input, length);
    HMACMD5Final(digest, &context);
}

} // namespace LW_HTTP
