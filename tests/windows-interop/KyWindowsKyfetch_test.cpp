// kyfetch.exe of the Windows build, run under Wine from this Linux test,
// against real servers and proxies on loopback: nginx directly, squid as HTTP
// proxy, danted as SOCKS proxy, and squid asking for NTLM (ntlm_fake_auth),
// which the Windows build answers with the system's security provider.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KyNtlmChallengeRelay.h"
#include "KyWineKyfetch.h"
#include "support/KyRealPeerNet.h"
#include "support/KyRealPeers.h"

namespace {

using kytest::describe;
using kytest::kFetchTimeout;
using kytest::kKyfetchExe;
using kytest::kNtlmUser;
using kytest::kWineLoader;
using kytest::KyRunResult;
using kytest::ntlmPasswordEnvironment;
using kytest::runKyfetch;
using kytest::windowsPath;

// The largest body: past the 1 MiB mark, not a multiple of any buffer size.
constexpr std::size_t kLargeBody = 1024 * 1024 + 7;

// The names in folder, sorted, without "." and "..".
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The routes of the table: how kyfetch reaches nginx.
enum class KyRoute { Direct, Chunked, HttpProxy, Socks, NtlmProxy };

const char* routeName(KyRoute route) {
    switch (route) {
    case KyRoute::Direct:
        return "Direct";
    case KyRoute::Chunked:
        return "Chunked";
    case KyRoute::HttpProxy:
        return "HttpProxy";
    case KyRoute::Socks:
        return "Socks";
    case KyRoute::NtlmProxy:
        return "NtlmProxy";
    }
    return "?";
}

// The servers are started once for the suite: a start of squid takes a second.
class KyWindowsKyfetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers.reset(new Peers);
        peers->ready = peers->start();
    }
    static void TearDownTestSuite() { peers.reset(); }

    void SetUp() override {
        ASSERT_TRUE(peers->ready) << peers->why;
        ASSERT_EQ(::access(kKyfetchExe, R_OK), 0) << "no kyfetch.exe at " << kKyfetchExe;
        ASSERT_EQ(::access(kWineLoader, X_OK), 0) << "no Wine loader at " << kWineLoader;
        ASSERT_TRUE(output.ok());
    }

    struct Peers {
        kytest::KyNginxPeer nginx;
        kytest::KySquidPeer squid;
        kytest::KySquidPeer ntlmSquid;
        kytest::KyDantePeer dante;
        bool ready = false;
        std::string why;

        bool start() {
            for (std::size_t size :
                 {std::size_t(0), std::size_t(1024), std::size_t(1025), kLargeBody}) {
                nginx.serveSized("body" + std::to_string(size) + ".bin", size);
            }
            ntlmSquid.requireAuth({kytest::KyPeerAuth::Ntlm}, "kyhttp", {kNtlmUser});
            for (kytest::KyRealPeer* peer :
                 std::vector<kytest::KyRealPeer*>{&nginx, &squid, &ntlmSquid, &dante}) {
                testing::AssertionResult started = peer->start();
                if (!started) {
                    why = peer->program() + ": " + started.message();
                    return false;
                }
            }
            return relay.start(ntlmSquid.port(), &why);
        }

        kytest::KyNtlmChallengeRelay relay;
    };
    static std::unique_ptr<Peers> peers;

    // kyfetch's arguments for a fetch of path from nginx along route.
    static std::vector<std::string> routeArgs(KyRoute route, const std::string& file) {
        const std::string proxyHost = "127.0.0.1:";
        switch (route) {
        case KyRoute::Direct:
            return {peers->nginx.url("/" + file)};
        case KyRoute::Chunked:
            return {peers->nginx.url("/chunked/" + file)};
        case KyRoute::HttpProxy:
            return {"-x", "http://" + proxyHost + std::to_string(peers->squid.port()),
                    peers->nginx.url("/" + file)};
        case KyRoute::Socks:
            return {"-x", "socks://" + proxyHost + std::to_string(peers->dante.port()),
                    peers->nginx.url("/" + file)};
        case KyRoute::NtlmProxy:
            // The password comes from the environment (see ntlmPasswordEnvironment).
            return {"-x", proxyHost + std::to_string(peers->relay.port()), "-U",
                    "KYDOM\\" + kNtlmUser.name, peers->nginx.url("/" + file)};
        }
        return {};
    }

    kytest::KyTempDir output{"kyfetch-wine"};
};

std::unique_ptr<KyWindowsKyfetch::Peers> KyWindowsKyfetch::peers;

class KyWindowsKyfetchRoutes
    : public KyWindowsKyfetch,
      public ::testing::WithParamInterface<std::tuple<KyRoute, std::size_t>> {};

TEST_P(KyWindowsKyfetchRoutes, BodyArrivesByteForByte) {
    const KyRoute route = std::get<0>(GetParam());
    const std::size_t size = std::get<1>(GetParam());
    const std::string file = "body" + std::to_string(size) + ".bin";
    std::vector<std::string> args = {"--timeout", kFetchTimeout, "-o",
                                     windowsPath(output.file(file))};
    const std::vector<std::string> target = routeArgs(route, file);
    args.insert(args.end(), target.begin(), target.end());

    const KyRunResult run = runKyfetch(args, ntlmPasswordEnvironment());
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    bool found = false;
    const std::string body = output.readFile(file, &found);
    ASSERT_TRUE(found) << "no output file";
    EXPECT_EQ(body.size(), size);
    EXPECT_TRUE(body == kytest::patternBytes(size)) << "the body differs from the served file";
}

std::string routeCaseName(const ::testing::TestParamInfo<std::tuple<KyRoute, std::size_t>>& info) {
    return std::string(routeName(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(RoutesAndSizes, KyWindowsKyfetchRoutes,
                         ::testing::Combine(::testing::Values(KyRoute::Direct, KyRoute::Chunked,
                                                              KyRoute::HttpProxy, KyRoute::Socks),
                                            ::testing::Values(std::size_t(0), std::size_t(1025),
                                                              kLargeBody)),
                         routeCaseName);

// No empty body here: after the NTLM handshake the connection is kept alive,
// and a zero Content-Length is read to the peer's close, which squid does
// not do; that fetch ends by the time-out.
INSTANTIATE_TEST_SUITE_P(NtlmSizes, KyWindowsKyfetchRoutes,
                         ::testing::Combine(::testing::Values(KyRoute::NtlmProxy),
                                            ::testing::Values(std::size_t(1025), kLargeBody)),
                         routeCaseName);

// The Windows C runtime opens standard output in text mode, which would turn
// every LF of a body into CR LF.
TEST_F(KyWindowsKyfetch, BodyOnStandardOutputIsByteExact) {
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, peers->nginx.url("/body1024.bin")});
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(run.out.size(), 1024u);
    EXPECT_TRUE(run.out == kytest::patternBytes(1024)) << "standard output changed the bytes";
}

// kyfetch writes a temporary file beside FILE and renames it over FILE only
// on success: the Windows form of that rename must replace an existing file.
TEST_F(KyWindowsKyfetch, OutputFileIsReplacedOnlyOnSuccess) {
    ASSERT_TRUE(output.writeFile("kept.bin", "old content"));
    const std::string target = windowsPath(output.file("kept.bin"));
    const KyRunResult failed = runKyfetch(
        {"-f", "--timeout", kFetchTimeout, "-o", target, peers->nginx.url("/no-such-file.bin")});
    EXPECT_EQ(failed.exitStatus, 22) << describe(failed);
    EXPECT_EQ(output.readFile("kept.bin"), "old content");

    const KyRunResult fetched =
        runKyfetch({"--timeout", kFetchTimeout, "-o", target, peers->nginx.url("/body1025.bin")});
    ASSERT_EQ(fetched.exitStatus, 0) << describe(fetched);
    EXPECT_TRUE(output.readFile("kept.bin") == kytest::patternBytes(1025));
    EXPECT_EQ(entriesOf(output.path()), std::vector<std::string>{"kept.bin"})
        << "a temporary file was left behind";
}

TEST_F(KyWindowsKyfetch, NtlmAnswerCarriesTheUserThroughTheWindowsProvider) {
    std::vector<std::string> args = {"--timeout", kFetchTimeout, "-o",
                                     windowsPath(output.file("ntlm.bin"))};
    const std::vector<std::string> target = routeArgs(KyRoute::NtlmProxy, "body1025.bin");
    args.insert(args.end(), target.begin(), target.end());
    const KyRunResult fetched = runKyfetch(args, ntlmPasswordEnvironment());
    ASSERT_EQ(fetched.exitStatus, 0) << describe(fetched);
    // ntlm_fake_auth takes the user name of the type 3 message as the login.
    const std::string log = peers->ntlmSquid.folder().readFile("logs/access.log");
    EXPECT_NE(log.find(kNtlmUser.name), std::string::npos) << log;
    EXPECT_EQ(fetched.out.find(kNtlmUser.password), std::string::npos);
    EXPECT_EQ(fetched.err.find(kNtlmUser.password), std::string::npos);
}

TEST_F(KyWindowsKyfetch, NtlmProxyWithoutCredentialsEndsWith407) {
    const KyRunResult run = runKyfetch({"-f", "--timeout", kFetchTimeout, "-x",
                                        "127.0.0.1:" + std::to_string(peers->relay.port()),
                                        peers->nginx.url("/body1025.bin")});
    EXPECT_EQ(run.exitStatus, 22) << describe(run);
    EXPECT_NE(run.err.find("kyfetch: (22) The requested URL returned error: 407"),
              std::string::npos)
        << run.err;
}

TEST_F(KyWindowsKyfetch, MissingFileEndsWithTheHttpStatus) {
    const KyRunResult run =
        runKyfetch({"-f", "--timeout", kFetchTimeout, peers->nginx.url("/no-such-file.bin")});
    EXPECT_EQ(run.exitStatus, 22) << describe(run);
    EXPECT_NE(run.err.find("kyfetch: (22) The requested URL returned error: 404"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST_F(KyWindowsKyfetch, RefusedConnectionFailsWithOneLine) {
    const int port = kytest::pickFreeLoopbackPort();
    ASSERT_NE(port, 0);
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, "http://127.0.0.1:" + std::to_string(port) + "/x"});
    EXPECT_EQ(run.exitStatus, 7) << describe(run);
    EXPECT_EQ(run.err.rfind("kyfetch: (7) ", 0), 0u) << run.err;
}

} // namespace
