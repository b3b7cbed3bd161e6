// Several URLs on one command line, as curl takes them: fetched in turn over
// one kept connection, each -o or -O pairing with the URL of its rank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::urlOf;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST_F(Kyfetch, SeveralUrlsGoOverOneConnectionIntoTheirOwnOutputs) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send(okAnswer("first"))
                             .expectHeaderBlock()
                             .send(okAnswer("second"))
                             .expectHeaderBlock()
                             .send(okAnswer("third"))
                             .silent()});
    ASSERT_TRUE(peer.isListening());
    const Outcome outcome = run({"-s", "-v", urlOf(peer, "/a.txt"), urlOf(peer, "/b.txt"), "-o",
                                 out("a"), "-o", out("b"), urlOf(peer, "/c.txt")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(kytest::readWhole(out("a")), "first");
    EXPECT_EQ(kytest::readWhole(out("b")), "second");
    EXPECT_EQ(outcome.out, "third");
    EXPECT_EQ(countOf(outcome.err, "* Re-using existing connection\n"), 2u);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.acceptedCount(), 1u);
}

TEST_F(Kyfetch, RemoteNamePairsWithItsUrl) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send(okAnswer("one"))
                             .expectHeaderBlock()
                             .send(okAnswer("two"))
                             .silent()});
    ASSERT_TRUE(peer.isListening());
    const Outcome outcome =
        run({"-s", "-O", "-o", out("second"), urlOf(peer, "/named.txt"), urlOf(peer, "/other.txt")},
            {}, work.file("out"));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(kytest::readWhole(out("named.txt")), "one");
    EXPECT_EQ(kytest::readWhole(out("second")), "two");
}

TEST_F(Kyfetch, TheExitStatusIsThatOfTheLastFailure) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"),
                         KyPeerScript::answer(okAnswer("fine"))});
    ASSERT_TRUE(peer.isListening());
    // A 404 (22), a refused connect (7), then a success: 7 stands.
    const Outcome outcome = run({"-s", urlOf(peer, "/missing.txt"), "http://127.0.0.1:9/closed.txt",
                                 urlOf(peer, "/fine.txt")});
    EXPECT_EQ(outcome.exitCode, 7) << outcome.err;
    EXPECT_EQ(outcome.out, "fine");
}
