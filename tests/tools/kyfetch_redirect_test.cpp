// kyfetch -L, --max-redirs, -H and the -v trace, against the scripted peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::addressOf;
using kytest::kBasicChallenge;
using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::urlOf;

namespace {

std::string redirectTo(const std::string& location, int status = 302) {
    return "HTTP/1.1 " + std::to_string(status) + " Found\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\n\r\nmoved";
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& last) {
    args.push_back(last);
    return args;
}

} // namespace

TEST_F(Kyfetch, RedirectsAreFollowedOnlyWithLocation) {
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string out;
        size_t connections;
    };
    const Case cases[] = {
        // Without -L the redirect's own body is the answer, and --max-redirs does nothing.
        {{"-f"}, 0, "moved", 1},  {{"-f", "--max-redirs", "5"}, 0, "moved", 1},
        {{"-L"}, 0, "final", 2},  {{"--location", "--max-redirs", "1"}, 0, "final", 2},
        {{"-sL"}, 0, "final", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "(none)" : c.options[0]);
        KyScriptedPeer peer({KyPeerScript::answer(redirectTo("/final.txt", 301)),
                             KyPeerScript::answer(okAnswer("final"))});
        const Outcome r = run(with(c.options, urlOf(peer, "/first.txt")));
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_EQ(c.out, r.out);
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(c.connections, peer.acceptedCount());
        if (c.connections == 1) {
            EXPECT_EQ(0u, r.err.find("kyfetch: warning: the answer is a redirect (301) to "))
                << r.err;
            EXPECT_NE(std::string::npos, r.err.find("; use -L to follow it\n")) << r.err;
        }
    }
}

TEST_F(Kyfetch, TooManyRedirectsExitWith47) {
    struct Case {
        std::vector<std::string> options;
        size_t connections;
        std::string errorLine;
    };
    const Case cases[] = {
        {{"-L"}, 51, "kyfetch: (47) Too many redirects (at most 50 followed)\n"},
        {{"-L", "--max-redirs", "2"}, 3, "kyfetch: (47) Too many redirects (at most 2 followed)\n"},
        // curl's -L --max-redirs 0 follows none and calls the first one too many.
        {{"-L", "--max-redirs=0"}, 1, "kyfetch: (47) Too many redirects (at most 0 followed)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorLine);
        KyScriptedPeer loop;
        loop.setDefaultScript(KyPeerScript::answer(redirectTo("/loop")));
        const Outcome r = run(with(c.options, urlOf(loop, "/loop")));
        EXPECT_EQ(47, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        ASSERT_TRUE(loop.finish());
        EXPECT_EQ(c.connections, loop.acceptedCount());
    }
    for (const char* bad : {"-2", "many", "", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(2, run({"-L", "--max-redirs", bad, "http://127.0.0.1:9/a"}).exitCode);
    }
}

TEST_F(Kyfetch, RedirectThatCannotBeFollowedExitsAsCurlDoes) {
    struct Case {
        std::string location;
        int exitCode;
        std::string errorLine;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/s.txt", 1,
         "kyfetch: (1) A redirect to a scheme kyfetch cannot fetch: "
         "ftp://127.0.0.1/s.txt\n"},
        {"http://bob:pw@127.0.0.1/s.txt", 3,
         "kyfetch: (3) A redirect whose Location is not a URL to fetch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        KyScriptedPeer peer({KyPeerScript::answer(redirectTo(c.location))});
        const Outcome r = run({"-L", urlOf(peer, "/a")});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, peer.acceptedCount());
    }
}

TEST_F(Kyfetch, WriteOutTellsWhereTheRedirectsLed) {
    const std::string format = "%{http_code} %{num_redirects} %{url_effective} [%{redirect_url}]";
    KyScriptedPeer peer({KyPeerScript::answer(redirectTo("/b.txt")),
                         KyPeerScript::answer(redirectTo("c.txt?x=1")),
                         KyPeerScript::answer(okAnswer("c"))});
    const Outcome followed = run({"-L", "-w", format, "-o", out("c.txt"), urlOf(peer, "/a.txt")});
    EXPECT_EQ(0, followed.exitCode) << followed.err;
    EXPECT_EQ("200 2 " + urlOf(peer, "/c.txt?x=1") + " []", followed.out);

    // Unfollowed, the redirect's target; an http URL shows without port 80.
    KyScriptedPeer once({KyPeerScript::answer(redirectTo("http://other.invalid/x.txt"))});
    const Outcome unfollowed = run({"-s", "-w", format, urlOf(once, "/a.txt")});
    EXPECT_EQ(0, unfollowed.exitCode); // curl's way: the redirect's body is the answer
    EXPECT_EQ("moved302 0 " + urlOf(once, "/a.txt") + " [http://other.invalid/x.txt]",
              unfollowed.out);
}

// The credentials of -u, and -H lines bound to the first origin, reach the
// first host:port only: another port of the same host gets none.
TEST_F(Kyfetch, CredentialsNeverFollowARedirectToAnotherOrigin) {
    KyScriptedPeer other({KyPeerScript::answer(kBasicChallenge)});
    KyScriptedPeer first({KyPeerScript::answer(kBasicChallenge),
                          KyPeerScript::answer(redirectTo(urlOf(other, "/o.txt")))});
    const Outcome r = run({"-f", "-L", "-u", "bob:secret", "-H", "Cookie: id=7", "-H", "X-Any: 1",
                           urlOf(first, "/f.txt")});
    EXPECT_EQ(22, r.exitCode);
    EXPECT_EQ("kyfetch: (22) The requested URL returned error: 401\n", r.err);
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(other.finish());
    // base64 of bob:secret
    EXPECT_NE(std::string::npos,
              first.received(1).find("\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n"));
    EXPECT_NE(std::string::npos, first.received(1).find("\r\nCookie: id=7\r\n"));
    EXPECT_EQ(1u, other.acceptedCount());
    EXPECT_EQ(std::string::npos, other.received(0).find("Authorization")) << other.received(0);
    EXPECT_EQ(std::string::npos, other.received(0).find("Cookie")) << other.received(0);
    EXPECT_NE(std::string::npos, other.received(0).find("\r\nX-Any: 1\r\n"));
}

TEST_F(Kyfetch, HeaderOptionAddsReplacesOrRemovesLines) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {{"-H", "X-Trace: 1", "--header", "X-Other:two"},
         {"\r\nConnection: Close\r\nX-Trace: 1\r\nX-Other:two\r\n\r\n"},
         {}},
        {{"-H", "Accept:"}, {"\r\nUser-Agent: "}, {"Accept:"}},
        {{"-H", "accept: text/plain"}, {"\r\naccept: text/plain\r\nPragma:"}, {"*/*"}},
        // A header line of the name takes the place of -A's.
        {{"-A", "agent-a", "-H", "User-Agent: agent-h"},
         {"\r\nUser-Agent: agent-h\r\n"},
         {"agent-a"}},
        {{"-H", "Host: virtual.example"}, {"\r\nHost: virtual.example\r\n"}, {"Host: 127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("ok"))});
        const Outcome r = run(with(c.options, urlOf(peer, "/h")));
        EXPECT_EQ(0, r.exitCode) << r.err;
        ASSERT_TRUE(peer.finish());
        const std::string request = peer.received(0);
        for (const std::string& text : c.present) {
            EXPECT_NE(std::string::npos, request.find(text)) << request;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(std::string::npos, request.find(text)) << request;
        }
    }
}

TEST_F(Kyfetch, HeaderThatIsNoHeaderLineIsABadOption) {
    struct Case {
        std::string value;
        std::string errorLine;
    };
    const Case cases[] = {
        {"X-A: 1\r\nX-Injected: 1",
         "kyfetch: option -H/--header holds CR or LF, which would end its header line\n"},
        {"X-A: 1\nX-Injected: 1",
         "kyfetch: option -H/--header holds CR or LF, which would end its header line\n"},
        {"NoColon",
         "kyfetch: option -H/--header 'NoColon' is not a header line (NAME: VALUE, or NAME: to "
         "remove one)\n"},
        {"X Name: 1",
         "kyfetch: option -H/--header 'X Name: 1' is not a header line (NAME: VALUE, or NAME: to "
         "remove one)\n"},
        {"X-Empty;",
         "kyfetch: option -H/--header 'X-Empty;' is not a header line (NAME: VALUE, or NAME: to "
         "remove one)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        KyScriptedPeer peer;
        const Outcome r = run({"-H", c.value, urlOf(peer, "/a")});
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(c.errorLine + "kyfetch: try 'kyfetch --help'\n", r.err);
        EXPECT_EQ(0u, peer.acceptedCount());
    }
}

// -v shows every exchange as curl does: "> " before each line sent, "< "
// before each header line received, "* " for a redirect, credentials masked.
TEST_F(Kyfetch, VerboseTracesEveryExchange) {
    KyScriptedPeer peer({KyPeerScript::answer(kBasicChallenge),
                         KyPeerScript::answer(redirectTo("/next.txt")),
                         KyPeerScript::answer(okAnswer("traced"))});
    const std::string host = addressOf(peer);
    const Outcome r = run({"-v", "-L", "-u", "bob:secret", urlOf(peer, "/a.txt")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("traced", r.out);
    const std::string request = "> GET /a.txt HTTP/1.1\n"
                                "> Host: " +
                                host +
                                "\n"
                                "> User-Agent: kyfetch/0.1.0\n"
                                "> Accept: */*\n"
                                "> Pragma: no-cache\n"
                                "> Cache-Control: no-cache,no-store\n";
    const std::string challenge = "< HTTP/1.1 401 Unauthorized\n"
                                  "< WWW-Authenticate: Basic realm=\"r\"\n"
                                  "< Content-Length: 0\n"
                                  "< \n";
    const std::string tail = "> Proxy-Connection: Keep-Alive\n> Connection: Close\n> \n";
    const std::string expected =
        request + tail + challenge + request + "> Authorization: Basic *****\n" + tail +
        "< HTTP/1.1 302 Found\n< Location: /next.txt\n< Content-Length: 5\n< \n"
        "* redirect 1: http://" +
        host + "/next.txt\n" + "> GET /next.txt HTTP/1.1\n";
    EXPECT_EQ(expected, r.err.substr(0, expected.size())) << r.err;
    // Each hop starts a negotiation of its own: no credentials until asked.
    EXPECT_NE(std::string::npos,
              r.err.find("> Cache-Control: no-cache,no-store\n" + tail + "< HTTP/1.1 200 OK\n"));
    EXPECT_EQ(std::string::npos, r.err.find("Ym9i")) << "credentials in the trace";
}
