/*
 * Drives the NTLM authenticator through its two message builders and reads the results back as raw
 * bytes. The helpers below build a message with a new authenticator, decode its Base64 text and
 * hand it to the tests, which look up fields through the security buffers at fixed header
 * positions. The challenge is itself built by the tests, so its flags and its eight server bytes
 * decide the string form and the responses. Layout, known answers, damaged or short challenges and
 * length limits are covered in turn.
 */
#include "auth/KyNTLMAuthenticator.h"

#include <string>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

const std::string kServerChallenge = unhex("0123456789abcdef");
// The two values differ in their lowest two bits. Bit 0 asks for Unicode strings and bit 1 for
// single-byte ones; the layout test shows that bit 0 wins when both are set, and that Unicode is
// also used when neither is.
constexpr uint32_t kUnicodeFlags = 0x00008205;
constexpr uint32_t kOemFlags = 0x00008206;

std::string negotiate(const char* domain, const char* workstation) {
    KyNTLMAuthenticator ntlm;
    // The old text must be gone afterwards: if the builder appended to out, the decoded message
    // would not start with its signature.
    KySimpleString out("stale");
    KySimpleString& result = ntlm.createNegotiateMessage(domain, workstation, out);
    EXPECT_EQ(&result, &out);
    return decode(out);
}

std::string authenticate(const KySimpleString& domain, const KySimpleString& workstation,
                         const KySimpleString& user, const KySimpleString& password,
                         const KySimpleString& challenge) {
    KyNTLMAuthenticator ntlm;
    KySimpleString out("stale");
    ntlm.createAuthenticateMessage(domain, workstation, user, password, challenge, out);
    return decode(out);
}

// Shorthand with the password and flags first and a fixed server challenge. A call whose second
// argument is text goes to the overload above, because text does not convert to a flags number.
std::string authenticate(const char* password, uint32_t flags, const char* domain = "Domain",
                         const char* user = "User", const char* workstation = "") {
    return authenticate(domain, workstation, user, password,
                        encode(challengeMessage(flags, kServerChallenge)));
}

// Puts a zero byte after each byte, which is UTF-16LE only for ASCII text: "Ws" becomes the four
// bytes W, 0, s, 0.
std::string wide(const std::string& narrow) {
    std::string out;
    for (char c : narrow) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

TEST(KyNTLMAuthenticator, NegotiateMessageLayout) {
    std::string m = negotiate("dom", "");
    // A header of 32 bytes plus the three of "DOM".
    ASSERT_EQ(m.size(), 35u);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(u32(m, 8), 1u);
    EXPECT_EQ(u32(m, 12), 0x0000B203u);
    EXPECT_EQ(securityBuffer(m, 16).length, 3u);
    EXPECT_EQ(securityBuffer(m, 16).maximum, 3u);
    EXPECT_EQ(securityBuffer(m, 16).offset, 32u);
    EXPECT_EQ(securityBuffer(m, 24).length, 0u);
    // An empty field still carries a valid offset, here the place where the strings begin.
    EXPECT_EQ(securityBuffer(m, 24).offset, 32u);
    EXPECT_EQ(m.substr(32), "DOM");

    // The workstation goes first; both are upper-cased, ASCII letters only.
    m = negotiate("d\xe9v", "ws-1");
    ASSERT_EQ(m.size(), 39u);
    EXPECT_EQ(field(m, 24), "WS-1");
    EXPECT_EQ(securityBuffer(m, 24).offset, 32u);
    EXPECT_EQ(field(m, 16), "D\xe9V");
    // The domain follows the four bytes of "WS-1", so it starts at 32 + 4 = 36, and the message
    // ends at 39.
    EXPECT_EQ(securityBuffer(m, 16).offset, 36u);

    EXPECT_EQ(negotiate("", "").size(), 32u);
}

TEST(KyNTLMAuthenticator, AuthenticateMessageLayoutInBothForms) {
    struct Case {
        uint32_t flags;
        bool wide;
    } cases[] = {
        {kUnicodeFlags, true}, {kOemFlags, false}, {0xABCD8206, false},
        {0x00018206, false},   {0x00008207, true}, {0, true},
    };
    for (const Case& c : cases) {
        std::string m = authenticate("Password", c.flags, "Domain", "user", "Ws");
        auto form = [&c](const std::string& s) { return c.wide ? wide(s) : s; };
        // Total size of the three strings, which shifts everything behind them: 12 + 8 + 4 = 24 in
        // the wide form, 6 + 4 + 2 = 12 in the single-byte form.
        const uint32_t s =
            uint32_t(form("Domain").size() + form("user").size() + form("Ws").size());
        // The order is a 64-byte header, domain, user, workstation, then two responses of 24 bytes
        // each. In the wide form the LM response starts at 88, the NT response at 112, and the
        // message ends at 136, where the empty last buffer points.
        ASSERT_EQ(m.size(), 112 + s) << c.flags;
        EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(u32(m, 8), 3u);
        EXPECT_EQ(u32(m, 60), 0x00008201u) << "flags are the same in both forms";
        EXPECT_EQ(securityBuffer(m, 28).offset, 64u);
        EXPECT_EQ(field(m, 28), form("Domain"));
        EXPECT_EQ(field(m, 36), form("user")) << "strings keep their case";
        EXPECT_EQ(field(m, 44), form("Ws"));
        EXPECT_EQ(securityBuffer(m, 12).offset, 64 + s);
        EXPECT_EQ(securityBuffer(m, 20).offset, 88 + s);
        EXPECT_EQ(securityBuffer(m, 12).maximum, 24u);
        EXPECT_EQ(securityBuffer(m, 20).maximum, 24u);
        EXPECT_EQ(securityBuffer(m, 52).length, 0u);
        EXPECT_EQ(securityBuffer(m, 52).offset, 112 + s);
        // The responses do not depend on the string form.
        EXPECT_EQ(hex(field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    }
}

TEST(KyNTLMAuthenticator, EmptyStringsGiveTheBareMessage) {
    std::string m = authenticate("", kUnicodeFlags, "", "", "");
    ASSERT_EQ(m.size(), 112u);
    // The three empty names all point at 64, the same place as the LM response that follows them.
    for (size_t at : {28, 36, 44}) {
        EXPECT_EQ(securityBuffer(m, at).length, 0u);
        EXPECT_EQ(securityBuffer(m, at).offset, 64u);
    }
    EXPECT_EQ(securityBuffer(m, 12).offset, 64u);
    EXPECT_EQ(securityBuffer(m, 20).offset, 88u);
    EXPECT_EQ(securityBuffer(m, 52).offset, 112u);
}

// MS-NLMP's NTLM version 1 example values.
TEST(KyNTLMAuthenticator, KnownAnswerResponses) {
    // These answers hold only for this password and kServerChallenge; changing either constant
    // invalidates both hex strings.
    std::string m = authenticate("Password", kUnicodeFlags);
    EXPECT_EQ(field(m, 28), wide("Domain"));
    EXPECT_EQ(field(m, 36), wide("User"));
    EXPECT_EQ(hex(field(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(hex(field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    // The LM hash upper-cases the password; the NT hash does not.
    std::string lower = authenticate("password", kUnicodeFlags);
    EXPECT_EQ(field(lower, 12), field(m, 12));
    EXPECT_NE(field(lower, 20), field(m, 20));
}

TEST(KyNTLMAuthenticator, LmUsesFourteenPasswordBytesNtUsesAll) {
    const std::string base = "Abcdefghijklmn";
    std::string m14 = authenticate(base.c_str(), kUnicodeFlags);
    std::string m15 = authenticate((base + "o").c_str(), kUnicodeFlags);
    std::string m16 = authenticate((base + "op").c_str(), kUnicodeFlags);
    // The base has exactly 14 characters, so "o" and "op" fall behind the part that LM reads. The
    // 13-byte password further down shows that the fourteenth byte still counts.
    EXPECT_EQ(field(m14, 12), field(m15, 12));
    EXPECT_EQ(field(m15, 12), field(m16, 12));
    EXPECT_NE(field(m14, 20), field(m15, 20));
    EXPECT_NE(field(m15, 20), field(m16, 20));
    std::string m13 = authenticate(base.substr(0, 13).c_str(), kUnicodeFlags);
    EXPECT_NE(field(m13, 12), field(m14, 12));
}

TEST(KyNTLMAuthenticator, ChallengeTextSkipsBytesOutsideTheAlphabet) {
    std::string text = encode(challengeMessage(kUnicodeFlags, kServerChallenge)).cStr();
    std::string broken;
    // Puts a space, CR and LF before every fifth character, starting with the first, so the noise
    // also falls inside groups of four.
    for (size_t i = 0; i < text.size(); ++i)
        broken += (i % 5 == 0 ? " \r\n" : "") + text.substr(i, 1);
    EXPECT_EQ(authenticate("Domain", "", "User", "Password", broken.c_str()),
              authenticate("Password", kUnicodeFlags));
}

TEST(KyNTLMAuthenticator, ChallengeShorterThan32BytesReadsAsZeroPadded) {
    // At 32 bytes the message ends right after the server challenge: flags lie at 20 to 23, the
    // challenge at 24 to 31. A cut at 21 therefore leaves one flags byte, 06, and reads as flags
    // 0x00000006.
    const std::string full = challengeMessage(kOemFlags, kServerChallenge, 32);
    const std::string zeroChallenge(8, '\0');
    for (size_t n = 0; n < 32; ++n) {
        // The missing bytes are read as 0: the same as the message padded to 32 bytes.
        std::string padded = full.substr(0, n) + std::string(32 - n, '\0');
        std::string shortMessage =
            authenticate("D", "", "U", "Password", encode(full.substr(0, n)));
        // Without this check, two refused messages would both be empty and compare as equal.
        ASSERT_FALSE(shortMessage.empty()) << n;
        EXPECT_EQ(shortMessage, authenticate("D", "", "U", "Password", encode(padded))) << n;
    }
    // No text at all: flags 0 ask for the Unicode form, the challenge is zero.
    std::string m = authenticate("D", "", "U", "Password", KySimpleString());
    EXPECT_EQ(field(m, 36), wide("U"));
    EXPECT_EQ(
        m, authenticate("D", "", "U", "Password", encode(challengeMessage(0, zeroChallenge, 32))));
}

// A length field holds 16 bits: a longer string makes no message rather than
// one whose length field wrapped.
TEST(KyNTLMAuthenticator, FieldLongerThan16BitsGivesAnEmptyToken) {
    KyNTLMAuthenticator ntlm;
    KySimpleString out("stale");
    // 65535 is the largest value of a 16-bit length field, so this string must pass and one byte
    // more must fail.
    const KySimpleString longest(std::string(65535, 'd').c_str());
    const KySimpleString tooLong(std::string(65536, 'd').c_str());
    const KySimpleString halfTooLong(std::string(32768, 'u').c_str());

    EXPECT_EQ(decode(ntlm.createNegotiateMessage(longest, "", out)).size(), 32u + 65535u);
    // out still holds the token of the call before, so an empty result also shows that a refusal
    // clears it.
    EXPECT_TRUE(ntlm.createNegotiateMessage(tooLong, "", out).isEmpty());
    EXPECT_TRUE(ntlm.createNegotiateMessage("", tooLong, out).isEmpty());

    const KySimpleString unicode = encode(challengeMessage(kUnicodeFlags, kServerChallenge));
    const KySimpleString oem = encode(challengeMessage(kOemFlags, kServerChallenge));
    // 32768 bytes double to 65536 in the Unicode form but fit as single bytes.
    EXPECT_TRUE(ntlm.createAuthenticateMessage("", "", halfTooLong, "p", unicode, out).isEmpty());
    EXPECT_TRUE(ntlm.createAuthenticateMessage(halfTooLong, "", "", "p", unicode, out).isEmpty());
    EXPECT_TRUE(ntlm.createAuthenticateMessage("", halfTooLong, "", "p", unicode, out).isEmpty());
    std::string m = decode(ntlm.createAuthenticateMessage("", "", halfTooLong, "p", oem, out));
    // 32768 sets the top bit of the field, so the length has to be treated as unsigned.
    EXPECT_EQ(securityBuffer(m, 36).length, 32768u);
    EXPECT_TRUE(ntlm.createAuthenticateMessage("", "", tooLong, "p", oem, out).isEmpty());
    // Three fields near the limit still give correct 32-bit offsets.
    m = decode(ntlm.createAuthenticateMessage(longest, longest, longest, "p", oem, out));
    // 112 + 196605 = 196717 bytes, so offsets pass 65535 although each length still fits in 16
    // bits.
    ASSERT_EQ(m.size(), 112u + 3 * 65535u);
    EXPECT_EQ(securityBuffer(m, 20).offset, 88u + 3 * 65535u);
    // The password is not part of the message: any length works.
    const KySimpleString hugePassword(std::string(200000, 'p').c_str());
    EXPECT_EQ(decode(ntlm.createAuthenticateMessage("", "", "", hugePassword, unicode, out)).size(),
              112u);
}

TEST(KyNTLMAuthenticator, AuthenticateOfTheBaseDoesNothing) {
    KyNTLMAuthenticator ntlm;
    KySimpleString out("kept");
    // Unlike the two builders, which replace or clear out, this call returns 0 and leaves it
    // alone.
    EXPECT_EQ(ntlm.authenticate("NTLM abc", "u", "p", "GET", "/", out), 0);
    EXPECT_EQ(out, "kept");
    EXPECT_STREQ(ntlm.getSchemeName(), "");
}
