// With setHoldBodyInSocket, the buffer form has the socket hold a body whole
// before it reads any of it, and then receives it straight into the destination. Such a body must land
// exactly as the gathered blocks would have given it, and one that never comes
// whole must leave the destination unwritten, wherever it stops.
#include "http/KyDownloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChunkedWire.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

using kytest::inChunks;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::patternBytes;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

constexpr char kUntouched = '\xEE';
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Linux keeps a peek offset on stream sockets (since 6.10), which holding
// needs; elsewhere every body goes through the blocks.
#if defined(__linux__)
constexpr int32_t kHeldHere = 1;
#else
constexpr int32_t kHeldHere = 0;
#endif

std::string lengthHeader(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string urlOf(const KyScriptedPeer& peer) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + "/f";
}

// Sends answer in the pieces that begin at each of cuts, pausing between them.
KyPeerScript inPieces(const std::string& answer, const std::vector<size_t>& cuts, int pause) {
    KyPeerScript script;
    script.expectHeaderBlock();
    size_t from = 0;
    for (size_t cut : cuts) {
        script.send(answer.substr(from, cut - from)).pause(pause);
        from = cut;
    }
    return script.send(answer.substr(from));
}

struct Outcome {
    int32_t result;
    std::string destination;
    KyFetchInfo info;
};

// The destination holds spare bytes past the size given, which must stay.
Outcome fetchInto(const KyPeerScript& script, size_t size, int32_t timeoutSeconds = 10,
                  size_t spare = 0) {
    KyScriptedPeer peer({script});
    KyDownloaderConfig config;
    config.setHoldBodyInSocket(1);
    KyDownloader downloader(&config);
    Outcome outcome;
    outcome.destination.assign(size + spare, kUntouched);
    outcome.result = downloader.fetch(urlOf(peer).c_str(), &outcome.destination[0],
                                      static_cast<int32_t>(size), timeoutSeconds, &outcome.info);
    return outcome;
}

} // namespace

TEST(KyHeldBody, LandsWholeStraightInTheDestination) {
    const std::string big = patternBytes(300 * 1024);
    const std::string small = patternBytes(1000);
    const std::string framed = "5;name=value\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n";
    struct Case {
        const char* name;
        KyPeerScript script;
        size_t size;
        std::string body; // what the destination must start with
    };
    const Case cases[] = {
        {"by length, one byte", KyPeerScript::answer(lengthHeader(1) + "x"), 16, "x"},
        {"by length, 300 KiB", KyPeerScript::answer(lengthHeader(big.size()) + big), big.size(),
         big},
        {"by length, in pieces with pauses",
         inPieces(lengthHeader(small.size()) + small, {100, 400, 700}, 50), small.size(), small},
        {"by length, longer than the destination",
         KyPeerScript::answer(lengthHeader(small.size()) + small), 100, small.substr(0, 100)},
        {"by length, bytes after the body stay unread",
         KyPeerScript()
             .expectHeaderBlock()
             .send(lengthHeader(small.size()) + small + "HTTP/1.1 200 OK\r\n")
             .silent(),
         small.size(), small},
        {"chunked, an extension and a trailer", KyPeerScript::answer(kChunkedHeader + framed), 16,
         "helloabc"},
        {"chunked, chunks of one byte", KyPeerScript::answer(kChunkedHeader + inChunks(small, 1)),
         small.size(), small},
        {"chunked, 300 KiB in chunks of 4 KiB",
         KyPeerScript::answer(kChunkedHeader + inChunks(big, 4096)), big.size(), big},
        {"chunked, pieces cut inside a size line and a line end",
         inPieces(kChunkedHeader + framed, {kChunkedHeader.size() + 2, kChunkedHeader.size() + 20},
                  50),
         16, "helloabc"},
        {"chunked, longer than the destination",
         KyPeerScript::answer(kChunkedHeader + inChunks(small, 64)), 100, small.substr(0, 100)},
        {"chunked, a short body in a destination larger than the socket holds",
         KyPeerScript::answer(kChunkedHeader + inChunks(small, 100)), 40 * 1024 * 1024, small},
        {"chunked, bytes after the last chunk",
         KyPeerScript()
             .expectHeaderBlock()
             .send(kChunkedHeader + inChunks(small, 100) + "HTTP/1.1 200 OK\r\n")
             .silent(),
         small.size(), small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = fetchInto(c.script, c.size, 10, 8);
        EXPECT_EQ(0, got.result);
        EXPECT_EQ(kHeldHere, got.info.bodyHeldBySocket);
        EXPECT_EQ(static_cast<int64_t>(c.body.size()), got.info.bytesCopied);
        // The bytes past the body's place are not written.
        EXPECT_TRUE(got.destination == c.body + std::string(got.destination.size() - c.body.size(),
                                                            kUntouched));
    }
}

TEST(KyHeldBody, ABodyThatEndsShortAnywhereLeavesTheDestinationUnwritten) {
    const std::string byLength = lengthHeader(40) + patternBytes(40);
    const std::string chunked =
        kChunkedHeader + "5;x=y\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n";
    for (const std::string& answer : {byLength, chunked}) {
        const size_t bodyStart = answer.find("\r\n\r\n") + 4;
        for (size_t cut = bodyStart; cut < answer.size(); ++cut) {
            for (bool reset : {false, true}) {
                SCOPED_TRACE(testing::Message() << answer.substr(0, 40) << " cut after "
                                                << cut - bodyStart << (reset ? ", reset" : ""));
                KyPeerScript script;
                script.expectHeaderBlock().send(answer.substr(0, cut));
                if (reset) {
                    script.pause(20).reset();
                }
                const Outcome got = fetchInto(script, 64);
                EXPECT_EQ(7, got.result);
                EXPECT_TRUE(std::string(64, kUntouched) == got.destination);
                EXPECT_EQ(0, got.info.bytesCopied);
                EXPECT_EQ(0, got.info.bodyHeldBySocket);
            }
        }
    }
}

// The wait for the rest is a receive's wait: each pause is bounded by the
// time-out alone, not the whole body by it. (A time-out counts whole clock
// seconds from the second a wait began, so one of 2 s waits at least 1 s.)
TEST(KyHeldBody, TheTimeOutBoundsEachWaitForTheRest) {
    const std::string body = patternBytes(3000);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "by length");
        const std::string answer =
            chunked ? kChunkedHeader + inChunks(body, 500) : lengthHeader(body.size()) + body;
        const size_t start = answer.size() - body.size();
        // Three pauses of 0.7 s, longer than the time-out of 2 s in all.
        const Outcome slow =
            fetchInto(inPieces(answer, {start + 700, start + 1400, start + 2100}, 700),
                      body.size(), 2);
        EXPECT_EQ(0, slow.result);
        EXPECT_TRUE(body == slow.destination);

        const auto began = std::chrono::steady_clock::now();
        const Outcome silent = fetchInto(
            KyPeerScript().expectHeaderBlock().send(answer.substr(0, start + 1000)).silent(),
            body.size(), 2);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(13, silent.result);
        EXPECT_TRUE(std::string(body.size(), kUntouched) == silent.destination);
        // Never early. The 13 shows the time-out ended it: the peer stays
        // silent until the test ends.
        EXPECT_GE(elapsed, 0.9);
    }
}

// More than the socket will hold whole: the first part goes to the blocks,
// and the socket holds the rest once it fits (8 MiB of a largest receive
// buffer of 32 MiB). A cut in that rest still leaves the destination
// unwritten.
TEST(KyHeldBody, ABodyBeyondWhatTheSocketHoldsHasItsRestHeld) {
    const std::string body = patternBytes(48 * 1024 * 1024);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "by length");
        const std::string answer = chunked ? kChunkedHeader + inChunks(body, 64 * 1024)
                                           : lengthHeader(body.size()) + body;
        const Outcome whole = fetchInto(KyPeerScript::answer(answer), body.size());
        EXPECT_EQ(0, whole.result);
        EXPECT_TRUE(whole.destination == body);
        EXPECT_EQ(kHeldHere, whole.info.bodyHeldBySocket);

        const Outcome cut = fetchInto(
            KyPeerScript().expectHeaderBlock().send(answer.substr(0, answer.size() - 100)),
            body.size());
        EXPECT_EQ(7, cut.result);
        EXPECT_TRUE(cut.destination == std::string(body.size(), kUntouched));
        EXPECT_EQ(0, cut.info.bytesCopied);
    }
}

// On a kept connection the next answer must still be on the socket, whole,
// after a body that was held.
TEST(KyHeldBody, TheNextAnswerOnAKeptConnectionStaysForItsFetch) {
    const std::string first = patternBytes(5000);
    const std::string second = patternBytes(7000).substr(1000);
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send(kChunkedHeader + inChunks(first, 1000))
                             .expectHeaderBlock()
                             .send(lengthHeader(second.size()) + second)
                             .silent()});
    KyDownloaderConfig config;
    config.setReuseConnections(1);
    config.setHoldBodyInSocket(1);
    KyDownloader downloader(&config);
    for (const std::string& body : {first, second}) {
        std::string destination(body.size(), kUntouched);
        KyFetchInfo info;
        ASSERT_EQ(0, downloader.fetch(urlOf(peer).c_str(), &destination[0],
                                      static_cast<int32_t>(body.size()), 10, &info));
        EXPECT_TRUE(destination == body);
        EXPECT_EQ(kHeldHere, info.bodyHeldBySocket);
    }
    EXPECT_EQ(1u, peer.acceptedCount());
}

// Off unless asked: the body is gathered, so running out of memory for it
// still ends the fetch as it always has.
TEST(KyHeldBody, OffByDefault) {
    KyScriptedPeer peer({KyPeerScript::answer(lengthHeader(5) + "hello")});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    std::string destination(5, kUntouched);
    KyFetchInfo info;
    EXPECT_EQ(0, downloader.fetch(urlOf(peer).c_str(), &destination[0], 5, 10, &info));
    EXPECT_EQ("hello", destination);
    EXPECT_EQ(0, info.bodyHeldBySocket);
}
