#include "http/KyHttpResponseHeader.h"

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyNothrowFailure.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTestStrings.h"

using LW_HTTP::KyHttpResponseHeader;
using LW_HTTP::KySimpleString;

namespace {

// One block and what the getters must return for it. valid and chunked are 1 or 0 because the
// getters return int32_t, and a block that does not parse is expected to give zeros and empty
// strings throughout.
struct BlockCase {
    const char* what;
    const char* block;
    int32_t valid;
    int32_t status;
    const char* version;
    const char* reason;
    uint64_t fields;
    int32_t contentLength;
    int32_t chunked;
};

const BlockCase kBlockCases[] = {
    {"plain 200", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 1, 200, "HTTP/1.1", "OK", 1, 5,
     0},
    {"reason with blanks", "HTTP/1.1 404 Not Found\r\n\r\n", 1, 404, "HTTP/1.1", "Not Found", 0, 0,
     0},
    {"interim 100", "HTTP/1.1 100 Continue\r\n\r\n", 1, 100, "HTTP/1.1", "Continue", 0, 0, 0},
    {"empty reason after blank", "HTTP/1.0 204 \r\n\r\n", 1, 204, "HTTP/1.0", "", 0, 0, 0},
    {"version and code only", "HTTP/1.1 200\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"no blank", "HTTP/1.1\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"empty block", "", 0, 0, "", "", 0, 0, 0},
    {"no CR LF", "HTTP/1.1 200 OK", 0, 0, "", "", 0, 0, 0},
    {"LF alone ends no line", "HTTP/1.1 200 OK\n\n", 0, 0, "", "", 0, 0, 0},
    {"second blank only after the line", "HTTP/1.1 200\r\nX: a b\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n", 1, 200, "HTTP/1.1", "OK",
     1, 10, 0},
    {"first of two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 9\r\n\r\n", 1,
     200, "HTTP/1.1", "OK", 2, 7, 0},
    {"line without colon ends the fields", "HTTP/1.1 200 OK\r\nFoo\r\nContent-Length: 3\r\n\r\n", 1,
     200, "HTTP/1.1", "OK", 0, 0, 0},
    {"colon only on a later line", "HTTP/1.1 200 OK\r\nFoo\r\nBar: 1\r\n\r\n", 1, 200, "HTTP/1.1",
     "OK", 0, 0, 0},
    {"continuation line is not folded",
     "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 4\r\n\r\n", 1, 200, "HTTP/1.1", "OK", 1, 0,
     0},
    {"indented line is a field of its own",
     "HTTP/1.1 200 OK\r\nX: a\r\n\tContent-Length: 4\r\n\r\n", 1, 200, "HTTP/1.1", "OK", 2, 4, 0},
    {"chunked in any case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", 1, 200,
     "HTTP/1.1", "OK", 1, 0, 1},
    {"chunked after another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     1, 200, "HTTP/1.1", "OK", 1, 0, 0},
    {"chunked with blanks around", "HTTP/1.1 200 OK\r\ntransfer-encoding: \t chunked \t\r\n\r\n", 1,
     200, "HTTP/1.1", "OK", 1, 0, 1},
    {"huge length saturates", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 1, 200,
     "HTTP/1.1", "OK", 1, INT32_MAX, 0},
    {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 1, 200, "HTTP/1.1", "OK",
     1, -5, 0},
    {"length without digits", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", 1, 200, "HTTP/1.1",
     "OK", 1, 0, 0},
    {"length with trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 1, 200,
     "HTTP/1.1", "OK", 1, 12, 0},
    {"last line without CR LF", "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 2", 1, 200, "HTTP/1.1",
     "OK", 1, 0, 0},
    {"status line alone", "HTTP/1.1 200 OK\r\n", 1, 200, "HTTP/1.1", "OK", 0, 0, 0},
    {"code is the three characters before the second blank", "HTTP/1.1 1234 Odd\r\n\r\n", 1, 234,
     "HTTP/1.1", "Odd", 0, 0, 0},
    {"two blanks in a row", "HTTP/1.1  200 OK\r\n\r\n", 1, 0, "HTTP/1.1", "200 OK", 0, 0, 0},
    {"StatusCodeBeforeThirdCharacterIsReadInBounds", " 2 x\r\n\r\n", 1, 2, "", "x", 0, 0, 0},
    {"empty version and code", "  x\r\n\r\n", 1, 0, "", "x", 0, 0, 0},
    // Blocks whose framing cannot be told are refused.
    {"major version of two digits", "HTTP/11.1 200 OK\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"major version with a leading zero", "HTTP/01.1 200 OK\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"minor version with a leading zero", "HTTP/1.01 200 OK\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"minor version of two digits", "HTTP/1.10 200 OK\r\nContent-Length: 2\r\n\r\n", 0, 0, "", "",
     0, 0, 0},
    {"another one-digit version", "HTTP/2.0 200 OK\r\n\r\n", 1, 200, "HTTP/2.0", "OK", 0, 0, 0},
    {"a version that is not HTTP/", "ICY/11.1 200 OK\r\n\r\n", 1, 200, "ICY/11.1", "OK", 0, 0, 0},
    {"line folded onto Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n 5\r\n\r\n", 0, 0,
     "", "", 0, 0, 0},
    {"tab-folded line onto Transfer-Encoding",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\tgzip\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"folded field line onto a lower-case length",
     "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n X: y\r\n\r\n", 0, 0, "", "", 0, 0, 0},
    {"folded onto a later framing line",
     "HTTP/1.1 200 OK\r\nA: 1\r\nTransfer-Encoding: chunked\r\n chunked\r\n\r\n", 0, 0, "", "", 0,
     0, 0},
    {"folded onto framing after the fields ended",
     "HTTP/1.1 200 OK\r\nFoo\r\nContent-Length: 4\r\n 5\r\n\r\n", 1, 200, "HTTP/1.1", "OK", 0, 0,
     0},
    {"framing line then the end", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 1, 200,
     "HTTP/1.1", "OK", 1, 4, 0},
};

} // namespace

TEST(KyHttpResponseHeader, TableOfBlocks) {
    for (const BlockCase& c : kBlockCases) {
        KyHttpResponseHeader header{KySimpleString(c.block)};
        EXPECT_EQ(header.isValid(), c.valid) << c.what;
        EXPECT_EQ(header.getStatusCode(), c.status) << c.what;
        EXPECT_EQ(header.getVersion(), c.version) << c.what;
        EXPECT_EQ(header.getReason(), c.reason) << c.what;
        EXPECT_EQ(header.getFieldCount(), c.fields) << c.what;
        EXPECT_EQ(header.getContentLength(), c.contentLength) << c.what;
        EXPECT_EQ(header.isChunked(), c.chunked) << c.what;
    }
}

// The line is split at its first colon, and blanks and tabs are trimmed on both sides of both
// parts: the first field becomes "X-Mixed-Case" and "a: b", with the second colon left in the
// value. Lookup ignores case, while getFieldName returns the name as it was sent.
TEST(KyHttpResponseHeader, FieldsAreTrimmedAndKeepTheirCase) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 200 OK\r\n"
                                               " \tX-Mixed-Case \t:  a: b  \t\r\n"
                                               "Location: http://h:8080/p?q\r\n"
                                               "ETag: \"abc\"\r\n"
                                               "Last-Modified: Tue, 01 Jan 2030 00:00:00 GMT\r\n"
                                               "Empty:\r\n"
                                               ": nameless\r\n"
                                               "\r\n")};
    // Six fields include "Empty:" and ": nameless": a line needs only a colon to count, not a name
    // or a value.
    ASSERT_EQ(header.getFieldCount(), 6u);
    EXPECT_EQ(header.getFieldName(0), "X-Mixed-Case");
    EXPECT_EQ(header.getFieldValue(0), "a: b");
    EXPECT_EQ(header.getHeader("x-mixed-case"), "a: b");
    EXPECT_EQ(header.getHeader("X-MIXED-CASE"), "a: b");
    EXPECT_EQ(header.getLocation(), "http://h:8080/p?q");
    EXPECT_EQ(header.getETag(), "\"abc\"");
    EXPECT_EQ(header.getLastModified(), "Tue, 01 Jan 2030 00:00:00 GMT");
    EXPECT_TRUE(header.getHeader("Empty").isEmpty());
    // A field with an empty name is stored like the others, so looking up the empty string finds
    // it.
    EXPECT_EQ(header.getHeader(""), "nameless");
    EXPECT_TRUE(header.getHeader("Missing").isEmpty());
    // The whole name has to match, so the beginning of a stored name finds nothing.
    EXPECT_TRUE(header.getHeader("X-Mixed").isEmpty());
    EXPECT_TRUE(header.getHeader(nullptr).isEmpty());
    // Index 6 is one past the last field and gives an empty string instead of a read outside the
    // list.
    EXPECT_TRUE(header.getFieldName(6).isEmpty());
}

// The cases fix where the number is read: after "bytes " in any case and at any place in the
// value, or at the start of the value when that word and its blank are missing. So "items 1-2
// bytes 3-4" gives 3 and "100-199/1000" gives 100, while "bytes=30-40" gives 0 because its first
// character is no digit. Blanks before the number are skipped, and a number too large for int32_t
// becomes INT32_MAX.
TEST(KyHttpResponseHeader, ContentRangeStart) {
    struct Case {
        const char* value;
        int32_t start;
    } cases[] = {
        {"bytes 100-199/1000", 100},
        {"BYTES 7-8/9", 7},
        {"bytes */1000", 0},
        {"100-199/1000", 100},
        {"bytes 42/50", 42},
        {"bytes  5 -9/10", 5},
        {"bytes 99999999999-1/2", INT32_MAX},
        {"bytes=30-40", 0},
        {"items 1-2 bytes 3-4", 3},
        {"bytes 12", 12},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::string block =
            std::string("HTTP/1.1 206 Partial\r\nContent-Range: ") + c.value + "\r\n\r\n";
        KyHttpResponseHeader header{kytest::simpleBytes(block)};
        EXPECT_EQ(header.getContentRangeStart(), c.start) << c.value;
    }
    // Without the field the start is 0, the same as for a range that has no number, so callers
    // cannot tell the two apart by this value.
    KyHttpResponseHeader none{KySimpleString("HTTP/1.1 200 OK\r\n\r\n")};
    EXPECT_EQ(none.getContentRangeStart(), 0);
}

// The scheme numbers are 1 for NTLM, 2 for Digest and 3 for Basic; Negotiate is filed under none
// of them. On a 401 only WWW-Authenticate is stored, which is why the Digest challenge in the
// proxy field appears on neither side.
TEST(KyHttpResponseHeader, ServerChallengesSortedByScheme) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 401 Unauthorized\r\n"
                                               "WWW-Authenticate: NTLM\r\n"
                                               "WWW-Authenticate: Basic realm=x\r\n"
                                               "WWW-Authenticate: Negotiate\r\n"
                                               "Proxy-Authenticate: Digest realm=p\r\n"
                                               "\r\n")};
    EXPECT_EQ(header.getWwwAuthenticate(1), "NTLM");
    EXPECT_TRUE(header.getWwwAuthenticate(2).isEmpty());
    EXPECT_EQ(header.getWwwAuthenticate(3), "Basic realm=x");
    for (int32_t scheme = 0; scheme <= 4; ++scheme)
        EXPECT_TRUE(header.getProxyAuthenticate(scheme).isEmpty()) << scheme;
    // Numbers outside 1 to 3 must give an empty string. INT32_MIN is among them because an index
    // computed as scheme - 1 before the range check would overflow there.
    for (int32_t outside : {0, 4, -1, INT32_MIN, INT32_MAX})
        EXPECT_TRUE(header.getWwwAuthenticate(outside).isEmpty()) << outside;
}

// A challenge is classed by how its value begins, without regard to case, and the scheme word need
// not end there: "Basicish" counts as Basic. A list is not split, so "Negotiate, NTLM" is filed
// nowhere although NTLM is in it. What is stored is the whole trimmed value in its own case.
TEST(KyHttpResponseHeader, ChallengeClassification) {
    struct Case {
        const char* field;
        int32_t scheme;
        const char* stored;
    } cases[] = {
        {"WWW-Authenticate: ntlm", 1, "ntlm"},
        {"www-authenticate: NTLM TlRMTVNTUAACAAAA", 1, "NTLM TlRMTVNTUAACAAAA"},
        {"WWW-AUTHENTICATE:   Digest realm=\"r\", nonce=\"n\"  ", 2,
         "Digest realm=\"r\", nonce=\"n\""},
        {"WWW-Authenticate: BASIC realm=\"x\"", 3, "BASIC realm=\"x\""},
        {"WWW-Authenticate: Basicish", 3, "Basicish"},
        {"WWW-Authenticate: Negotiate, NTLM", 0, ""},
        {"WWW-Authenticate: xBasic", 0, ""},
        {"WWW-Authenticate: realm=basic", 0, ""},
        {"WWW-Authenticate:", 0, ""},
        {"WWW-Authenticate-Extra: Basic", 0, ""},
    };
    for (const Case& c : cases) {
        std::string block = std::string("HTTP/1.1 401 No\r\n") + c.field + "\r\n\r\n";
        KyHttpResponseHeader header{kytest::simpleBytes(block)};
        for (int32_t scheme = 1; scheme <= 3; ++scheme) {
            // The slots of the other schemes must stay empty too. A scheme of 0 in the table never
            // equals the loop's 1 to 3, so such a case expects all three to be empty.
            EXPECT_EQ(header.getWwwAuthenticate(scheme), scheme == c.scheme ? c.stored : "")
                << c.field << " scheme " << scheme;
        }
    }
}

// A 407 mirrors the 401: only Proxy-Authenticate is stored and the server's challenge is ignored.
// Each scheme has one slot, so the second Basic overwrites the first, while the NTLM challenge
// between them keeps its own.
TEST(KyHttpResponseHeader, LastChallengeOfASchemeWins) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                               "Proxy-Authenticate: Basic realm=first\r\n"
                                               "Proxy-Authenticate: ntlm\r\n"
                                               "Proxy-Authenticate: Basic realm=second\r\n"
                                               "WWW-Authenticate: Basic realm=server\r\n"
                                               "\r\n")};
    EXPECT_EQ(header.getProxyAuthenticate(3), "Basic realm=second");
    EXPECT_EQ(header.getProxyAuthenticate(1), "ntlm");
    EXPECT_TRUE(header.getProxyAuthenticate(2).isEmpty());
    EXPECT_TRUE(header.getWwwAuthenticate(3).isEmpty());
}

TEST(KyHttpResponseHeader, OnlyStatus401And407StoreChallenges) {
    // "4010 Odd" looks like a 401 at its start, but its last three digits are read, which makes
    // the status 10.
    for (const char* status : {"200 OK", "403 Forbidden", "402 Pay", "4010 Odd", "100 Continue"}) {
        std::string block = std::string("HTTP/1.1 ") + status +
                            "\r\nWWW-Authenticate: Basic realm=x\r\n"
                            "Proxy-Authenticate: Basic realm=y\r\n\r\n";
        KyHttpResponseHeader header{kytest::simpleBytes(block)};
        EXPECT_TRUE(header.getWwwAuthenticate(3).isEmpty()) << status;
        EXPECT_TRUE(header.getProxyAuthenticate(3).isEmpty()) << status;
    }
}

// A block whose status line does not parse only marks the header as invalid; the stored fields and
// challenges are not emptied. Status, version, reason and lookup by name check validity and come
// back empty or 0, but getWwwAuthenticate and getFieldCount still show the earlier block. Code
// that uses those two must look at isValid() first.
TEST(KyHttpResponseHeader, FailedParseKeepsEarlierContentsButHidesThem) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 401 Unauthorized\r\n"
                                               "WWW-Authenticate: Digest realm=r\r\n"
                                               "Content-Length: 12\r\n\r\n")};
    ASSERT_EQ(header.isValid(), 1);
    // All four fail at the status line: two have no CR LF, and the other two have fewer than two
    // blanks before it.
    for (const char* broken : {"", "garbage", "HTTP/1.1 200\r\n", "HTTP/1.1\r\n"}) {
        header.parse(KySimpleString(broken));
        EXPECT_EQ(header.isValid(), 0) << broken;
        EXPECT_EQ(header.getStatusCode(), 0);
        EXPECT_TRUE(header.getVersion().isEmpty());
        EXPECT_TRUE(header.getReason().isEmpty());
        EXPECT_TRUE(header.getHeader("Content-Length").isEmpty());
        EXPECT_EQ(header.getContentLength(), 0);
        EXPECT_EQ(header.getWwwAuthenticate(2), "Digest realm=r") << broken;
        EXPECT_EQ(header.getFieldCount(), 2u);
    }
}

TEST(KyHttpResponseHeader, ParseReplacesFieldsAndChallenges) {
    KyHttpResponseHeader header{KySimpleString("")};
    EXPECT_EQ(header.isValid(), 0);
    header.parse(KySimpleString("HTTP/1.1 401 U\r\nWWW-Authenticate: Basic a\r\nA: 1\r\n\r\n"));
    EXPECT_EQ(header.getWwwAuthenticate(3), "Basic a");
    // A valid block that stores no challenges itself still clears those of the 401 before it;
    // otherwise an answered challenge would show up again on the 200.
    header.parse(KySimpleString("HTTP/1.1 200 OK\r\nB: 2\r\n\r\n"));
    EXPECT_EQ(header.isValid(), 1);
    EXPECT_TRUE(header.getWwwAuthenticate(3).isEmpty());
    ASSERT_EQ(header.getFieldCount(), 1u);
    EXPECT_EQ(header.getFieldName(0), "B");
    EXPECT_TRUE(header.getHeader("A").isEmpty());
    // A valid status line with broken fields still replaces the old ones.
    header.parse(KySimpleString("HTTP/1.1 200 OK\r\nbroken\r\n\r\n"));
    EXPECT_EQ(header.getFieldCount(), 0u);
}

TEST(KyHttpResponseHeader, EmbeddedZeroBytesStayInsideTheBlock) {
    // The length of 51 is given because the literal would otherwise end at its first zero byte: 18
    // bytes of status line, 12 and 19 for the two fields, and 2 for the blank line. Change the
    // text and this number must change with it.
    std::string block("HTTP/1.1 200 O\0K\r\nX-Bin: a\0b\r\nContent-Length: 8\r\n\r\n", 51);
    KyHttpResponseHeader header{kytest::simpleBytes(block)};
    ASSERT_EQ(header.isValid(), 1);
    // "O", the zero byte and "K" make three, so the reason is cut by position and not by string
    // functions that stop at zero.
    EXPECT_EQ(header.getReason().length(), 3u);
    EXPECT_EQ(header.getFieldValue(0).length(), 3u);
    EXPECT_EQ(header.getContentLength(), 8);
}

// The status line is 25 characters, so 27 bytes is the shortest prefix that holds its CR LF, and
// the header must be valid from there on and not before. A field line that is cut off before its
// CR LF is not counted.
TEST(KyHttpResponseHeader, EveryPrefixOfABlockParsesSafely) {
    const std::string block = "HTTP/1.1 401 Unauthorized\r\n"
                              "WWW-Authenticate: NTLM\r\n"
                              "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\"\r\n"
                              "Content-Range: bytes 1-2/3\r\n"
                              "Transfer-Encoding: chunked\r\n"
                              "\r\n";
    for (size_t n = 0; n <= block.size(); ++n) {
        KyHttpResponseHeader header{kytest::simpleBytes(block.substr(0, n))};
        // Parsing must never invent a status from a partial status line.
        EXPECT_EQ(header.isValid(), n >= 27 ? 1 : 0) << n;
        EXPECT_LE(header.getFieldCount(), 4u);
        // The results of these two calls are not compared; they run so that the value readers also
        // meet each cut block.
        header.getContentRangeStart();
        header.isChunked();
    }
}

TEST(KyHttpResponseHeader, RandomBlocksNeverBreakTheParser) {
    const char alphabet[] = {'H', ' ', ':', '\r', '\n', '\t',  '4',
                             '0', '1', '7', 'b',  '\0', '\xff'};
    // The fixed seed and the wrapping 32-bit arithmetic give the same 3000 blocks on each run, so
    // a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds begin with a valid 401 line, so the random bytes reach the field and
        // challenge code. Even rounds are random from the first byte and mostly exercise the
        // status line.
        std::string block = round % 2 ? "HTTP/1.1 401 x\r\n" : "";
        seed = seed * 1103515245u + 12345u;
        size_t length = (seed >> 16) % 80;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The high bits are used because the low bits of such a generator repeat after short
            // periods. The alphabet is a list of 13 characters without a terminator, so its zero
            // byte is one of the choices and sizeof gives their exact number.
            block += alphabet[(seed >> 16) % sizeof alphabet];
        }
        KyHttpResponseHeader header{kytest::simpleBytes(block)};
        // Name and value are cut from the same line, so together they can never be longer than the
        // block; a larger sum would mean a wrong position or length.
        for (uint64_t i = 0; i < header.getFieldCount(); ++i)
            EXPECT_LE(header.getFieldName(i).length() + header.getFieldValue(i).length(),
                      block.size());
        header.getContentLength();
        header.getContentRangeStart();
        header.getWwwAuthenticate(1);
    }
}

TEST(KyHttpResponseHeader, HostileBlockOfManyShortLines) {
    std::string block = "HTTP/1.1 200 OK\r\n";
    const size_t kTarget = 300 * 1024;
    size_t fields = 0;
    // The status line takes 17 bytes and each field 5, so passing 307,200 bytes takes 61,437
    // fields. The "Last" field added afterwards can only be found if none of the lists stopped
    // growing on the way.
    while (block.size() < kTarget) {
        block += "a:b\r\n";
        ++fields;
    }
    block += "Last: yes\r\n\r\n";
    KyHttpResponseHeader header{kytest::simpleBytes(block)};
    ASSERT_EQ(header.isValid(), 1);
    EXPECT_EQ(header.getFieldCount(), fields + 1);
    EXPECT_EQ(header.getHeader("last"), "yes");

    // The opposite shape: one line of 300 KB without a colon, which has to be searched to its end
    // and yields no field.
    std::string oneLongLine = "HTTP/1.1 200 OK\r\n" + std::string(kTarget, 'x') + "\r\n\r\n";
    KyHttpResponseHeader noColon{kytest::simpleBytes(oneLongLine)};
    EXPECT_EQ(noColon.getFieldCount(), 0u);
}

// The framing the connection reads: all Transfer-Encoding fields as one list
// of codings, all Content-Length values as one number.
TEST(KyHttpResponseHeader, TransferCodingAndDeclaredLengthReadEveryField) {
    using Coding = KyHttpResponseHeader::TransferCoding;
    using Length = KyHttpResponseHeader::DeclaredLength;
    // value counts only where length is valid; the other rows carry 0 there, which is not
    // compared.
    struct Case {
        const char* what;
        std::string fields;
        Coding coding;
        Length length;
        int64_t value;
    };
    // Identity and empty elements are passed over, and what remains must be exactly one "chunked";
    // a second one or any other coding is unsupported. Lengths must be plain digits and agree as
    // numbers, so 7 and 007 are one value but 7 and 8 are invalid. A lone -5 is reported as
    // negative, yet "-5, 5" is invalid. Unlike getContentLength, this reading is 64 bits wide, so
    // 3221225479 comes back whole.
    const Case cases[] = {
        {"no fields", "", Coding::none, Length::absent, 0},
        {"chunked", "Transfer-Encoding: chunked\r\n", Coding::chunked, Length::absent, 0},
        {"identity, then chunked in capitals", "Transfer-Encoding: identity, CHUNKED\r\n",
         Coding::chunked, Length::absent, 0},
        {"chunked, then identity", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
         Coding::chunked, Length::absent, 0},
        {"empty elements", "Transfer-Encoding: ,chunked, \r\n", Coding::chunked, Length::absent, 0},
        {"identity alone", "Transfer-Encoding: Identity\r\n", Coding::none, Length::absent, 0},
        {"an empty value", "Transfer-Encoding:\r\n", Coding::none, Length::absent, 0},
        {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n", Coding::unsupported,
         Length::absent, 0},
        {"gzip on an earlier line", "Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\n",
         Coding::unsupported, Length::absent, 0},
        {"gzip after chunked", "Transfer-Encoding: chunked, gzip\r\n", Coding::unsupported,
         Length::absent, 0},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         Coding::unsupported, Length::absent, 0},
        {"a word that starts like chunked", "Transfer-Encoding: chunkedx\r\n", Coding::unsupported,
         Length::absent, 0},
        {"a length", "Content-Length: 5\r\n", Coding::none, Length::valid, 5},
        {"a length of zero", "Content-Length: 000\r\n", Coding::none, Length::valid, 0},
        {"beyond 2^31", "Content-Length: 3221225479\r\n", Coding::none, Length::valid, 3221225479},
        {"beyond 2^63 saturates", "Content-Length: 99999999999999999999999\r\n", Coding::none,
         Length::valid, INT64_MAX},
        {"equal values in a list", "Content-Length: 7 ,\t7\r\n", Coding::none, Length::valid, 7},
        {"equal values on two lines", "Content-Length: 7\r\ncontent-length: 007\r\n", Coding::none,
         Length::valid, 7},
        {"values that differ", "Content-Length: 7, 8\r\n", Coding::none, Length::invalid, 0},
        {"values that differ on two lines", "Content-Length: 7\r\nContent-Length: 8\r\n",
         Coding::none, Length::invalid, 0},
        {"a negative value", "Content-Length: -5\r\n", Coding::none, Length::negative, 0},
        {"a negative and a positive value", "Content-Length: -5, 5\r\n", Coding::none,
         Length::invalid, 0},
        {"a plus sign", "Content-Length: +5\r\n", Coding::none, Length::invalid, 0},
        {"hex", "Content-Length: 0x10\r\n", Coding::none, Length::invalid, 0},
        {"letters after the digits", "Content-Length: 5abc\r\n", Coding::none, Length::invalid, 0},
        {"a minus sign alone", "Content-Length: -\r\n", Coding::none, Length::invalid, 0},
        {"an empty value", "Content-Length:  \r\n", Coding::none, Length::invalid, 0},
        {"an empty element", "Content-Length: 5,,5\r\n", Coding::none, Length::invalid, 0},
        {"a NUL after the digits", std::string("Content-Length: 5\0\r\n", 20), Coding::none,
         Length::invalid, 0},
        {"both kept apart", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", Coding::chunked,
         Length::valid, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KyHttpResponseHeader header{kytest::simpleBytes("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n")};
        EXPECT_EQ(c.coding, header.getTransferCoding());
        // -7 is a marker that no case expects as a length: it must still be there unless the
        // result is valid, which shows that the out parameter is otherwise left alone.
        int64_t length = -7;
        EXPECT_EQ(c.length, header.getDeclaredLength(length));
        EXPECT_EQ(c.length == Length::valid ? c.value : -7, length);
    }
    // Nothing is read from a block that is not valid.
    KyHttpResponseHeader invalid{KySimpleString("HTTP/1.1 200\r\nContent-Length: x\r\n\r\n")};
    // The status line has only one blank, so the block is invalid and the "x" is never judged: the
    // answer is absent, not invalid.
    int64_t length = -7;
    EXPECT_EQ(Length::absent, invalid.getDeclaredLength(length));
    EXPECT_EQ(Coding::none, invalid.getTransferCoding());
}

// Regression: every parse emptied the field lists, which keep their
// capacity, and the first field of the next block grew them by a quarter
// again; a few dozen interim answers of one field each made the lists need
// arrays of gigabytes, and once those could not be had the final answer's
// Content-Length was lost.
TEST(KyHttpResponseHeader, ParsingManyBlocksKeepsTheFieldListsSmall) {
    // The braces matter here: with round brackets this line would declare a function instead of a
    // header.
    KyHttpResponseHeader header{KySimpleString()};
    {
        // The limit covers the parses only and ends with this inner block. Growth by a quarter on
        // each parse would multiply a list by about 70,000 within 50 rounds, so 200 rounds would
        // run into 16 KB long before the loop ends.
        kytest::RefuseLargeNothrowAllocations refuse(16 * 1024);
        for (int i = 0; i < 200; ++i) {
            header.parse(KySimpleString("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"));
        }
        // Content-Length comes second, so the lists must take one field more than the interim
        // blocks needed, and a failed growth would lose just this value.
        header.parse(KySimpleString("HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 5\r\n\r\n"));
        EXPECT_EQ(0, refuse.refusals());
    }
    EXPECT_EQ(2u, header.getFieldCount());
    EXPECT_EQ(5, header.getContentLength());
}

TEST(KyHttpResponseHeader, RefusedBlockKeepsTheEarlierContentsHidden) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 401 Unauthorized\r\n"
                                               "WWW-Authenticate: Basic realm=r\r\n"
                                               "Content-Length: 12\r\n\r\n")};
    ASSERT_EQ(header.isValid(), 1);
    header.parse(KySimpleString("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\t4\r\nA: b\r\n\r\n"));
    EXPECT_EQ(header.isValid(), 0);
    EXPECT_TRUE(header.getHeader("Content-Length").isEmpty());
    EXPECT_EQ(header.getWwwAuthenticate(3), "Basic realm=r");
    EXPECT_EQ(header.getFieldCount(), 2u);
}

// On the wire: a refused block ends the fetch as an invalid response header.
TEST(KyHttpResponseHeader, RefusedBlocksEndTheFetchWith25) {
    const char* answers[] = {
        "HTTP/01.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
        "HTTP/1.01 200 OK\r\nContent-Length: 2\r\n\r\nhi",
        "HTTP/11.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n 5\r\n\r\nhi",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\tidentity\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=r\r\nContent-Length: 0\r\n 9\r\n\r\n",
    };
    for (const char* answer : answers) {
        kytest::KyScriptedPeer peer({kytest::KyPeerScript::answer(answer)});
        ASSERT_TRUE(peer.isListening());
        LW_HTTP::KyDownloaderConfig config;
        LW_HTTP::KyDownloader downloader(&config);
        char body[16] = {};
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a";
        EXPECT_EQ(downloader.fetch(KySimpleString(url.c_str()), body, sizeof body, 10), 25)
            << answer;
        EXPECT_TRUE(peer.finish());
        EXPECT_EQ(peer.acceptedCount(), 1u) << answer;
    }
}
