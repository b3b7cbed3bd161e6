// kyfetch.exe of the Windows build, run under Wine from this Linux test,
// against real servers and proxies on loopback: nginx directly, squid as HTTP
// proxy, danted as SOCKS proxy, and squid asking for NTLM (ntlm_fake_auth),
// which the Windows build answers with the system's security provider.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/KyRealPeerNet.h"
#include "support/KyRealPeers.h"

namespace {

// Set by the build from KYHTTP_WINDOWS_KYFETCH and the Windows toolchain's cache.
constexpr const char* kKyfetchExe = KYHTTP_WINDOWS_KYFETCH;
constexpr const char* kWineLoader = KYHTTP_WINE_LOADER;
constexpr const char* kWinePrefix = KYHTTP_WINEPREFIX;
// Wine starts in about a second; a fetch that takes this long has hung.
constexpr int kRunSeconds = 90;
// kyfetch's own time-out per call, well inside kRunSeconds.
constexpr const char* kFetchTimeout = "20";
// The largest body: past the 1 MiB mark, not a multiple of any buffer size.
constexpr std::size_t kLargeBody = 1024 * 1024 + 7;

struct KyRunResult {
    int exitStatus = -1; // -1: did not end by itself in time, or did not start
    std::string out;
    std::string err;
};

void readInto(int fd, std::string* text, bool* open) {
    char block[65536];
    ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
        text->append(block, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        *open = false;
    }
}

// Runs kyfetch.exe with args under wine64, with extra environment entries
// (NAME=VALUE). Output is collected until the program ends; Wine's server may
// keep the pipes open a while longer, so their end is not waited for.
KyRunResult runKyfetch(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {}) {
    KyRunResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = "no pipe";
        return result;
    }
    std::vector<std::string> argv = {kWineLoader, kKyfetchExe};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::setenv("WINEPREFIX", kWinePrefix, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // kyfetch reads the proxy variables as curl does; the routes are the test's own.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        for (const std::string& entry : environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> raw;
        for (std::string& arg : argv) {
            raw.push_back(&arg[0]);
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    bool ended = false;
    while (child > 0 && !ended) {
        // A closed pipe is left out (fd -1): poll would report its end again and again.
        pollfd entries[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                             {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (::poll(entries, 2, 50) > 0) {
            if (entries[0].revents != 0)
                readInto(outPipe[0], &result.out, &outOpen);
            if (entries[1].revents != 0)
                readInto(errPipe[0], &result.err, &errOpen);
            continue; // drain the pipes before looking at the child
        }
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.err += "\n(killed after " + std::to_string(kRunSeconds) + " s)";
            break;
        }
    }
    if (ended && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
}

// The path under Wine's drive Z:, which stands for the Linux root.
std::string windowsPath(const std::string& linuxPath) {
    return "Z:" + linuxPath;
}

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

std::string describe(const KyRunResult& run) {
    return "exit " + std::to_string(run.exitStatus) + ", stderr: " + run.err;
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

const kytest::KyPeerUser kNtlmUser = {"winuser", "win-secret"};

// squid's ntlm_fake_auth challenge is not one a real NTLM client answers:
// it has no target information block, its target-name offset points far
// outside the message, and its VERSION flag claims 8 bytes that hold the
// name. Samba's ntlm_auth, which Wine's provider runs, refuses it
// (NT_STATUS_INVALID_PARAMETER). This relay sits between kyfetch.exe and
// that squid and rewrites only the challenge into a well-formed one (same
// flags but VERSION, same server challenge, target name and information
// "WORKGROUP"); ntlm_fake_auth takes any answer, so the handshake stays
// squid's. Arguments: the file to write its port to, squid's port.
constexpr const char* kChallengeRelay = R"(import base64, os, re, socket, struct, sys, threading
KEY = b'Proxy-Authenticate: NTLM '
LINE = re.compile(rb'Proxy-Authenticate: NTLM ([A-Za-z0-9+/=]+)\r\n')
def well_formed(match):
    m = base64.b64decode(match.group(1))
    flags = (struct.unpack('<I', m[20:24])[0] & ~0x02000000) | 0x00800000
    name = 'WORKGROUP'.encode('utf-16-le')
    info = struct.pack('<HH', 2, len(name)) + name + b'\0\0\0\0'
    out = m[:12] + struct.pack('<HHI', len(name), len(name), 48) + struct.pack('<I', flags)
    out += m[24:32] + b'\0' * 8 + struct.pack('<HHI', len(info), len(info), 48 + len(name))
    return KEY + base64.b64encode(out + name + info) + b'\r\n'
def pump(source, sink, rewrite):
    held = b''
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            data = held + data
            held = b''
            if rewrite:
                start = data.rfind(b'\n') + 1
                tail = data[start:]
                if tail and (KEY.startswith(tail) or tail.startswith(KEY)):
                    data, held = data[:start], tail
                data = LINE.sub(well_formed, data)
            sink.sendall(data)
        sink.sendall(held)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client, port):
    upstream = socket.create_connection(('127.0.0.1', port))
    threading.Thread(target=pump, args=(client, upstream, False), daemon=True).start()
    pump(upstream, client, True)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
with open(sys.argv[1] + '.new', 'w') as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + '.new', sys.argv[1])
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client, int(sys.argv[2])), daemon=True).start()
)";
// How long the relay may take to report its port.
constexpr int kRelayStartSeconds = 20;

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
            return startRelay();
        }

        bool startRelay() {
            const std::string python = kytest::findProgram("python3");
            if (python.empty() || !relayFolder.ok() ||
                !relayFolder.writeFile("relay.py", kChallengeRelay)) {
                why = "cannot set up the challenge relay (python3 missing?)";
                return false;
            }
            const std::string portFile = relayFolder.file("port");
            if (!relay.spawn({python, relayFolder.file("relay.py"), portFile,
                              std::to_string(ntlmSquid.port())},
                             relayFolder.path(), relayFolder.file("relay.log"), {}, &why)) {
                return false;
            }
            for (int i = 0; i < kRelayStartSeconds * 10 && relayPort == 0; ++i) {
                ::usleep(100 * 1000);
                relayPort = std::atoi(relayFolder.readFile("port").c_str());
            }
            if (relayPort == 0)
                why = "the challenge relay did not start: " + relayFolder.readFile("relay.log");
            return relayPort != 0;
        }

        ~Peers() { relay.stop(1); }

        kytest::KyTempDir relayFolder{"kyfetch-relay"};
        kytest::KyRealPeerProcess relay;
        int relayPort = 0;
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
            // The password comes from the environment (see proxyEnvironment).
            return {"-x", proxyHost + std::to_string(peers->relayPort), "-U",
                    "KYDOM\\" + kNtlmUser.name, peers->nginx.url("/" + file)};
        }
        return {};
    }

    static std::vector<std::string> proxyEnvironment() {
        return {"KYFETCH_PROXY_PASSWORD=" + kNtlmUser.password};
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

    const KyRunResult run = runKyfetch(args, proxyEnvironment());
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
        {"--timeout", kFetchTimeout, "-o", target, peers->nginx.url("/no-such-file.bin")});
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
    const KyRunResult fetched = runKyfetch(args, proxyEnvironment());
    ASSERT_EQ(fetched.exitStatus, 0) << describe(fetched);
    // ntlm_fake_auth takes the user name of the type 3 message as the login.
    const std::string log = peers->ntlmSquid.folder().readFile("logs/access.log");
    EXPECT_NE(log.find(kNtlmUser.name), std::string::npos) << log;
    EXPECT_EQ(fetched.out.find(kNtlmUser.password), std::string::npos);
    EXPECT_EQ(fetched.err.find(kNtlmUser.password), std::string::npos);
}

TEST_F(KyWindowsKyfetch, NtlmProxyWithoutCredentialsEndsWith407) {
    const KyRunResult run = runKyfetch({"--timeout", kFetchTimeout, "-x",
                                        "127.0.0.1:" + std::to_string(peers->relayPort),
                                        peers->nginx.url("/body1025.bin")});
    EXPECT_EQ(run.exitStatus, 22) << describe(run);
    EXPECT_NE(run.err.find("kyfetch: result 407: HTTP status 407"), std::string::npos) << run.err;
}

TEST_F(KyWindowsKyfetch, MissingFileEndsWithTheHttpStatus) {
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, peers->nginx.url("/no-such-file.bin")});
    EXPECT_EQ(run.exitStatus, 22) << describe(run);
    EXPECT_NE(run.err.find("kyfetch: result 404: HTTP status 404"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST_F(KyWindowsKyfetch, RefusedConnectionFailsWithOneLine) {
    const int port = kytest::pickFreeLoopbackPort();
    ASSERT_NE(port, 0);
    const KyRunResult run =
        runKyfetch({"--timeout", kFetchTimeout, "http://127.0.0.1:" + std::to_string(port) + "/x"});
    EXPECT_EQ(run.exitStatus, 7) << describe(run);
    EXPECT_EQ(run.err.rfind("kyfetch: result ", 0), 0u) << run.err;
}

} // namespace
