/*
 * Checks how a URI reference is split into its parts, resolved against a base, cleared of dot
 * segments and written out again. Most cases are tables of texts: a helper splits base and
 * reference, resolves them and compares the text of the target. Absent and empty parts are kept
 * apart throughout, because "/a/b?" and "/a/b" must each come back as they were. The last test
 * repeats one resolution while refusing a different allocation on each pass.
 */
#include "http/KyURIReference.h"

#include <gtest/gtest.h>

#include <string>

#include "support/KyNothrowFailure.h"
#include "support/KyTestStrings.h"

using LW_HTTP::KySimpleString;
using LW_HTTP::KyURIReference;

namespace {

// The dot-segment test uses this pair as well, with reference as the path put in and target as the
// path expected.
struct Resolution {
    const char* reference;
    const char* target;
};

// reference resolved against base and written out again, fragment included.
std::string resolved(const char* base, const char* reference) {
    KyURIReference baseParts;
    KyURIReference referenceParts;
    KyURIReference target;
    // A function that returns a value cannot use the ASSERT macros, so a failed step is recorded
    // and the rest still runs.
    EXPECT_TRUE(baseParts.split(base));
    EXPECT_TRUE(referenceParts.split(reference));
    EXPECT_TRUE(KyURIReference::resolve(baseParts, referenceParts, target));
    return kytest::stdBytes(target.toText(true));
}

} // namespace

// The examples of RFC 3986, section 5.4, against its base.
TEST(KyURIReference, ResolvesTheExamplesOfTheStandard) {
    // A relative path replaces what follows the last "/" of the base path: "g" turns /b/c/d;p into
    // /b/c/g. The base's own query survives only when the reference has neither path nor query, as
    // with "" and "#s".
    const char* const base = "http://a/b/c/d;p?q";
    const Resolution normal[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
    };
    // Surplus ".." segments stop at the root, dots inside a name such as "..g" are ordinary
    // characters, and a query or fragment is left as it is. In "g;x=1/../y" the ".." removes the
    // whole segment "g;x=1", which leaves /b/c/y.
    const Resolution abnormal[] = {
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"}, // strict: a scheme makes the reference absolute
    };
    for (const Resolution* table : {normal, abnormal}) {
        // In the loop the tables are plain pointers without a length, so the count is taken from
        // the array that the pointer matches.
        const size_t count = table == normal ? std::size(normal) : std::size(abnormal);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(table[i].reference);
            EXPECT_EQ(table[i].target, resolved(base, table[i].reference));
        }
    }
}

TEST(KyURIReference, SplitsIntoFiveParts) {
    struct Case {
        const char* text;
        const char* scheme; // null: absent
        const char* authority;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Case cases[] = {
        {"http://srv:8080/d/p.cgi?x=1#top", "http", "srv:8080", "/d/p.cgi", "x=1", "top"},
        {"HTTP://srv", "HTTP", "srv", "", nullptr, nullptr},
        {"http://", "http", "", "", nullptr, nullptr},
        {"//srv/a", nullptr, "srv", "/a", nullptr, nullptr},
        {"/a/b?", nullptr, nullptr, "/a/b", "", nullptr},
        {"a:b:c", "a", nullptr, "b:c", nullptr, nullptr},
        // A colon after a "/" is no scheme's end.
        {"./a:b", nullptr, nullptr, "./a:b", nullptr, nullptr},
        {":x", nullptr, nullptr, ":x", nullptr, nullptr},
        {"?q#f?g", nullptr, nullptr, "", "q", "f?g"},
        {"", nullptr, nullptr, "", nullptr, nullptr},
    };
    // The marker keeps a missing part from comparing equal to one that is present and empty.
    auto part = [](bool present, const KySimpleString& text) {
        return present ? kytest::stdBytes(text) : std::string("(absent)");
    };
    auto expected = [](const char* text) { return text ? std::string(text) : "(absent)"; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KyURIReference parts;
        ASSERT_TRUE(parts.split(c.text));
        EXPECT_EQ(expected(c.scheme), part(parts.hasScheme, parts.scheme));
        EXPECT_EQ(expected(c.authority), part(parts.hasAuthority, parts.authority));
        EXPECT_EQ(c.path, kytest::stdBytes(parts.path));
        EXPECT_EQ(expected(c.query), part(parts.hasQuery, parts.query));
        EXPECT_EQ(expected(c.fragment), part(parts.hasFragment, parts.fragment));
        // Written out again, a split text is the text itself.
        EXPECT_EQ(c.text, kytest::stdBytes(parts.toText(true)));
    }
}

TEST(KyURIReference, TextWithoutItsFragmentAndAResolutionWithoutABase) {
    KyURIReference parts;
    ASSERT_TRUE(parts.split("http://srv/a?q#frag"));
    EXPECT_EQ("http://srv/a?q", kytest::stdBytes(parts.toText(false)));

    KyURIReference relativeBase;
    ASSERT_TRUE(relativeBase.split("/a/b"));
    KyURIReference target;
    // The reference has a scheme of its own, yet resolve still refuses a base that has none.
    EXPECT_FALSE(KyURIReference::resolve(relativeBase, parts, target));
}

// A base without a path (the server alone) merges with "/" in front.
TEST(KyURIReference, RelativePathAgainstABaseWithoutAPath) {
    EXPECT_EQ("http://srv/g", resolved("http://srv", "g"));
    // An empty reference path keeps the base's path, empty here, so no "/" appears before the
    // query.
    EXPECT_EQ("http://srv?y", resolved("http://srv", "?y"));
    EXPECT_EQ("http://srv/", resolved("http://srv", "./"));
}

TEST(KyURIReference, RemovesDotSegments) {
    // An empty segment counts as one: in "/a//../b" the ".." removes the empty segment and leaves
    // "/a/b". Leading dots without a "/" just vanish, so "../a/./b/.." becomes "a/".
    const Resolution cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/..", "/"},
        {"/.", "/"},
        {"..", ""},
        {"../a/./b/..", "a/"},
        {"//a/../b", "//b"},
        {"/a//../b", "/a/b"},
        {"", ""},
        {"/a/b/", "/a/b/"},
    };
    for (const Resolution& c : cases) {
        SCOPED_TRACE(c.reference);
        KySimpleString result;
        ASSERT_TRUE(KyURIReference::removeDotSegments(c.reference, result));
        EXPECT_EQ(c.target, kytest::stdBytes(result));
    }
}

// Whichever allocation fails, a resolution either fails or yields the whole
// target: never one with a piece missing.
TEST(KyURIReference, RunningOutOfMemoryNeverYieldsAPartialTarget) {
    const std::string expected = "http://srv:80/a/c/d.txt?x=1";
    // Both texts are built before the refusing scope, so their own allocations are not among those
    // refused.
    const KySimpleString baseText("http://srv:80/a/b/page.cgi?q");
    const KySimpleString referenceText("../c/./d.txt?x=1#f");
    bool refusedOne = false;
    // Each pass refuses a later allocation, until nth exceeds the number made and nothing is
    // refused; that pass must succeed and ends the loop.
    for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(nth);
        KyURIReference base;
        KyURIReference reference;
        KyURIReference target;
        KySimpleString text;
        bool complete = false;
        bool triggered = false;
        {
            kytest::RefuseNthNothrowAllocation refuse(nth);
            complete = base.split(baseText) && reference.split(referenceText) &&
                       KyURIReference::resolve(base, reference, target);
            if (complete) {
                text = target.toText(false);
            }
            triggered = refuse.triggered();
        }
        if (!triggered) {
            EXPECT_TRUE(complete);
            EXPECT_EQ(expected, kytest::stdBytes(text));
            break;
        }
        refusedOne = true;
        // An empty text after a completed resolution is accepted as a failure; a text with
        // anything in it must be whole.
        if (complete && !text.isEmpty()) {
            EXPECT_EQ(expected, kytest::stdBytes(text));
        }
    }
    // Without this check the test would pass even if the refusal never took effect.
    EXPECT_TRUE(refusedOne);
}
