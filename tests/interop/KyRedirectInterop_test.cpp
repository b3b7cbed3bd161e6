// kyfetch -L against nginx's own redirects (return 301 and 302, relative and
// absolute, a loop), through squid too, and the server's credentials on the
// wire: they reach nginx, the first origin, and never the scripted peer on
// another port of the same host, to which nginx redirects after it has
// checked them; a redirect back to nginx gets them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/KyRealPeers.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

const std::vector<kytest::KyPeerUser> kUsers = {{"bob", "builder"}};
constexpr const char* kBody = "the landing page\n";

struct KyfetchRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// kyfetch of this build with args, its standard error in folder.
KyfetchRun runKyfetch(const std::vector<std::string>& args, const kytest::KyTempDir& folder) {
    std::string command = std::string(KYHTTP_BINARY_DIR) + "/tools/kyfetch/kyfetch";
    for (const std::string& arg : args) {
        command += " " + quoted(arg);
    }
    const std::string errors = folder.file("kyfetch-stderr.txt");
    command += " --timeout 20 2>" + quoted(errors) + " </dev/null";
    const kytest::KyShellRun shell = kytest::runShellCommand(command);
    KyfetchRun run;
    run.exitCode = shell.exitCode;
    run.out = shell.out;
    bool found = false;
    run.err = folder.readFile("kyfetch-stderr.txt", &found);
    return run;
}

std::string redirectTo(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// nginx serving f.txt, its redirects, and /guarded/ behind Basic: a file
// that is missing there redirects to the other origin, once the
// credentials have passed.
class KyRedirectInterop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(other.isListening());
        ASSERT_TRUE(nginx.serve("f.txt", kBody));
        nginx.requireBasicAuth("ky", kUsers);
        nginx.addServerConfig(R"(
        location = /moved { return 301 /f.txt; }
        location = /relative { absolute_redirect off; return 302 ./f.txt; }
        location = /loop { return 302 $uri; }
        location /guarded/ {
            alias @WWW@/;
            auth_basic "ky";
            auth_basic_user_file @WWW@/../users.htpasswd;
            error_page 404 = @away;
        }
        location @away { return 302 http://127.0.0.1:)" +
                              std::to_string(other.port()) + R"(/landing.txt; })");
        ASSERT_TRUE(nginx.start());
    }

    KyfetchRun run(const std::vector<std::string>& args) {
        return runKyfetch(args, nginx.folder());
    }

    KyScriptedPeer other;
    kytest::KyNginxPeer nginx;
};

} // namespace

TEST_F(KyRedirectInterop, FollowsNginxsRedirectsAbsoluteAndRelative) {
    for (const char* path : {"/moved", "/relative"}) {
        SCOPED_TRACE(path);
        const KyfetchRun r =
            run({"-L", "-w", "\\n%{num_redirects} %{url_effective}", nginx.url(path)});
        EXPECT_EQ(0, r.exitCode) << r.err << nginx.logs();
        EXPECT_EQ(std::string(kBody) + "\n1 " + nginx.url("/f.txt"), r.out);
        // Without -L the redirect is the answer, its body written as curl does.
        EXPECT_EQ(0, run({nginx.url(path)}).exitCode);
    }
}

TEST_F(KyRedirectInterop, FollowsThroughAnHttpProxy) {
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    const KyfetchRun r =
        run({"-L", "-x", "127.0.0.1:" + std::to_string(squid.port()), nginx.url("/moved")});
    EXPECT_EQ(0, r.exitCode) << r.err << squid.logs();
    EXPECT_EQ(kBody, r.out);
}

TEST_F(KyRedirectInterop, ALoopEndsWith47) {
    const KyfetchRun r = run({"-L", "-w", "%{num_redirects}", nginx.url("/loop")});
    EXPECT_EQ(47, r.exitCode);
    EXPECT_EQ("50", r.out);
    EXPECT_EQ("kyfetch: (47) Too many redirects (at most 50 followed)\n", r.err);
    const KyfetchRun fewer =
        run({"-L", "--max-redirs", "3", "-w", "%{num_redirects}", nginx.url("/loop")});
    EXPECT_EQ(47, fewer.exitCode);
    EXPECT_EQ("3", fewer.out);
}

// nginx checks bob's credentials, then sends kyfetch to another port: the
// request there carries no Authorization line.
TEST_F(KyRedirectInterop, CredentialsStopAtTheFirstOrigin) {
    other.add(KyPeerScript::answer("HTTP/1.1 401 Unauthorized\r\n"
                                   "WWW-Authenticate: Basic realm=\"elsewhere\"\r\n"
                                   "Content-Length: 0\r\n\r\n"));
    const KyfetchRun r = run(
        {"-f", "-L", "-u", "bob:builder", "-H", "Cookie: id=1", nginx.url("/guarded/missing.txt")});
    EXPECT_EQ(22, r.exitCode) << r.err << nginx.logs();
    EXPECT_EQ("kyfetch: (22) The requested URL returned error: 401\n", r.err);
    ASSERT_TRUE(other.finish());
    ASSERT_EQ(1u, other.acceptedCount()) << "the other origin's challenge was answered";
    const std::string request = other.received(0);
    EXPECT_EQ(0u, request.find("GET /landing.txt HTTP/1.1\r\n")) << request;
    EXPECT_EQ(std::string::npos, request.find("Authorization")) << request;
    EXPECT_EQ(std::string::npos, request.find("Cookie")) << request;
}

// Sent back to nginx, kyfetch answers its challenge again: the credentials
// belong to that origin, whatever lay between.
TEST_F(KyRedirectInterop, ARedirectBackToTheFirstOriginGetsTheCredentialsAgain) {
    other.add(KyPeerScript::answer(redirectTo(nginx.url("/guarded/f.txt"))));
    const KyfetchRun r = run({"-L", "-u", "bob:builder", "-w", "\\n%{num_redirects}",
                              nginx.url("/guarded/missing.txt")});
    EXPECT_EQ(0, r.exitCode) << r.err << nginx.logs();
    EXPECT_EQ(std::string(kBody) + "\n2", r.out);
    ASSERT_TRUE(other.finish());
    EXPECT_EQ(std::string::npos, other.received(0).find("Authorization"));
}
