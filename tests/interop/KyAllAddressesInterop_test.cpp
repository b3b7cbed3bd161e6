// Every address of a name against real peers, in a private mount namespace
// whose /etc/hosts and /etc/resolv.conf the test writes (as root; skipped,
// with the reason, where that is not possible): nginx listening on [::1],
// on 127.0.0.1 or on both, reached through "localhost", which resolves to
// both; and the system's resolver pointed at name servers started here,
// one that never answers and one that answers after a second.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

using kytest::KyNginxPeer;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::KyTempDir;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;

namespace {

// Where the name servers of this process listen: a loopback address of its
// own (from the process id, so that tests run side by side, here and in
// other checkouts, do not meet), on the port that resolv.conf cannot change.
const std::string& nameServer() {
    static const std::string address = [] {
        const unsigned pid = unsigned(::getpid());
        return "127.77." + std::to_string((pid / 250) % 250 + 1) + "." +
               std::to_string(pid % 250 + 1);
    }();
    return address;
}
constexpr uint16_t kDnsPort = 53;

// This process's own view of /etc/hosts ("localhost" as ::1 and 127.0.0.1)
// and /etc/resolv.conf (the name servers here, the resolver's own wait 30
// s), entered once and kept until the process ends: a process whose threads
// share their files cannot go back, and the threads that the C library's
// resolver starts share it. "" when it stands, else why it cannot.
class PrivateResolverFiles {
public:
    PrivateResolverFiles() {
        if (::geteuid() != 0) {
            problem = "needs root for a private mount namespace";
            return;
        }
        if (!dir.ok() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        const std::string resolvConf =
            std::string("nameserver ") + nameServer() + "\noptions timeout:30 attempts:1\n";
        if (!bindOver("/etc/hosts", "::1 localhost\n127.0.0.1 localhost\n") ||
            !bindOver("/etc/resolv.conf", resolvConf)) {
            problem =
                std::string("cannot bind-mount the resolver's files: ") + std::strerror(errno);
        }
    }
    PrivateResolverFiles(const PrivateResolverFiles&) = delete;
    PrivateResolverFiles& operator=(const PrivateResolverFiles&) = delete;
    const std::string& reasonToSkip() const { return problem; }

private:
    bool bindOver(const char* target, const std::string& text) {
        const std::string path = dir.file(std::strrchr(target, '/') + 1);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) {
            return false;
        }
        const bool written = ::write(file, text.data(), text.size()) == ssize_t(text.size());
        ::close(file);
        return written && ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    }

    // Kept with the mounts: their files must stay.
    KyTempDir dir{"kyresolv"};
    std::string problem;
};

const std::string& privateResolverFiles() {
    static const PrivateResolverFiles files;
    return files.reasonToSkip();
}

// A UDP name server on nameServer():53 that reads every query; with an
// answer delay, it answers each A query after that delay with 127.0.0.1
// (and any other query with no records); without one, it never answers.
class NameServer {
public:
    explicit NameServer(int answerAfterMilliseconds)
        : delay(answerAfterMilliseconds), socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(kDnsPort);
        ::inet_pton(AF_INET, nameServer().c_str(), &address.sin_addr);
        bound = socket >= 0 &&
                ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound) {
            worker = std::thread([this] { serve(); });
        }
    }
    ~NameServer() {
        stopping = true;
        if (worker.joinable()) {
            worker.join();
        }
        if (socket >= 0) {
            ::close(socket);
        }
    }
    bool isListening() const { return bound; }
    int queries() const { return queryCount; }

private:
    void serve() {
        while (!stopping) {
            pollfd entry = {socket, POLLIN, 0};
            if (::poll(&entry, 1, 50) != 1) {
                continue;
            }
            char query[512];
            sockaddr_in from = {};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(socket, query, sizeof query, 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length < 17) {
                continue;
            }
            ++queryCount;
            if (delay < 0) {
                continue; // silent
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const std::string reply = answerTo(std::string(query, size_t(length)));
            ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromLength);
        }
    }

    // The query with the answer flags, and for an A question one record of 127.0.0.1.
    static std::string answerTo(const std::string& query) {
        std::string reply = query;
        reply[2] = char(0x81); // a response, recursion desired
        reply[3] = char(0x80); // recursion available, no error
        const size_t questionEnd = query.find('\0', 12) + 5;
        const bool askA = questionEnd <= query.size() && query[questionEnd - 4] == 0 &&
                          query[questionEnd - 3] == 1;
        reply.resize(questionEnd);
        reply[6] = 0;
        reply[7] = askA ? 1 : 0;
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (askA) {
            reply +=
                std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01", 16);
        }
        return reply;
    }

    int delay;
    int socket;
    bool bound = false;
    std::atomic<bool> stopping{false};
    std::atomic<int> queryCount{0};
    std::thread worker;
};

// A port of [::1] that nothing listens on now (taken and given back).
int freeIPv6Port() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin6_port);
    }
    ::close(probe);
    return port;
}

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
    double seconds = 0;
};

Fetched fetch(const std::string& url, int32_t connectTimeoutMilliseconds = 0) {
    KyDownloaderConfig config;
    config.setAllAddresses(1);
    config.setConnectTimeoutMilliseconds(connectTimeoutMilliseconds);
    KyDownloader downloader(&config);
    Fetched run;
    char destination[64] = {};
    const auto start = std::chrono::steady_clock::now();
    run.result = downloader.fetch(KySimpleString(url.c_str()), destination, sizeof destination, 20,
                                  &run.info);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.body.assign(destination, static_cast<size_t>(run.info.bytesCopied));
    return run;
}

} // namespace

// One nginx on 127.0.0.1 and [::1] at one port and on [::1] alone at
// another, and one on 127.0.0.1 alone: "localhost" reaches each.
TEST(KyAllAddressesInterop, LocalhostReachesNginxOnWhicheverFamilyListens) {
    if (!privateResolverFiles().empty()) {
        GTEST_SKIP() << privateResolverFiles();
    }
    const int ipv6Only = freeIPv6Port();
    ASSERT_NE(ipv6Only, 0);
    KyNginxPeer both;
    both.addServerConfig("listen [::1]:@PORT@;\nlisten [::1]:" + std::to_string(ipv6Only) + ";");
    ASSERT_TRUE(both.serve("a.txt", "served"));
    ASSERT_TRUE(both.start());
    KyNginxPeer ipv4Only;
    ASSERT_TRUE(ipv4Only.serve("a.txt", "served"));
    ASSERT_TRUE(ipv4Only.start());
    struct Case {
        const char* title;
        int port;
        const char* connected;
        int32_t tried;
    };
    const Case cases[] = {
        {"both listen: the preferred IPv6 one", both.port(), "::1", 1},
        {"IPv6 alone", ipv6Only, "::1", 1},
        {"IPv4 alone: the refused IPv6 address moves on at once", ipv4Only.port(), "127.0.0.1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Fetched run = fetch("http://localhost:" + std::to_string(c.port) + "/a.txt", 5000);
        EXPECT_EQ(run.result, 0) << both.logs();
        EXPECT_EQ(run.body, "served");
        EXPECT_STREQ(run.info.connectedAddress.cStr(), c.connected);
        EXPECT_EQ(run.info.addressesTried, c.tried);
    }
    const Fetched literal = fetch("http://[::1]:" + std::to_string(ipv6Only) + "/a.txt");
    EXPECT_EQ(literal.result, 0);
    EXPECT_EQ(literal.body, "served");
}

// A name server that never answers, while the resolver itself would wait
// 30 seconds: the lookup ends with the connect time-out.
TEST(KyAllAddressesInterop, ASilentNameServerHoldsTheLookupOnlyForTheConnectTimeOut) {
    if (!privateResolverFiles().empty()) {
        GTEST_SKIP() << privateResolverFiles();
    }
    NameServer silent(-1);
    ASSERT_TRUE(silent.isListening()) << "cannot listen on " << nameServer() << ":53";
    const Fetched run = fetch("http://never.kytest.example/a.txt", 1500);
    // -13, the connect time-out's code: the resolver's own 30 s wait would
    // end in a name not resolved (-5).
    EXPECT_EQ(run.result, 22);
    EXPECT_EQ(run.info.socketError, -13);
    EXPECT_GE(silent.queries(), 1);
}

// A name server that answers after a second, within a connect time-out of
// ten: the lookup waits for it and the fetch reaches the address.
TEST(KyAllAddressesInterop, ASlowNameServerWithinTheTimeIsWaitedFor) {
    if (!privateResolverFiles().empty()) {
        GTEST_SKIP() << privateResolverFiles();
    }
    NameServer slow(1000);
    ASSERT_TRUE(slow.isListening()) << "cannot listen on " << nameServer() << ":53";
    KyScriptedPeer origin(
        {KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow")});
    ASSERT_TRUE(origin.isListening());
    const Fetched run =
        fetch("http://slow.kytest.example:" + std::to_string(origin.port()) + "/a.txt", 10000);
    EXPECT_EQ(run.result, 0) << run.info.socketError;
    EXPECT_EQ(run.body, "slow");
    EXPECT_STREQ(run.info.connectedAddress.cStr(), "127.0.0.1");
    EXPECT_GE(slow.queries(), 1);
    EXPECT_GE(run.seconds, 0.9);
}
