#ifndef KYHTTP_CRYPTO_KYHMACMD5_H
#define KYHTTP_CRYPTO_KYHMACMD5_H

#include <cstdint>

#include "crypto/KyMD5.h"

namespace LW_HTTP {

// The running state of one HMAC-MD5 (RFC 2104): the inner digest and the
// key block that the outer digest starts from.
struct HMAC_MD5_CTX {
    MD5_CTX inner;
    uint8_t outerKey[64];
};

// Starts a keyed digest; a key longer than the 64-byte block is replaced by
// its MD5 digest, as RFC 2104 says.
void HMACMD5Init(HMAC_MD5_CTX* context, const uint8_t* key, uint32_t keyLength);
// Adds length bytes of input; any number of calls, 0 bytes included.
void HMACMD5Update(HMAC_MD5_CTX* context, const uint8_t* input, uint32_t length);
// Writes the 16-byte tag and sets every byte of context to 0.
void HMACMD5Final(uint8_t digest[16], HMAC_MD5_CTX* context);

// The 16-byte tag of length bytes of input under key, in one call.
void hmacMd5(const uint8_t* key, uint32_t keyLength, const uint8_t* input, uint32_t length,
             uint8_t digest[16]);

} // namespace LW_HTTP

#endif
