/*
 * Pins down the behaviour of a byte string that is one pointer wide, from allocation and growth to
 * searching, comparing, moving and running out of memory. Operations given a length keep embedded
 * 0 bytes, while those taking zero-terminated text stop at the first one. Equality belongs to the
 * second group, so tests of binary content check lengths and raw bytes instead. Capacities and
 * block addresses are compared to show when a string reuses its block and when it needs a new one.
 */
#include "foundation/KySimpleString.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/KyNothrowFailure.h"
#include "support/KyTestStrings.h"

using LW_HTTP::KySimpleString;

namespace {

constexpr uint64_t npos = KySimpleString::npos;

// Passes the bytes by length; the tests choose n to land on a wanted side of the 255 byte limit.
KySimpleString repeated(char byte, uint64_t n) {
    std::string s(n, byte);
    return kytest::simpleBytes(s.data(), n);
}

} // namespace

TEST(KySimpleString, IsOnePointerWide) {
    // Length and capacity must therefore be reached through the pointer. A further data member in
    // the class would break this.
    EXPECT_EQ(sizeof(KySimpleString), sizeof(void*));
}

TEST(KySimpleString, DefaultStringIsEmptyButReadable) {
    KySimpleString s;
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_TRUE(s.isEmpty());
    // Even without a block there is readable empty text, so callers need no null check.
    ASSERT_NE(s.cStr(), nullptr);
    EXPECT_STREQ(s.cStr(), "");
    EXPECT_EQ(s.compare(""), 0);
    EXPECT_EQ(s.compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(s.compare("a"), -1);
    EXPECT_EQ(s.find('a', 0), npos);
    EXPECT_EQ(s.find("", 0), npos);
    // An empty needle is not found in an empty string, although rfind on "abc" answers 3 for it.
    EXPECT_EQ(s.rfind(""), npos);
    EXPECT_TRUE(s.substr(0).isEmpty());
    // The marker shows that copyTo writes nothing here, not even a terminator.
    char out = '#';
    EXPECT_EQ(s.copyTo(&out, 1, 0), 0u);
    EXPECT_EQ(out, '#');
    // A copy of an empty string owns no block either.
    KySimpleString copy(s);
    EXPECT_EQ(copy.capacity(), 0u);
    KySimpleString fromEmpty("");
    EXPECT_EQ(fromEmpty.capacity(), 0u);
}

TEST(KySimpleString, CapacityIs255UpTo255BytesThenExact) {
    // A single byte already gets the smallest block, 255. From 256 on, the capacity equals the
    // length.
    for (uint64_t n : {1, 2, 100, 254, 255})
        EXPECT_EQ(repeated('x', n).capacity(), 255u) << n;
    for (uint64_t n : {256, 257, 1000, 70000})
        EXPECT_EQ(repeated('x', n).capacity(), n) << n;
}

TEST(KySimpleString, BlocksNeverShrink) {
    KySimpleString s = repeated('x', 1000);
    // An unchanged address after the assignments below shows that the same block is reused.
    const char* block = s.cStr();
    s = "abc";
    EXPECT_EQ(s.capacity(), 1000u);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.cStr(), block);
    s = "";
    EXPECT_EQ(s.capacity(), 1000u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.cStr(), block);
    // The cast selects the zero-terminated overload. Null empties the string as "" does and keeps
    // the block.
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.capacity(), 1000u);
    const KySimpleString empty;
    s = empty;
    EXPECT_EQ(s.capacity(), 1000u);
    EXPECT_STREQ(s.cStr(), "");
}

TEST(KySimpleString, AppendGrowsInPlaceUpTo255ThenExactly) {
    KySimpleString small = repeated('a', 10);
    const char* block = small.cStr();
    small += 'b';
    EXPECT_EQ(small.cStr(), block);
    EXPECT_EQ(small.length(), 11u);

    // 255 bytes fill the smallest block, so one more needs a new one of exactly 256, and two
    // further bytes make 258. Beyond 255 there is no spare room.
    KySimpleString full = repeated('a', 255);
    full += 'b';
    EXPECT_EQ(full.capacity(), 256u);
    EXPECT_EQ(full.length(), 256u);
    EXPECT_EQ(full.charAt(255), 'b');
    // The terminator sits at index 256 with a capacity of 256, so capacity does not count it.
    EXPECT_EQ(full.cStr()[256], 0);
    full.append("cd");
    EXPECT_EQ(full.capacity(), 258u);
    EXPECT_STREQ(full.cStr() + 255, "bcd");
}

TEST(KySimpleString, AppendingAStringToItselfDoublesIt) {
    // 127 doubled is 254 and stays within 255, while 128 gives 256 and needs a new block. In that
    // case the source is the very block being replaced, so it must stay readable until its bytes
    // are copied.
    struct Case {
        uint64_t length;
        uint64_t capacityAfter;
    } cases[] = {{100, 255}, {127, 255}, {128, 256}, {200, 400}, {300, 600}};
    for (const Case& c : cases) {
        std::string expected;
        // Cycling through 26 letters makes a shifted or misplaced copy visible, which equal bytes
        // would hide.
        for (uint64_t i = 0; i < c.length; ++i)
            expected += char('a' + i % 26);
        KySimpleString s = kytest::simpleBytes(expected.data(), c.length);
        s += s;
        EXPECT_EQ(s.length(), 2 * c.length);
        EXPECT_EQ(s.capacity(), c.capacityAfter) << c.length;
        EXPECT_EQ(std::string(s.cStr(), s.length()), expected + expected) << c.length;
        EXPECT_EQ(s.cStr()[s.length()], 0);
    }
    // The zero-terminated form reading our own bytes, across a new block too.
    KySimpleString s = repeated('z', 200);
    s.append(s.cStr());
    EXPECT_EQ(s.length(), 400u);
    // The source is the last ten of our own 400 bytes, and growing to 410 replaces the block it
    // points into.
    s.appendBytes(10, s.cStr() + 390);
    EXPECT_EQ(s.length(), 410u);
    EXPECT_EQ(std::string(s.cStr(), s.length()), std::string(410, 'z'));
}

TEST(KySimpleString, ZeroTerminatedConstructorAndAssign) {
    // The second argument is an upper limit: 3 cuts "abcdef" to "abc", while 10 stops at the
    // terminator of "ab".
    EXPECT_EQ(KySimpleString("abcdef", 3), "abc");
    EXPECT_EQ(KySimpleString("ab", 10), "ab");
    EXPECT_EQ(KySimpleString("ab", 0).length(), 0u);
    EXPECT_EQ(KySimpleString(nullptr).length(), 0u);
    KySimpleString s("keep");
    // Appending null changes nothing, but assigning null empties the string.
    s.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(s, "keep");
    s.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.isEmpty());
    s.assign(s.cStr());
    EXPECT_TRUE(s.isEmpty());
    s = "abcdef";
    // Source and target overlap: three bytes from index 2 move down to index 0, so the copy must
    // tolerate overlap.
    s.assignBytes(3, s.cStr() + 2);
    EXPECT_EQ(s, "cde");
}

TEST(KySimpleString, ByteOperationsKeepEmbeddedZeros) {
    KySimpleString s = kytest::simpleBytes("a\0b", 3);
    EXPECT_EQ(s.length(), 3u);
    KySimpleString copy(s);
    EXPECT_EQ(copy.length(), 3u);
    KySimpleString assigned;
    assigned = s;
    EXPECT_EQ(assigned.length(), 3u);
    assigned += s;
    EXPECT_EQ(assigned.length(), 6u);
    assigned.appendBytes(2, "\0\0");
    EXPECT_EQ(assigned.length(), 8u);
    EXPECT_EQ(std::memcmp(assigned.cStr(), "a\0ba\0b\0\0", 8), 0);
    char out[8];
    EXPECT_EQ(assigned.copyTo(out, 8, 0), 8u);
    EXPECT_EQ(std::memcmp(out, "a\0ba\0b\0\0", 8), 0);
    KySimpleString sum = s + s;
    EXPECT_EQ(sum.length(), 6u);
    EXPECT_EQ(s.substr(1).length(), 2u);
    EXPECT_EQ(s.find('b', 0), 2u);
    // The zero-terminated operations stop at the first 0 byte.
    EXPECT_EQ(s, "a");
    // The strings differ only behind the 0 byte and still compare as equal, so == cannot prove
    // that binary contents match.
    EXPECT_EQ(s.compare(kytest::simpleBytes("a\0c", 3)), 0);
    KySimpleString viaText;
    viaText.append(s.cStr());
    EXPECT_EQ(viaText.length(), 1u);
    // The literal is read as zero-terminated text, so only its "a" is added.
    EXPECT_EQ(KySimpleString("x") + "a\0b", "xa");
}

TEST(KySimpleString, AssignBytesWithoutSourceSizesTheString) {
    KySimpleString s;
    // Without a source only the length and the terminator are set up for certain; the test makes
    // no claim about the bytes between.
    s.assignBytes(300, nullptr);
    EXPECT_EQ(s.length(), 300u);
    EXPECT_EQ(s.cStr()[300], 0);
    s.assignBytes(0, nullptr);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 300u);
    KySimpleString none;
    none.assignBytes(0, nullptr);
    EXPECT_EQ(none.capacity(), 0u);
}

TEST(KySimpleString, Substr) {
    KySimpleString s("abcdef");
    // A position at or past the end gives an empty string, and the count is cut to what is left.
    // In the last row pos + count could wrap around, so the count has to be measured against the
    // remaining length.
    struct Case {
        uint64_t pos;
        uint64_t count;
        const char* result;
    } cases[] = {
        {2, npos, "cdef"}, {2, 100, "cdef"},     {9, 2, ""},  {0, npos, "abcdef"},
        {6, npos, ""},     {0, 0, ""},           {5, 1, "f"}, {1, 3, "bcd"},
        {npos, npos, ""},  {3, npos - 1, "def"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.substr(c.pos, c.count), c.result) << c.pos << "," << c.count;
}

TEST(KySimpleString, FindAndRfind) {
    // A start beyond the end gives npos. An empty needle matches at the start position as long as
    // that lies inside the text: 1 gives 1, but 3 in "abc" gives npos. Searching "abcabc" from 2
    // skips the match at 1 and finds 4.
    struct FindCase {
        const char* text;
        const char* needle;
        uint64_t from;
        uint64_t result;
    } finds[] = {
        {"a::b", "::", 0, 1},     {"a::b", "::", 2, npos}, {"abc", "x", 5, npos},
        {"abc", "", 1, 1},        {"abc", "", 3, npos},    {"abcabc", "bc", 2, 4},
        {"abc", "abcd", 0, npos}, {"aab", "ab", 0, 1},
    };
    for (const FindCase& c : finds)
        EXPECT_EQ(KySimpleString(c.text).find(c.needle, c.from), c.result)
            << c.text << " / " << c.needle << " from " << c.from;
    EXPECT_EQ(KySimpleString("abc").find(static_cast<const char*>(nullptr), 0), npos);
    EXPECT_EQ(KySimpleString("abc").find('x', 5), npos);
    EXPECT_EQ(KySimpleString("abca").find('a', 1), 3u);
    // The terminator is not part of the content and cannot be found.
    EXPECT_EQ(KySimpleString("abc").find('\0', 0), npos);

    // pos is the highest index at which a match may begin, not where it must end: in "abab", 1
    // gives 0, while 2 gives 2 although that match runs on to index 3. A pos beyond the end
    // searches the whole text.
    struct RfindCase {
        const char* text;
        const char* needle;
        uint64_t pos;
        uint64_t result;
    } rfinds[] = {
        {"/x", "/", npos, 0},      {"/a/b?/c", "?", npos, 4},   {"/a/b?/c", "/", 4, 2},
        {"/a/b?/c", "/", npos, 5}, {"abc", "", 1, 1},           {"abc", "", npos, 3},
        {"abc", "abc", npos, 0},   {"abc", "abcd", npos, npos}, {"abab", "ab", 1, 0},
        {"abab", "ab", 2, 2},      {"abc", "x", npos, npos},    {"abc", "c", 1, npos},
    };
    for (const RfindCase& c : rfinds)
        EXPECT_EQ(KySimpleString(c.text).rfind(c.needle, c.pos), c.result)
            << c.text << " / " << c.needle << " pos " << c.pos;
    // Null acts as an empty needle here and matches at pos, whereas find answers npos for null.
    EXPECT_EQ(KySimpleString("abc").rfind(nullptr, 2), 2u);
}

TEST(KySimpleString, CompareIsUnsignedAndCaseSensitive) {
    // The results are exactly -1, 0 or 1. "\xe9" comes after "z" only if bytes are compared as
    // unsigned; as a signed char it would be negative.
    struct Case {
        const char* left;
        const char* right;
        int32_t result;
    } cases[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"ab", "abc", -1},
        {"abc", "ab", 1},   {"\xe9", "z", 1},  {"A", "a", -1},    {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KySimpleString(c.left).compare(c.right), c.result) << c.left << " " << c.right;
        EXPECT_EQ(KySimpleString(c.left).compare(KySimpleString(c.right)), c.result);
        EXPECT_EQ(KySimpleString(c.left) == c.right, c.result == 0);
        EXPECT_EQ(c.left != KySimpleString(c.right), c.result != 0);
    }
}

TEST(KySimpleString, CopyTo) {
    KySimpleString s("abcdef");
    char out[8];
    // The count is cut to the bytes behind the offset: 100 at offset 4 copies the two bytes "ef".
    // An offset at or past the end copies none.
    struct Case {
        uint64_t count;
        uint64_t offset;
        uint64_t copied;
        const char* bytes;
    } cases[] = {
        {3, 0, 3, "abc"}, {100, 4, 2, "ef"}, {3, 6, 0, ""}, {3, 7, 0, ""}, {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Refilled for each row, so the byte behind the copied ones still holds the marker unless
        // copyTo wrote too far.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(s.copyTo(out, c.count, c.offset), c.copied);
        EXPECT_EQ(std::memcmp(out, c.bytes, c.copied), 0);
        EXPECT_EQ(out[c.copied], '#') << "no terminator is written";
    }
    EXPECT_EQ(s.copyTo(nullptr, 3, 0), 0u);
}

TEST(KySimpleString, ConcatenationOperators) {
    KySimpleString a("ab");
    EXPECT_EQ(a + KySimpleString("cd"), "abcd");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ("cd" + a, "cdab");
    // The operators build a new string and leave their operands alone.
    EXPECT_EQ(a, "ab");
    EXPECT_EQ(KySimpleString() + KySimpleString(), "");
}

TEST(KySimpleString, MovedFromStringIsEmpty) {
    KySimpleString source("moved");
    // The cast does what std::move does and selects the move constructor.
    KySimpleString target(static_cast<KySimpleString&&>(source));
    EXPECT_EQ(target, "moved");
    // A capacity of 0 shows that the source has given up its block.
    EXPECT_EQ(source.capacity(), 0u);
    // A moved-from string can be assigned to again.
    source = static_cast<KySimpleString&&>(target);
    EXPECT_EQ(source, "moved");
    EXPECT_TRUE(target.isEmpty());
}

TEST(KySimpleString, RunningOutOfMemoryLeavesTheStringAsItWas) {
    // The block is full, so the append below needs the allocation that is refused.
    KySimpleString full = repeated('a', 255);
    {
        kytest::RefuseNthNothrowAllocation failure(1);
        full += 'b';
        EXPECT_TRUE(failure.triggered());
    }
    EXPECT_EQ(full.length(), 255u);
    EXPECT_EQ(full.capacity(), 255u);
    EXPECT_EQ(full.cStr()[255], 0);

    KySimpleString fresh;
    {
        kytest::RefuseNthNothrowAllocation failure(1);
        fresh = "text";
    }
    // A string without a block stays without one when its first allocation is refused.
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_EQ(fresh.capacity(), 0u);
}
