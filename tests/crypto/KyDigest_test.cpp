/*
 * Checks MD4 and MD5 with one set of templates, since both have the same init, update and final
 * steps. DigestOps maps a context type to its functions; digestWhole and digestInPieces build on
 * it and return hex text. Known digests fix the results for one update, and the split runs are
 * then compared with the whole ones. The last two tests look inside the context, at its wiping by
 * the final step and at its bit counter.
 */
#include "crypto/KyMD4.h"
#include "crypto/KyMD5.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace LW_HTTP;

namespace {

// Left undefined on purpose of dispatch: a context type without a specialization fails to compile.
template <class Context> struct DigestOps;

template <> struct DigestOps<MD4_CTX> {
    static void init(MD4_CTX* c) { MD4Init(c); }
    static void update(MD4_CTX* c, const uint8_t* in, uint32_t n) { MD4Update(c, in, n); }
    static void final(uint8_t* out, MD4_CTX* c) { MD4Final(out, c); }
};

template <> struct DigestOps<MD5_CTX> {
    static void init(MD5_CTX* c) { MD5Init(c); }
    static void update(MD5_CTX* c, const uint8_t* in, uint32_t n) { MD5Update(c, in, n); }
    static void final(uint8_t* out, MD5_CTX* c) { MD5Final(out, c); }
};

std::string hex(const uint8_t* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The pointer borrows the string's storage, so the string must outlive the call that uses it.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

template <class Context> std::string digestWhole(const std::string& message) {
    Context context;
    DigestOps<Context>::init(&context);
    // Update takes a 32-bit length, so a message of 4 GiB or more would be cut short by the cast.
    DigestOps<Context>::update(&context, bytes(message), uint32_t(message.size()));
    uint8_t digest[16];
    DigestOps<Context>::final(digest, &context);
    return hex(digest);
}

// Feeds the message in pieces of random sizes, empty pieces included.
template <class Context> std::string digestInPieces(const std::string& message, unsigned seed) {
    std::mt19937 random(seed);
    Context context;
    DigestOps<Context>::init(&context);
    size_t at = 0;
    while (at < message.size()) {
        // Sizes run from 0 to 149, so a piece may be empty, stay inside a 64-byte block, or span
        // more than two of them. An empty piece doesn't move the position; the loop simply draws
        // again.
        size_t piece = random() % 150;
        // Cuts the last piece to what is left: with 55 bytes remaining, a draw of 120 becomes 55.
        if (piece > message.size() - at)
            piece = message.size() - at;
        DigestOps<Context>::update(&context, bytes(message) + at, uint32_t(piece));
        at += piece;
    }
    // A null pointer with length 0 must be accepted and must leave the digest unchanged.
    DigestOps<Context>::update(&context, nullptr, 0);
    uint8_t digest[16];
    DigestOps<Context>::final(digest, &context);
    return hex(digest);
}

// The digests are lower-case hex, as hex() writes them. The message is a std::string because some
// rows are built at start-up by digits.
struct Vector {
    std::string message;
    const char* md4;
    const char* md5;
};

// The first length bytes of "1234567890" repeated: the RFCs' last message,
// cut or extended.
std::string digits(size_t length) {
    std::string text;
    // Appends ten characters at a time and then trims: for 55 the text grows to 60 and is cut
    // back.
    while (text.size() < length)
        text += "1234567890";
    return text.substr(0, length);
}

// The test suites of RFC 1320 and RFC 1321, appendix A.5, then messages
// around the padding edge: 55 bytes leave room for the length in the last
// block, 56 and 120 do not (an off-by-one there spoils the NT hash of every
// 28-character password), 64 fills a whole block. Those values were
// computed independently: MD5 by python3's hashlib and by openssl dgst -md5
// (they agree), MD4 by openssl dgst -md4 -provider legacy.
const Vector kSuite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
    {digits(55), "f75ceb87e3be2cf77aca6d243716358d", "c9ccf168914a1bcfc3229f1948e67da0"},
    {digits(56), "5358cc01e39183943dd45986f64cfaa3", "49f193adce178490e34d1b3a4ec0064c"},
    {digits(57), "1a2168cb91b2ab764b34d70e7ac5698e", "23339de0ceca03763ff42d807768964d"},
    {digits(63), "f8263e413d7ea919a884e9aee176ad73", "c3eb67ece68488bb394241d4f6a54244"},
    {digits(64), "c30a2de7d6eb547b4ceb82d65e28c029", "eb6c4179c0a7c82cc2828c1e6338e165"},
    {digits(65), "2c97929b5131067935064f2dc2fd5e64", "823cc889fc7318dd33dde0654a80b70a"},
    {digits(119), "8073c8f78333fdd1f7496f73a6367483", "6261005311809757906e04c0d670492d"},
    {digits(120), "dc4eaeff152753d0aee8e13dece375e7", "1d453b96d48d5e0cec4a20a71fecaa81"},
    {digits(121), "bf5abad5d0fde81b56be7218b1f70ade", "0801d688cc107d4789ec8b9a4519f01f"},
};

// Inspects the raw bytes of the object, so padding within the struct would count too.
template <class Context> bool isAllZero(const Context& context) {
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&context);
    for (size_t i = 0; i < sizeof context; ++i) {
        if (raw[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(KyDigest, RfcTestSuites) {
    for (const Vector& v : kSuite) {
        EXPECT_EQ(digestWhole<MD4_CTX>(v.message), v.md4) << v.message;
        EXPECT_EQ(digestWhole<MD5_CTX>(v.message), v.md5) << v.message;
    }
}

TEST(KyDigest, PiecesGiveTheSameDigestAsOneUpdate) {
    // Lengths around the 56-byte padding edge and the 64-byte block size.
    std::string message;
    for (int i = 0; i < 1000; ++i)
        message += char(i * 7 + 3);
    for (size_t n : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(57), size_t(63),
                     size_t(64), size_t(65), size_t(119), size_t(120), size_t(128), size_t(1000)}) {
        std::string piece = message.substr(0, n);
        // Five seeds give different cuts of the same message. At 1000 bytes at least seven pieces
        // are needed, so state has to carry over between updates.
        for (unsigned seed = 1; seed <= 5; ++seed) {
            EXPECT_EQ(digestInPieces<MD4_CTX>(piece, seed), digestWhole<MD4_CTX>(piece)) << n;
            EXPECT_EQ(digestInPieces<MD5_CTX>(piece, seed), digestWhole<MD5_CTX>(piece)) << n;
        }
    }
    std::string million(1000000, 'a');
    // A fixed value is used as well, because comparing the two helpers alone would miss an error
    // common to both. The message is exactly 15625 blocks long.
    EXPECT_EQ(digestInPieces<MD5_CTX>(million, 9), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(digestWhole<MD5_CTX>(million), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(KyDigest, FinalLeavesTheContextAllZero) {
    MD4_CTX md4;
    MD4Init(&md4);
    // Fifteen bytes don't fill a block, so the text is still waiting in the context when the final
    // step begins. The wipe must remove it along with the hash state.
    MD4Update(&md4, bytes("secret password"), 15);
    uint8_t digest[16];
    MD4Final(digest, &md4);
    EXPECT_TRUE(isAllZero(md4));

    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, bytes("secret password"), 15);
    MD5Final(digest, &md5);
    EXPECT_TRUE(isAllZero(md5));
}

// count holds the message length in bits, low word first: 100 bytes make 800.
TEST(KyDigest, BitCountCarriesIntoTheHighWord) {
    MD5_CTX context;
    MD5Init(&context);
    std::string block(100, 'x');
    MD5Update(&context, bytes(block), 100);
    EXPECT_EQ(context.count[0], 800u);
    EXPECT_EQ(context.count[1], 0u);
    // 2^32 - 8 bits taken so far: one more byte carries into the high word.
    context.count[0] = 0xFFFFFFF8u;
    MD5Update(&context, bytes(block), 1);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);
    MD4_CTX md4;
    MD4Init(&md4);
    // The same carry with a remainder: 0xFFFFFFF0 plus 32 bits is 2^32 + 16, leaving 16 low and 1
    // high. The counter is set by hand, so this context is of no use for a digest.
    md4.count[0] = 0xFFFFFFF0u;
    MD4Update(&md4, bytes(block), 4);
    EXPECT_EQ(md4.count[0], 16u);
    EXPECT_EQ(md4.count[1], 1u);
}
