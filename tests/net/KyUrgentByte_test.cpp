// A TCP urgent (out-of-band) byte is not data: no receive returns it, no
// wait for data ends on it alone, and a receive after such a wait never
// blocks past the time limits. Real loopback sockets, a peer that sends the
// urgent byte mid-header and mid-body.
#include "net/KySocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KyLoopbackClient.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyLoopbackClient;
using kytest::KyPeerScript;
using kytest::KyReceiveCall;
using kytest::KyScriptedPeer;
using Clock = std::chrono::steady_clock;

// Bounds around a 2-second time-out or a 3-second deadline, whose
// whole-second clock may end it after 2: a wait never ends early, and a
// loaded machine may end it late, but far before the peer's silence ends.
constexpr double kEarliest = 1.5;
constexpr double kLatest = 15.0;
// Lets each piece reach the client on its own segment.
constexpr int kGapMs = 200;
constexpr int32_t kHeaderTimedOut = 30;
constexpr int32_t kBodyTimedOut = 13;
constexpr int kAttemptsForTheHeader = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(KySocketUrgentByte, AWaitForDataDoesNotEndOnAnUrgentByteAlone) {
    for (KyReceiveCall call : {KyReceiveCall::Peek, KyReceiveCall::WaitAll, KyReceiveCall::One,
                               KyReceiveCall::Available}) {
        KyScriptedPeer peer({KyPeerScript().sendUrgent('!').silent()});
        KyLoopbackClient client(peer.port(), 2);
        ASSERT_TRUE(client.ok);
        char bytes[16];
        const Clock::time_point start = Clock::now();
        const int32_t n = receiveBy(*client.socket, call, bytes, sizeof bytes);
        const double waited = secondsSince(start);
        EXPECT_EQ(n, call == KyReceiveCall::Peek ? -13 : 0) << kytest::nameOf(call);
        EXPECT_EQ(client.socket->getLastError(), -13) << kytest::nameOf(call);
        EXPECT_GE(waited, kEarliest) << kytest::nameOf(call);
        EXPECT_LE(waited, kLatest) << kytest::nameOf(call);
    }
}

TEST(KySocketUrgentByte, TheBytesAroundAnUrgentByteArriveWithoutIt) {
    KyScriptedPeer peer({KyPeerScript()
                             .send("ab")
                             .pause(kGapMs)
                             .sendUrgent('!')
                             .pause(kGapMs)
                             .send("cd")
                             .silent()});
    KyLoopbackClient client(peer.port(), 2);
    ASSERT_TRUE(client.ok);
    char bytes[4];
    EXPECT_EQ(client.socket->recv(bytes, 4, 1, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "abcd");
    EXPECT_EQ(client.socket->getLastError(), 0);
}

// Whole fetches: the per-call time-out, or the whole-fetch deadline alone.
struct Limits {
    int32_t timeout;
    int32_t deadline;
};

class KyUrgentByteFetch : public ::testing::TestWithParam<Limits> {};

TEST_P(KyUrgentByteFetch, AnUrgentByteMidHeaderOrMidBodyIsNoDataAndNoHang) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        const char* name;
        std::string before; // what comes before the urgent byte
        std::string after;  // what comes after it, if anything
        int32_t result;
    };
    const Case cases[] = {
        {"mid-header, more follows", header.substr(0, 27), header.substr(27) + "hello", 0},
        {"mid-body, more follows", header + "he", "llo", 0},
        {"mid-header, then silence", header.substr(0, 27), "", kHeaderTimedOut},
        {"mid-body, then silence", header + "he", "", kBodyTimedOut},
    };
    for (const Case& c : cases) {
        // Only the silences wait out their limit; the fetches that succeed
        // get ten times as long, room for a loaded machine.
        const int32_t scale = c.result == 0 ? 10 : 1;
        char body[16] = {};
        LW_HTTP::KyFetchInfo info;
        int32_t result = 0;
        double waited = 0;
        // A silence mid-body is shown only once the header is in: a machine
        // so loaded that the header's exchange took the whole limit (30) is
        // given the case again.
        for (int attempt = 0; attempt < kAttemptsForTheHeader; ++attempt) {
            KyPeerScript script = KyPeerScript().expectHeaderBlock().send(c.before).pause(kGapMs);
            script.sendUrgent('!').pause(kGapMs);
            if (!c.after.empty()) {
                script.send(c.after);
            }
            KyScriptedPeer peer({script.silent()});
            LW_HTTP::KyDownloaderConfig config;
            config.setFetchDeadlineSeconds(GetParam().deadline * scale);
            LW_HTTP::KyDownloader downloader(&config);
            const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt";
            const Clock::time_point start = Clock::now();
            result =
                downloader.fetch(url.c_str(), body, sizeof body, GetParam().timeout * scale, &info);
            waited = secondsSince(start);
            if (c.result != kBodyTimedOut || result != kHeaderTimedOut) {
                break;
            }
        }
        EXPECT_EQ(result, c.result) << c.name;
        if (c.result == 0) {
            // Success itself shows that no wait ran into the limit (it
            // would have ended the fetch with 30 or 13).
            EXPECT_EQ(std::string(body, static_cast<size_t>(info.bytesCopied)), "hello") << c.name;
        } else {
            EXPECT_GE(waited, kEarliest) << c.name;
            EXPECT_LE(waited, kLatest) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TimeOutOrDeadline, KyUrgentByteFetch,
                         ::testing::Values(Limits{2, 0}, Limits{0, 3}),
                         [](const ::testing::TestParamInfo<Limits>& info) {
                             const Limits& limits = info.param;
                             return limits.timeout != 0
                                        ? "Timeout" + std::to_string(limits.timeout) + "s"
                                        : "Deadline" + std::to_string(limits.deadline) + "s";
                         });

} // namespace
