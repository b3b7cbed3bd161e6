// Silent and trickling peers on real loopback: a silent peer at each phase
// of a fetch ends it with the time-out's code soon after the time-out, and
// the whole-fetch deadline ends a peer that the per-call time-out alone
// would let trickle on (for the library and for kyfetch --max-time).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KySimpleString;

namespace {

constexpr int32_t kTimeoutSeconds = 2;
// Windows around a 2-second time-out: a wait never ends early, and a loaded
// machine may end it late, but far before the peer's silence ends.
constexpr double kEarliest = 1.5;
constexpr double kLatest = 15.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SilentPhase {
    const char* name;
    bool socks;
    KyPeerScript script;
    int32_t code;
};

std::vector<SilentPhase> silentPhases() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The proxy's second connection gets the default script, which closes
    // at once: the SOCKS 5 attempt then fails without a wait of its own.
    return {
        {"SocksReply", true, KyPeerScript().expect(9).silent(), 22},
        {"StatusLine", false, KyPeerScript().expectHeaderBlock().silent(), 30},
        {"MidHeader", false,
         KyPeerScript().expectHeaderBlock().send(ok + "Content-Type: te").silent(), 30},
        {"MidBody", false,
         KyPeerScript().expectHeaderBlock().send(ok + "Content-Length: 10\r\n\r\nabc").silent(),
         13},
        {"MidChunkSizeLine", false,
         KyPeerScript()
             .expectHeaderBlock()
             .send(ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1")
             .silent(),
         13},
    };
}

int32_t fetchFrom(KyScriptedPeer& peer, bool socks, int32_t deadlineSeconds) {
    KyDownloaderConfig config;
    config.setFetchDeadlineSeconds(deadlineSeconds);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt";
    if (socks) {
        config.setUseProxy(1);
        config.setProxyType(1);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(peer.port());
        url = "http://127.0.0.1:9/a.txt"; // the proxy never reaches it
    }
    KyDownloader downloader(&config);
    char destination[64];
    return downloader.fetch(KySimpleString(url.c_str()), destination, sizeof destination,
                            kTimeoutSeconds);
}

class SilentPeer : public ::testing::TestWithParam<SilentPhase> {};

TEST_P(SilentPeer, EndsWithTheTimeOutCodeSoonAfterTheTimeOut) {
    const SilentPhase& phase = GetParam();
    KyScriptedPeer peer({phase.script});
    ASSERT_TRUE(peer.isListening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchFrom(peer, phase.socks, 0), phase.code);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, kEarliest);
    EXPECT_LE(elapsed, kLatest);
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, SilentPeer, ::testing::ValuesIn(silentPhases()),
                         [](const ::testing::TestParamInfo<SilentPhase>& info) {
                             return std::string(info.param.name);
                         });

// A header field line a second: each one-byte receive of the header reader
// gets its byte well within the 2-second time-out, for 30 seconds.
KyPeerScript tricklingHeader() {
    KyPeerScript script;
    script.expectHeaderBlock().send("HTTP/1.1 200 OK\r\n");
    for (int line = 0; line < 30; ++line) {
        script.pause(1000).send("X: a\r\n");
    }
    return script;
}

// A 3-second deadline never ends before its time; a loaded machine may end
// it later, but far before the 30 s of the trickle.
constexpr double kDeadlineEarliest = 3.0;
constexpr double kDeadlineLatest = 15.0;

TEST(TricklingPeer, EndsByTheFetchDeadline) {
    KyScriptedPeer peer({tricklingHeader()});
    ASSERT_TRUE(peer.isListening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchFrom(peer, false, 3), 30);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, kDeadlineEarliest);
    EXPECT_LE(elapsed, kDeadlineLatest);
}

#ifndef _WIN32
TEST(TricklingPeer, KyfetchMaxTimeEndsTheFetch) {
    KyScriptedPeer peer({tricklingHeader()});
    ASSERT_TRUE(peer.isListening());
    const std::string kyfetch = KYHTTP_BINARY_DIR "/tools/kyfetch/kyfetch";
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt";
    std::vector<std::string> args = {kyfetch, "--timeout", "2", "--max-time", "3", url};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, kyfetch.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 28); // curl's number for a time-out
    EXPECT_GE(elapsed, kDeadlineEarliest);
    EXPECT_LE(elapsed, kDeadlineLatest);
}

TEST(KyfetchOptions, RefusesABadMaxTime) {
    const std::string kyfetch = KYHTTP_BINARY_DIR "/tools/kyfetch/kyfetch";
    for (const char* value : {"-1", "soon", ""}) {
        std::vector<std::string> args = {kyfetch, "--max-time", value, "http://127.0.0.1:9/a"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, kyfetch.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << value;
    }
}
#endif

} // namespace
