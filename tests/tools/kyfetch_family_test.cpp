// -4 and -6: kyfetch connects over the family asked only. Two nginx servers
// share a port, one on 127.0.0.1 and one on [::1], and "localhost" names
// both in this process's own /etc/hosts (a private mount namespace, as
// root; skipped, with the reason, where that is not possible), which the
// kyfetch runs started here inherit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "KyfetchRun.h"
#include "support/KyRealPeers.h"

using kytest::Kyfetch;
using kytest::KyNginxPeer;
using kytest::KyTempDir;
using kytest::Outcome;

namespace {

// "" once "localhost" resolves to ::1 and 127.0.0.1 for this process and
// its children, else why it cannot. The mounts stay until the process ends.
std::string hostsWithBothLoopbacks(const KyTempDir& dir) {
    if (::geteuid() != 0) {
        return "needs root for a private mount namespace";
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("no private mount namespace: ") + std::strerror(errno);
    }
    const std::string path = dir.file("hosts");
    const std::string text = "::1 localhost\n127.0.0.1 localhost\n";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = file >= 0 && ::write(file, text.data(), text.size()) == ssize_t(text.size());
    if (file >= 0) {
        ::close(file);
    }
    if (!written || ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot bind-mount /etc/hosts: ") + std::strerror(errno);
    }
    return "";
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(Kyfetch, IPv4AndIPv6OnlyReachTheServerOfThatFamily) {
    KyTempDir hostsDir("kyfetch-hosts");
    const std::string problem = hostsWithBothLoopbacks(hostsDir);
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    KyNginxPeer ipv4;
    ASSERT_TRUE(ipv4.serve("a.txt", "four"));
    ASSERT_TRUE(ipv4.start());
    const std::string port = std::to_string(ipv4.port());
    // Its own 127.0.0.1 port besides, which the fetches here never use.
    KyNginxPeer ipv6;
    ipv6.addServerConfig("listen [::1]:" + port + ";");
    ASSERT_TRUE(ipv6.serve("a.txt", "six"));
    ASSERT_TRUE(ipv6.start());
    const std::string url = "http://localhost:" + port + "/a.txt";
    struct Case {
        std::vector<std::string> flags;
        const char* body;
        const char* connected;
    };
    const Case cases[] = {
        {{"-4"}, "four", "127.0.0.1"},
        {{"--ipv6"}, "six", "::1"},
        {{"-4", "-6"}, "six", "::1"},
        {{"-6", "--ipv4"}, "four", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-v", "--dump-config", url});
        SCOPED_TRACE(args[0] + (c.flags.size() > 1 ? " " + args[1] : ""));
        const Outcome r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.err << ipv4.logs() << ipv6.logs();
        EXPECT_EQ(c.body, r.out);
        EXPECT_TRUE(holds(r.err, std::string("address family : ") + (c.body[0] == 's' ? "6" : "4")))
            << r.err;
        EXPECT_TRUE(holds(r.err, std::string("connected to ") + c.connected)) << r.err;
    }
}

TEST_F(Kyfetch, AnAddressOfTheOtherFamilyIsNotResolved) {
    struct Case {
        const char* flag;
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"-6", "http://127.0.0.1:9/a", "127.0.0.1"},
        {"-4", "http://[::1]:9/a", "[::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const Outcome r = run({"-v", c.flag, c.url});
        EXPECT_EQ(6, r.exitCode) << r.err;
        EXPECT_TRUE(holds(r.err, std::string("kyfetch: (6) Could not resolve host: ") + c.host))
            << r.err;
        EXPECT_TRUE(holds(r.err, "* result 22: socket not opened (")) << r.err;
    }
}
