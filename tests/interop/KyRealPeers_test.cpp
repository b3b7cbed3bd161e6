#include "support/KyRealPeers.h"

#include "support/KyRealPeerNet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kytest {
namespace {

// Base64 of "user:secret", the login most of these tests use.
constexpr const char* kUserSecretBase64 = "dXNlcjpzZWNyZXQ=";

const std::vector<KyPeerUser> kUsers = {{"user", "secret"}, {"other", "pass2"}};

std::string httpGet(int port, const std::string& target, const std::string& extraHeaders = "") {
    return loopbackExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                      extraHeaders + "Connection: close\r\n\r\n");
}

std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string bodyOf(const std::string& answer) {
    std::string::size_type end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

bool hasHeader(const std::string& answer, const std::string& line) {
    return answer.substr(0, answer.find("\r\n\r\n")).find("\r\n" + line) != std::string::npos;
}

// Undoes Transfer-Encoding: chunked without extensions or trailers; "<bad>"
// when the framing is broken.
std::string unchunk(const std::string& body) {
    std::string plain;
    std::string::size_type at = 0;
    for (;;) {
        std::string::size_type lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return "<bad>";
        std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0)
            return plain;
        if (lineEnd + 2 + size + 2 > body.size())
            return "<bad>";
        plain += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// Stops the peer and checks that nothing it started is left: no process of
// its group or family, no listener on its port.
void expectStopsCleanly(KyRealPeer& peer) {
    int pid = peer.pid();
    ASSERT_NE(pid, 0);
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
    std::string path;
    {
        KyTempDir dir("kytest-tempdir");
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << "workers of other users must enter it";
        ASSERT_TRUE(dir.writeFile("a/b/c.txt", "abc"));
        ASSERT_TRUE(dir.writeSizedFile("big.bin", 70000));
        ASSERT_TRUE(dir.writeFile("empty", ""));
        EXPECT_EQ(dir.readFile("a/b/c.txt"), "abc");
        EXPECT_EQ(dir.readFile("big.bin"), patternBytes(70000));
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
    std::set<unsigned char> seen(big.begin(), big.begin() + 4096);
    EXPECT_EQ(seen.size(), 256u) << "CR, LF and NUL must all occur early";
    // A piece shifted by a few bytes must not compare equal.
    for (std::size_t shift : {1u, 2u, 256u, 1024u, 4096u})
        EXPECT_NE(big.substr(shift, 8192), big.substr(0, 8192)) << shift;
}

TEST(KyRealPeer, MissingProgramFailsTheStartWithItsName) {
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
    nginx.addServerConfig("kytest_no_such_directive on;");
    testing::AssertionResult started = nginx.start();
    EXPECT_FALSE(started);
    std::string message = started.message();
    EXPECT_NE(message.find("ended"), std::string::npos) << message;
    EXPECT_NE(message.find("kytest_no_such_directive"), std::string::npos) << message;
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

TEST(KyNginxPeer, TwoAtOnceGetTheirOwnPorts) {
    KyNginxPeer first, second;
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

} // namespace
} // namespace kytest
