// kyfetch's URLs as curl users write them: what reaches the server, and
// the rule named when one is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::withAddress;

TEST_F(Kyfetch, UrlGoesOutAsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string url;
        std::string requestLine;
    };
    const Case cases[] = {
        {"query", {}, "http://{peer}/a.cgi?x=1&y=2", "GET /a.cgi?x=1&y=2 HTTP/1.1"},
        {"escapes kept", {}, "http://{peer}/a%20b%2Fc.txt", "GET /a%20b%2Fc.txt HTTP/1.1"},
        {"fragment cut", {}, "http://{peer}/a.txt?q=1#part", "GET /a.txt?q=1 HTTP/1.1"},
        {"blank and bytes from 0x80",
         {},
         "http://{peer}/a b\xC3\xA9.txt",
         "GET /a%20b%C3%A9.txt HTTP/1.1"},
        {"other bytes the library refuses",
         {},
         "http://{peer}/~u/{x}|[y]^`\\\"<>",
         "GET /%7Eu/%7Bx%7D%7C%5By%5D%5E%60%5C%22%3C%3E HTTP/1.1"},
        {"query straight after the host", {}, "http://{peer}?x=1", "GET /?x=1 HTTP/1.1"},
        {"folder with a query", {}, "http://{peer}/dir/?x=1", "GET /dir/?x=1 HTTP/1.1"},
        {"no scheme", {}, "{peer}/a.txt", "GET /a.txt HTTP/1.1"},
        {"scheme in capitals", {}, "HTTP://{peer}/a.txt", "GET /a.txt HTTP/1.1"},
        {"blanks around", {}, "  http://{peer}/a.txt \r\n", "GET /a.txt HTTP/1.1"},
        {"--escape", {"--escape"}, "http://{peer}/a b.cgi?x=1", "GET /a%20b.cgi%3Fx%3D1 HTTP/1.1"},
        {"--no-escape after --escape",
         {"--escape", "--no-escape"},
         "http://{peer}/a.cgi?x=1",
         "GET /a.cgi?x=1 HTTP/1.1"},
        // A URL that ends in "/" or names only the server asks for that directory.
        {"directory", {}, "http://{peer}/dir/", "GET /dir/ HTTP/1.1"},
        {"server alone", {}, "http://{peer}", "GET / HTTP/1.1"},
        {"server alone, fragment cut", {}, "http://{peer}/#top", "GET / HTTP/1.1"},
        {"directory, --escape", {"--escape"}, "http://{peer}/a b/", "GET /a%20b/ HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("ok"))});
        std::vector<std::string> args = c.options;
        args.push_back(withAddress(c.url, "{peer}", peer));
        const Outcome r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        ASSERT_TRUE(peer.finish());
        const std::string request = peer.received(0);
        EXPECT_EQ(c.requestLine + "\r\n", request.substr(0, c.requestLine.size() + 2)) << request;
    }
}

TEST_F(Kyfetch, RefusedUrlNamesTheRule) {
    struct Case {
        std::string url;
        int exitCode;
        std::string errorLine;
    };
    const std::string port = "kyfetch: (3) Bad URL: the port must be 1 to 65535\n";
    const Case cases[] = {
        {"ftp://{peer}/a.txt", 1,
         "kyfetch: (1) Unsupported scheme 'ftp': only http:// and https:// URLs\n"},
        {"FTPS://{peer}/a.txt", 1,
         "kyfetch: (1) Unsupported scheme 'ftps': only http:// and https:// URLs\n"},
        {"http:///a.txt", 3, "kyfetch: (3) Bad URL: no host\n"},
        {"http://:8080/a.txt", 3, "kyfetch: (3) Bad URL: no host\n"},
        {"http://127.0.0.1:0/a.txt", 3, port},
        {"http://127.0.0.1:65536/a.txt", 3, port},
        {"http://127.0.0.1:80x/a.txt", 3, port},
        {"http://127.0.0.1:-1/a.txt", 3, port},
        {"http://bad host/a.txt", 3,
         "kyfetch: (3) Bad URL: the host name may hold only letters, digits, \"-\", \".\" and \"_\"\n"},
        {"http://[::1/a.txt", 3,
         "kyfetch: (3) Bad URL: an IPv6 address must stand in brackets: [2001:db8::1] or "
         "[fe80::1%25eth0]\n"},
        {"http://[::1]x/a.txt", 3, "kyfetch: (3) Bad URL: only a port may follow an IPv6 address\n"},
        {"http://{peer}/a\rb.txt", 3, "kyfetch: (3) Bad URL: the URL holds a control character\n"},
        {"", 3, "kyfetch: (3) Bad URL: the URL is empty\n"},
        // The password does not show in the message.
        {"http://bob:urlsecret@{peer}/a.txt", 3,
         "kyfetch: (3) Bad URL: a user name in the URL is not supported (give it with -u)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        KyScriptedPeer peer;
        const Outcome r = run({withAddress(c.url, "{peer}", peer)});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(0u, peer.acceptedCount()) << "a refused URL was fetched";
    }
}

// A build without a TLS engine says so, before anything is sent; --version
// tells either way.
TEST_F(Kyfetch, HttpsIsRefusedByABuildWithoutTls) {
    const bool tls = std::string(KYTEST_TLS_ENGINE) != "";
    const Outcome version = run({"--version"});
    EXPECT_EQ(tls, version.out.find("Protocols: http https\n") != std::string::npos) << version.out;
    if (tls) {
        return;
    }
    KyScriptedPeer peer;
    const Outcome r = run({withAddress("https://{peer}/a.txt", "{peer}", peer)});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("kyfetch: (1) Unsupported scheme 'https': this kyfetch was built without TLS\n", r.err);
    EXPECT_EQ(0u, peer.acceptedCount());
}
