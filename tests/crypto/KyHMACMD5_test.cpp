#include "crypto/KyHMACMD5.h"

#include <string>

#include <gtest/gtest.h>

using namespace LW_HTTP;

namespace {

std::string hex(const uint8_t* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* tag;
};

std::string counting(int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += char(from + i);
    return s;
}

// RFC 2202, section 2: keys shorter than, equal to and longer than the
// 64-byte block, and data of one and of two blocks.
const HmacCase kRfc2202[] = {
    {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
    {counting(1, 25), std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
    {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {std::string(80, '\xaa'),
     "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
};

} // namespace

TEST(KyHMACMD5, Rfc2202Vectors) {
    for (const HmacCase& c : kRfc2202) {
        uint8_t tag[16];
        hmacMd5(bytes(c.key), uint32_t(c.key.size()), bytes(c.data), uint32_t(c.data.size()), tag);
        EXPECT_EQ(hex(tag), c.tag) << "key of " << c.key.size() << " bytes, data " << c.data;
    }
}

TEST(KyHMACMD5, DataInPiecesGivesTheSameTag) {
    const HmacCase& c = kRfc2202[6];
    for (size_t split = 0; split <= c.data.size(); ++split) {
        HMAC_MD5_CTX context;
        HMACMD5Init(&context, bytes(c.key), uint32_t(c.key.size()));
        HMACMD5Update(&context, bytes(c.data), uint32_t(split));
        HMACMD5Update(&context, bytes(c.data) + split, uint32_t(c.data.size() - split));
        uint8_t tag[16];
        HMACMD5Final(tag, &context);
        EXPECT_EQ(hex(tag), c.tag) << "split at " << split;
    }
}

TEST(KyHMACMD5, EmptyKeyAndDataAndAKeyOfExactlyOneBlock) {
    uint8_t tag[16];
    hmacMd5(nullptr, 0, nullptr, 0, tag);
    EXPECT_EQ(hex(tag), "74e6f7298a9c2d168935f58c001bad88");
    const std::string block(64, 'k');
    hmacMd5(bytes(block), 64, bytes("abc"), 3, tag);
    EXPECT_EQ(hex(tag), "0be890bbca0302e362a6c689fc3debcb");
}
