/*
 * Starts real servers and proxies (nginx, lighttpd, Apache, Python's HTTP server, squid, Dante and
 * microsocks) and checks that they behave as the interop tests need. A typical test sets files and
 * logins on a peer, starts it, takes its port, then talks to it with raw bytes or through curl and
 * compares the answer byte for byte. Configuration comes before start(), and the port is read
 * after it. Other tests cover the harness itself: temporary folders, failed starts, a port lost to
 * another process, and cleanup after a crash. No running peer is shared between tests; the helpers
 * at the top are common to them.
 */
#include "support/KyRealPeers.h"

#include "support/KyRealPeerClient.h"
#include "support/KyRealPeerNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kytest {
namespace {

// Base64 of "user:secret", the login most of these tests use.
constexpr const char* kUserSecretBase64 = "dXNlcjpzZWNyZXQ=";

// The first entry has to agree with kUserSecretBase64, which tests send by hand and expect to be
// accepted. The second lets a test show that more than the first user was loaded.
const std::vector<KyPeerUser> kUsers = {{"user", "secret"}, {"other", "pass2"}};

// Sends one request and returns the raw answer, headers included. Each line in extraHeaders must
// bring its own CRLF, because the text is pasted in just before the Connection line. The target
// goes into the request line as it is, so passing a full URL produces the absolute form that a
// proxy expects.
std::string httpGet(int port, const std::string& target, const std::string& extraHeaders = "") {
    return loopbackExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                      extraHeaders + "Connection: close\r\n\r\n");
}

// An answer without CRLF comes back whole, since find() then gives npos, so a failed comparison
// shows all that was received.
std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// Returns an empty string both for an empty body and for an answer whose headers never ended;
// tests therefore check the status line as well.
std::string bodyOf(const std::string& answer) {
    std::string::size_type end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Looks in the header block alone, so text in the body cannot match. The CRLF put before line ties
// the match to the start of a header line, but its end is open: a Digest challenge matches by its
// realm although more parameters follow. Case matters.
bool hasHeader(const std::string& answer, const std::string& line) {
    return answer.substr(0, answer.find("\r\n\r\n")).find("\r\n" + line) != std::string::npos;
}

// Undoes Transfer-Encoding: chunked without extensions or trailers; "<bad>"
// when the framing is broken.
std::string unchunk(const std::string& body) {
    // For "5\r\nhello\r\n0\r\n\r\n", the first size line ends at 1 and gives 5, "hello" is taken
    // from 3, and at moves to 1 + 2 + 5 + 2 = 10. There the size is 0 and "hello" is returned.
    std::string plain;
    std::string::size_type at = 0;
    for (;;) {
        std::string::size_type lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return "<bad>";
        // Chunk sizes are hexadecimal, hence base 16: "10" means 16 bytes.
        std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0)
            return plain;
        // The data and its closing CRLF must both be present. Without this check substr() would
        // quietly return a shorter piece and a truncated body would look well framed.
        if (lineEnd + 2 + size + 2 > body.size())
            return "<bad>";
        plain += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// The HTTP status that curl reports for url with these options, or the
// reason when curl cannot run.
std::string curlStatus(std::vector<std::string> options, const std::string& url) {
    // With the progress meter silenced and the body thrown away, the status code from -w is all
    // that curl leaves on standard output. When curl answers a challenge, this is the code of its
    // last response, not of the first 401 or 407.
    std::vector<std::string> argv = {"curl", "-s",           "-o",         "/dev/null",
                                     "-w",   "%{http_code}", "--max-time", "20"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    std::string output, error;
    // The text can never equal a status code, so a test that compares the result fails and prints
    // the reason.
    if (!runProgram(argv, "", &output, &error))
        return "curl failed: " + error;
    return output;
}

// Builds binary messages from numbers. The string keeps zero bytes, at which a plain literal would
// end, and the cast carries values above 127 such as 0xFF.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values)
        text += static_cast<char>(value);
    return text;
}

// The SOCKS address of 127.0.0.1:port, port first as SOCKS 4 wants it.
std::string socks4Target(int port) {
    // The high byte of the port goes first: 8080 is 0x1F90, which gives 31, 144 and then 127, 0,
    // 0, 1.
    return bytes({port >> 8, port & 0xff, 127, 0, 0, 1});
}

// Stops the peer and checks that nothing it started is left: no process of
// its group or family, no listener on its port.
void expectStopsCleanly(KyRealPeer& peer) {
    int pid = peer.pid();
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_NE(pid, 0);
    // The descendants must be listed while the peer still runs: once a parent dies its children
    // get a new parent and can no longer be found through pid. The list also covers helpers that
    // have moved to a process group of their own, which the group check would miss.
    std::vector<int> family = processDescendants(pid);
    peer.stop();
    EXPECT_FALSE(peer.isRunning());
    EXPECT_TRUE(processGroupMembers(pid).empty()) << peer.program();
    int left = 0;
    for (int member : family)
        left += processIsAlive(member) ? 1 : 0;
    EXPECT_EQ(left, 0) << peer.program() << " left helpers behind";
    EXPECT_FALSE(loopbackAccepts(peer.port())) << peer.program();
}

TEST(KyTempDir, HoldsWrittenFilesAndRemovesEverythingOnDestruction) {
    // Declared outside the inner block so that the path outlives dir and can be examined after the
    // destructor has run.
    std::string path;
    {
        KyTempDir dir("kytest-tempdir");
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits, which stat() returns in the same field.
        EXPECT_EQ(info.st_mode & 0777, 0755u) << "workers of other users must enter it";
        // The folders a and a/b do not exist yet, so writeFile() has to create them too.
        ASSERT_TRUE(dir.writeFile("a/b/c.txt", "abc"));
        ASSERT_TRUE(dir.writeSizedFile("big.bin", 70000));
        ASSERT_TRUE(dir.writeFile("empty", ""));
        EXPECT_EQ(dir.readFile("a/b/c.txt"), "abc");
        EXPECT_EQ(dir.readFile("big.bin"), patternBytes(70000));
        // An empty file and a missing one may read alike; the flag tells them apart.
        bool found = false;
        EXPECT_EQ(dir.readFile("empty", &found), "");
        EXPECT_TRUE(found);
        dir.readFile("missing", &found);
        EXPECT_FALSE(found);
        ASSERT_EQ(::stat(dir.file("a/b/c.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
    struct stat info;
    EXPECT_NE(::stat(path.c_str(), &info), 0) << path << " is still there";
}

TEST(KyTempDir, PatternIsDeterministicPrefixStableAndCoversEveryByte) {
    std::string big = patternBytes(100000);
    EXPECT_EQ(patternBytes(100000), big);
    EXPECT_EQ(patternBytes(1000), big.substr(0, 1000)) << "a shorter file is a prefix";
    // Collecting as unsigned char gives up to 256 distinct values, and the first 4096 bytes must
    // contain them all.
    std::set<unsigned char> seen(big.begin(), big.begin() + 4096);
    EXPECT_EQ(seen.size(), 256u) << "CR, LF and NUL must all occur early";
    // A piece shifted by a few bytes must not compare equal.
    for (std::size_t shift : {1u, 2u, 256u, 1024u, 4096u})
        EXPECT_NE(big.substr(shift, 8192), big.substr(0, 8192)) << shift;
}

TEST(KyRealPeer, MissingProgramFailsTheStartWithItsName) {
    // Its configure() always succeeds, so the failure expected here comes from looking up the
    // program and not from its settings.
    class MissingPeer : public KyRealPeer {
    public:
        MissingPeer() : KyRealPeer("kytest-no-such-daemon") {}
        bool configure(int, std::string*) override { return true; }
        std::vector<std::string> commandLine(const std::string& exe, int) const override {
            return {exe};
        }
    };
    MissingPeer peer;
    testing::AssertionResult started = peer.start();
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find("kytest-no-such-daemon is not installed"),
              std::string::npos)
        << started.message();
    EXPECT_FALSE(peer.isRunning());
}

TEST(KyRealPeer, DaemonThatEndsEarlyFailsTheStartWithItsOutput) {
    KyNginxPeer nginx;
    // nginx rejects a configuration with an unknown directive and exits, naming the directive in
    // its error output. The start must report that output.
    nginx.addServerConfig("kytest_no_such_directive on;");
    testing::AssertionResult started = nginx.start();
    EXPECT_FALSE(started);
    std::string message = started.message();
    EXPECT_NE(message.find("ended"), std::string::npos) << message;
    EXPECT_NE(message.find("kytest_no_such_directive"), std::string::npos) << message;
}

// Takes the first port it is given, as another test run starting at the same
// moment could.
class PortThiefMicrosocks : public KyMicrosocksPeer {
public:
    // Runs before the base class destructor; -1 means that there is no socket to close.
    ~PortThiefMicrosocks() override {
        if (thief >= 0)
            ::close(thief);
    }
    // Zero also means that nothing has been taken yet, which limits the theft to the first call of
    // configure().
    int stolenPort = 0;

protected:
    // Occupies the offered port before the daemon can bind it. The first launch then fails, and
    // start() has to call again with another port, which is left alone because stolenPort is
    // already set.
    bool configure(int port, std::string* error) override {
        if (stolenPort == 0) {
            stolenPort = port;
            thief = listenOn(port);
        }
        return KyMicrosocksPeer::configure(port, error);
    }

private:
    static int listenOn(int port) {
        // Close-on-exec keeps the launched daemon from inheriting this listening socket.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    int thief = -1;
};

TEST(KyRealPeer, PortTakenByAnotherProcessIsReplacedByAFreshOne) {
    PortThiefMicrosocks microsocks;
    ASSERT_TRUE(microsocks.start());
    EXPECT_NE(microsocks.stolenPort, 0);
    EXPECT_NE(microsocks.port(), microsocks.stolenPort);
    KyRealPeerClient client;
    ASSERT_TRUE(client.connect(microsocks.port()));
    // A SOCKS 5 greeting: version 5, one method offered, method 0 for no authentication. The
    // answer 5, 0 shows that microsocks itself is listening on the replacement port.
    ASSERT_TRUE(client.send(bytes({5, 1, 0})));
    EXPECT_EQ(client.receive(2), bytes({5, 0}));
}

// Runs in a forked child that then dies without stopping its peers, as a
// test process does when it crashes or is killed for a time-out.
[[noreturn]] void startPeersAndDie(int reportFd) {
    // Allocated with new and never deleted; together with _exit(), which skips destructors, this
    // leaves both daemons running when the process ends.
    KyNginxPeer* nginx = new KyNginxPeer;
    KySquidPeer* squid = new KySquidPeer;
    std::string report;
    // If either start fails, the report stays empty and the parent sees that as zero bytes read.
    if (nginx->start() && squid->start())
        report = std::to_string(nginx->pid()) + " " + nginx->folder().path() + " " +
                 std::to_string(squid->pid()) + " " + squid->folder().path();
    ssize_t ignored = ::write(reportFd, report.data(), report.size());
    (void)ignored;
    ::_exit(0);
}

TEST(KyRealPeer, PeersOfADeadTestProcessAreKilledAndTheirFoldersRemoved) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        startPeersAndDie(report[1]);
    ::close(report[1]);
    // Zero-filled, and read with one byte less than its size, so the text is terminated whatever
    // arrives.
    char text[512] = {};
    // Waits for the child's report. The parent has closed its own write end first, as an open one
    // would keep read() from ever seeing the end of the pipe.
    ssize_t got = ::read(report[0], text, sizeof text - 1);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(got, 0) << "the child could not start its peers";
    std::istringstream fields(text);
    int nginxGroup = 0, squidGroup = 0;
    std::string nginxFolder, squidFolder;
    // Follows the order in which the child wrote the fields. They are split at white space, so the
    // folder paths must not contain any.
    fields >> nginxGroup >> nginxFolder >> squidGroup >> squidFolder;

    // True once both process groups are empty and both folders are gone. The loop below polls it
    // for at most 100 times 50 ms, about 5 seconds; the checks after it are made one by one so
    // that a failure names what was left.
    auto gone = [&] {
        struct stat info;
        return processGroupMembers(nginxGroup).empty() && processGroupMembers(squidGroup).empty() &&
               ::stat(nginxFolder.c_str(), &info) != 0 && ::stat(squidFolder.c_str(), &info) != 0;
    };
    // The watchdog waits a second before it removes the folders.
    for (int i = 0; i < 100 && !gone(); ++i)
        ::usleep(50 * 1000);
    EXPECT_TRUE(processGroupMembers(nginxGroup).empty()) << "nginx's worker outlives its master";
    EXPECT_TRUE(processGroupMembers(squidGroup).empty()) << "squid runs as proxy, no death signal";
    struct stat info;
    EXPECT_NE(::stat(nginxFolder.c_str(), &info), 0) << nginxFolder;
    EXPECT_NE(::stat(squidFolder.c_str(), &info), 0) << squidFolder;
}

TEST(KyNginxPeer, ServesFilesWithLengthChunkedAndBehindBasic) {
    KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serveSized("big.bin", 100000));
    ASSERT_TRUE(nginx.serve("sub/small.txt", "hello"));
    nginx.requireBasicAuth("kyhttp realm", kUsers);
    ASSERT_TRUE(nginx.start());
    EXPECT_NE(nginx.port(), 0);
    EXPECT_EQ(nginx.url("/x"), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/x");

    std::string plain = httpGet(nginx.port(), "/big.bin");
    EXPECT_EQ(statusLine(plain), "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(plain, "Content-Length: 100000"));
    EXPECT_EQ(bodyOf(plain), patternBytes(100000));

    // The same file is reachable under three paths: plainly, under /chunked/ without a declared
    // length, and under /private/ behind the login.
    std::string chunked = httpGet(nginx.port(), "/chunked/big.bin");
    EXPECT_EQ(statusLine(chunked), "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(chunked, "Transfer-Encoding: chunked"));
    EXPECT_EQ(unchunk(bodyOf(chunked)), patternBytes(100000));

    std::string refused = httpGet(nginx.port(), "/private/sub/small.txt");
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(hasHeader(refused, "WWW-Authenticate: Basic realm=\"kyhttp realm\""));
    std::string allowed =
        httpGet(nginx.port(), "/private/sub/small.txt",
                std::string("Authorization: Basic ") + kUserSecretBase64 + "\r\n");
    EXPECT_EQ(statusLine(allowed), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(allowed), "hello");

    expectStopsCleanly(nginx);
}

TEST(KyNginxPeer, StopEndsTheWorkerOfAMasterThatDiedByItself) {
    KyNginxPeer nginx;
    ASSERT_TRUE(nginx.start());
    // Kept because the group has to be examined after its master, whose pid names it, has died.
    int group = nginx.pid();
    ASSERT_EQ(processGroupMembers(group).size(), 2u) << "a master and its worker";
    // SIGKILL gives the master no chance to end its worker, so the worker stays behind in the
    // group.
    ASSERT_EQ(::kill(nginx.pid(), SIGKILL), 0);
    // Waits at most 100 times 10 ms, about one second, for the death to be noticed.
    for (int i = 0; i < 100 && nginx.isRunning(); ++i)
        ::usleep(10 * 1000);
    ASSERT_FALSE(nginx.isRunning());
    // Has to clear the group even though isRunning() is already false.
    nginx.stop();
    EXPECT_TRUE(processGroupMembers(group).empty());
}

TEST(KyNginxPeer, TwoAtOnceGetTheirOwnPorts) {
    KyNginxPeer first, second;
    // Both serve the same name with different text, so the body tells which server answered.
    ASSERT_TRUE(first.serve("who", "first"));
    ASSERT_TRUE(second.serve("who", "second"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    EXPECT_NE(first.port(), second.port());
    EXPECT_EQ(bodyOf(httpGet(first.port(), "/who")), "first");
    EXPECT_EQ(bodyOf(httpGet(second.port(), "/who")), "second");
}

TEST(KyNginxPeer, FolderIsRemovedWhenThePeerGoes) {
    std::string path;
    {
        KyNginxPeer nginx;
        ASSERT_TRUE(nginx.start());
        path = nginx.folder().path();
    }
    struct stat info;
    EXPECT_NE(::stat(path.c_str(), &info), 0) << path;
}

TEST(KyLighttpdPeer, ServesFilesAndAsksForBasicOrDigestOnPrivate) {
    // One way to ask for a login: the peer's setting, the start of the challenge it must send, and
    // the curl option that answers it.
    struct Case {
        KyPeerAuth method;
        const char* challenge;
        const char* curlOption;
    };
    const Case cases[] = {
        {KyPeerAuth::Basic, "WWW-Authenticate: Basic realm=\"ky realm\"", "--basic"},
        {KyPeerAuth::Digest, "WWW-Authenticate: Digest realm=\"ky realm\"", "--digest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curlOption);
        KyLighttpdPeer lighttpd;
        ASSERT_TRUE(lighttpd.serveSized("big.bin", 50000));
        lighttpd.requireAuth(c.method, "ky realm", kUsers);
        ASSERT_TRUE(lighttpd.start());

        std::string plain = httpGet(lighttpd.port(), "/big.bin");
        EXPECT_EQ(statusLine(plain), "HTTP/1.1 200 OK");
        EXPECT_TRUE(hasHeader(plain, "Content-Length: 50000"));
        EXPECT_EQ(bodyOf(plain), patternBytes(50000));

        std::string refused = httpGet(lighttpd.port(), "/private/big.bin");
        EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
        EXPECT_TRUE(hasHeader(refused, c.challenge)) << refused;
        // Uses the second user, so a server that loaded just the first entry would fail here.
        EXPECT_EQ(curlStatus({c.curlOption, "-u", "other:pass2"}, lighttpd.url("/private/big.bin")),
                  "200");
        EXPECT_EQ(curlStatus({c.curlOption, "-u", "user:wrong"}, lighttpd.url("/private/big.bin")),
                  "401");
        expectStopsCleanly(lighttpd);
    }
}

TEST(KyLighttpdPeer, NtlmIsRefusedAtStart) {
    KyLighttpdPeer lighttpd;
    // requireAuth() is not checked for a result here; the unsupported scheme must show up as a
    // failed start().
    lighttpd.requireAuth(KyPeerAuth::Ntlm, "kyhttp", kUsers);
    EXPECT_FALSE(lighttpd.start());
}

// Digest only: Basic is refused even with the right password, curl's Digest
// (with qop) gets in, and the access log shows each request's Authorization.
TEST(KyApachePeer, ServesFilesAndAsksForDigestAloneOnPrivate) {
    KyApachePeer apache;
    ASSERT_TRUE(apache.serveSized("big.bin", 50000));
    apache.requireDigestAuth("ky realm", kUsers);
    ASSERT_TRUE(apache.start());

    std::string plain = httpGet(apache.port(), "/big.bin");
    EXPECT_EQ(statusLine(plain), "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(plain, "Content-Length: 50000"));
    EXPECT_EQ(bodyOf(plain), patternBytes(50000));

    std::string refused = httpGet(apache.port(), "/private/big.bin");
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(hasHeader(refused, "WWW-Authenticate: Digest realm=\"ky realm\"")) << refused;
    // The Digest challenge must stand alone: with Basic offered beside it, a client could pick the
    // weaker scheme and Digest would go untested.
    EXPECT_EQ(refused.find("WWW-Authenticate: Basic"), std::string::npos) << refused;
    EXPECT_EQ(curlStatus({"--digest", "-u", "other:pass2"}, apache.url("/private/big.bin")), "200");
    EXPECT_EQ(curlStatus({"--digest", "-u", "user:wrong"}, apache.url("/private/big.bin")), "401");
    EXPECT_EQ(curlStatus({"--basic", "-u", "user:secret"}, apache.url("/private/big.bin")), "401");
    // One worker logs each request before it serves the next.
    EXPECT_EQ(statusLine(httpGet(apache.port(), "/last.txt")), "HTTP/1.1 404 Not Found");
    const std::string log = apache.accessLog();
    // Apache puts a backslash before quotes in logged header values, so the expected text holds
    // \"other\". The word before Digest is the user name that was logged.
    EXPECT_NE(log.find(" other Digest username=\\\"other\\\""), std::string::npos) << log;
    // The refused Basic attempt is recorded with its full Authorization value, followed by the
    // status that closes the line.
    EXPECT_NE(log.find(std::string(" Basic ") + kUserSecretBase64 + " 401\n"), std::string::npos)
        << log;
    // The dashes stand for the absent user and the absent Authorization header.
    EXPECT_NE(log.find(" - - 404\n"), std::string::npos) << log;
    expectStopsCleanly(apache);
}

TEST(KyPythonHttpPeer, AnswersInHttp10AndCloses) {
    KyPythonHttpPeer python;
    ASSERT_TRUE(python.serveSized("data.bin", 30000));
    ASSERT_TRUE(python.start());
    KyRealPeerClient client;
    ASSERT_TRUE(client.connect(python.port()));
    // Asks in HTTP/1.1 and without Connection: close, so the close that follows is the server's
    // own doing.
    ASSERT_TRUE(client.send("GET /data.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string answer = client.receiveAll();
    EXPECT_TRUE(client.peerClosed()) << "the body ends at the close";
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 200 OK");
    EXPECT_EQ(bodyOf(answer), patternBytes(30000));
    expectStopsCleanly(python);
}

TEST(KySquidPeer, ForwardsAbsoluteFormAndConnectToAnyLoopbackPort) {
    KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serveSized("big.bin", 80000));
    ASSERT_TRUE(nginx.start());
    KySquidPeer squid;
    ASSERT_TRUE(squid.start());

    // The full URL as target makes this an absolute-form request, which squid forwards to nginx.
    std::string viaProxy = httpGet(squid.port(), nginx.url("/big.bin"));
    EXPECT_EQ(statusLine(viaProxy), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(viaProxy), patternBytes(80000));

    KyRealPeerClient tunnel;
    ASSERT_TRUE(tunnel.connect(squid.port()));
    std::string target = "127.0.0.1:" + std::to_string(nginx.port());
    ASSERT_TRUE(tunnel.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    // Reads up to the blank line that ends squid's reply; from then on the connection carries
    // nginx's bytes.
    std::string established = tunnel.receiveUntil("\r\n\r\n");
    EXPECT_EQ(statusLine(established), "HTTP/1.1 200 Connection established");
    // Travels inside the tunnel to nginx. Connection: close makes nginx end the connection, which
    // lets receiveAll() finish.
    ASSERT_TRUE(tunnel.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(bodyOf(tunnel.receiveAll()), patternBytes(80000));
    expectStopsCleanly(squid);
}

TEST(KySquidPeer, OffersSchemesInOrderAndChecksEachOne) {
    KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serve("f.txt", "through"));
    ASSERT_TRUE(nginx.start());
    KySquidPeer squid;
    squid.requireAuth({KyPeerAuth::Ntlm, KyPeerAuth::Digest, KyPeerAuth::Basic}, "ky proxy",
                      kUsers);
    ASSERT_TRUE(squid.start());
    std::string url = nginx.url("/f.txt");
    std::string proxy = "127.0.0.1:" + std::to_string(squid.port());

    std::string refused = httpGet(squid.port(), url);
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 407 Proxy Authentication Required");
    // An NTLM challenge at this stage has no parameters, so the whole line is matched, whereas
    // Digest and Basic are matched up to their realm.
    std::string::size_type ntlm = refused.find("\r\nProxy-Authenticate: NTLM\r\n");
    std::string::size_type digest =
        refused.find("\r\nProxy-Authenticate: Digest realm=\"ky proxy\"");
    std::string::size_type basic = refused.find("\r\nProxy-Authenticate: Basic realm=\"ky proxy\"");
    // These must stop the test before the order is compared: npos is the largest value of its
    // type, so a missing Basic line would otherwise pass as the last one.
    ASSERT_NE(ntlm, std::string::npos) << refused;
    ASSERT_NE(digest, std::string::npos) << refused;
    ASSERT_NE(basic, std::string::npos) << refused;
    EXPECT_LT(ntlm, digest);
    EXPECT_LT(digest, basic);

    std::string allowed = httpGet(
        squid.port(), url, std::string("Proxy-Authorization: Basic ") + kUserSecretBase64 + "\r\n");
    EXPECT_EQ(statusLine(allowed), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(allowed), "through");
    EXPECT_EQ(curlStatus({"-x", proxy, "--proxy-basic", "-U", "user:wrong"}, url), "407");
    EXPECT_EQ(curlStatus({"-x", proxy, "--proxy-digest", "-U", "other:pass2"}, url), "200");
    EXPECT_EQ(curlStatus({"-x", proxy, "--proxy-digest", "-U", "other:wrong"}, url), "407");
    // This login is not in kUsers and still gets 200, so the check proves that the NTLM handshake
    // completes, not that a password is verified.
    EXPECT_EQ(curlStatus({"-x", proxy, "--proxy-ntlm", "-U", "anyone:anything"}, url), "200");
    expectStopsCleanly(squid);
}

TEST(KyDantePeer, GrantsSocks5WithoutAuthAndSocks4) {
    KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serve("f.txt", "tunnelled"));
    ASSERT_TRUE(nginx.start());
    KyDantePeer dante;
    ASSERT_TRUE(dante.start());

    KyRealPeerClient socks5;
    ASSERT_TRUE(socks5.connect(dante.port()));
    ASSERT_TRUE(socks5.send(bytes({5, 1, 0})));
    EXPECT_EQ(socks5.receive(2), bytes({5, 0}));
    // CONNECT to 127.0.0.1:port: 05 01 00 01 <address> <port>
    int port = nginx.port();
    // The port follows the address here, high byte first, the reverse of the SOCKS 4 order in
    // socks4Target().
    ASSERT_TRUE(socks5.send(bytes({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xff})));
    // The reply is 4 bytes of header, a 4-byte IPv4 address and a 2-byte port. Only the version
    // and the result code, 0 for success, are compared, as the bound address is the proxy's
    // choice.
    EXPECT_EQ(socks5.receive(10).substr(0, 2), bytes({5, 0}));
    ASSERT_TRUE(socks5.send("GET /f.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(bodyOf(socks5.receiveAll()), "tunnelled");

    KyRealPeerClient socks4;
    ASSERT_TRUE(socks4.connect(dante.port()));
    // Version 4, command 1 for CONNECT, the port and address, then a user id that ends with a zero
    // byte.
    ASSERT_TRUE(socks4.send(bytes({4, 1}) + socks4Target(port) + "kytest" + bytes({0})));
    // SOCKS 4 replies have 8 bytes and start with 0; 0x5A means that the request was granted.
    EXPECT_EQ(socks4.receive(8).substr(0, 2), bytes({0, 0x5A}));
    expectStopsCleanly(dante);
}

TEST(KyMicrosocksPeer, AsksForItsLoginAndRefusesOthers) {
    KyMicrosocksPeer microsocks;
    microsocks.requireLogin({"user", "secret"});
    ASSERT_TRUE(microsocks.start());
    // An empty login marks an exchange that ends with the answer to the greeting.
    struct Case {
        const char* what;
        std::string greeting;
        std::string greetingAnswer;
        std::string login;
        std::string loginAnswer;
    };
    // In a greeting the second byte counts the methods offered: 5, 2, 0, 2 offers methods 0 and 2,
    // and the server must pick 2, the login. Answer 0xFF means that no method suits, and it is
    // expected for the SOCKS 4 request too. In a login, 1 is the version of that exchange and each
    // text follows its length; a second answer byte of 0 accepts, any other refuses.
    const Case cases[] = {
        {"no method it takes", bytes({5, 1, 0}), bytes({5, 0xFF}), "", ""},
        {"SOCKS 4", bytes({4, 1}) + socks4Target(80) + bytes({0}), bytes({5, 0xFF}), "", ""},
        {"right login", bytes({5, 2, 0, 2}), bytes({5, 2}),
         bytes({1, 4}) + "user" + bytes({6}) + "secret", bytes({1, 0})},
        {"wrong password", bytes({5, 1, 2}), bytes({5, 2}),
         bytes({1, 4}) + "user" + bytes({5}) + "wrong", bytes({1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh connection for each case, since a refusal ends the exchange and the next case
        // starts with a greeting again.
        KyRealPeerClient client;
        ASSERT_TRUE(client.connect(microsocks.port()));
        ASSERT_TRUE(client.send(c.greeting));
        EXPECT_EQ(client.receive(2), c.greetingAnswer);
        if (c.login.empty())
            continue;
        ASSERT_TRUE(client.send(c.login));
        EXPECT_EQ(client.receive(2), c.loginAnswer);
    }
    expectStopsCleanly(microsocks);
}

} // namespace
} // namespace kytest
