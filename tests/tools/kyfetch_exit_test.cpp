// kyfetch's exit statuses follow curl's numbers, and its one error line
// names what failed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ExitCodes.h"
#include "KyfetchRun.h"

using kytest::entries;
using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::peerBytes;
using kytest::urlOf;

namespace {

// A SOCKS 4 request refused, then SOCKS 5 without authentication whose
// CONNECT is answered with reply (2 to 8 as RFC 1928 numbers them).
std::vector<KyPeerScript> socksProxyReplying(int reply) {
    // Two scripts for two connections, since the SOCKS 5 attempt comes on a new one. The lengths
    // are those of the shortest requests: SOCKS 4 takes 8 bytes plus the zero ending an empty user
    // id (9), the SOCKS 5 greeting offers one method (3), and CONNECT to an IPv4 address takes 4
    // bytes, 4 of address and 2 of port (10).
    return {KyPeerScript().expect(9).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})),
            KyPeerScript()
                .expect(3)
                .send(peerBytes({5, 0}))
                .expect(10)
                .send(peerBytes({5, reply, 0, 1, 0, 0, 0, 0, 0, 0}))};
}

std::string port(const KyScriptedPeer& peer) {
    return std::to_string(peer.port());
}

} // namespace

TEST_F(Kyfetch, FailedExchangeExitsWithCurlsNumber) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int exitCode;
        std::string errorLine;
    };
    const Case cases[] = {
        {"HTTP status", KyPeerScript::answer("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), 22,
         "kyfetch: (22) The requested URL returned error: 500\n"},
        {"401 after the credentials",
         KyPeerScript::answer("HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"), 22,
         "kyfetch: (22) The requested URL returned error: 401\n"},
        {"header not valid", KyPeerScript::answer("SMTP ready\r\n\r\n"), 8,
         "kyfetch: (8) Response header invalid\n"},
        {"reset in the body",
         KyPeerScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + std::string(20000, 'r'))
             .pause(200)
             .reset(),
         56, "kyfetch: (56) A receive of the body failed (connection reset?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        const Outcome r = run({"-f", "--timeout", "10", "-o", out("x.bin"), urlOf(peer, "/x.bin")});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        EXPECT_TRUE(entries(work.file("out")).empty());
    }
}

// Result 22 covers every socket that did not open: the socket's own error
// tells a name that did not resolve (5 the proxy's, 6 the host's) from a
// refused connection (7) and a SOCKS proxy's refusal (97).
TEST_F(Kyfetch, SocketNotOpenedExitsWithWhatTheSocketSaw) {
    KyScriptedPeer closed;
    const std::string closedPort = port(closed);
    closed.stop();
    KyScriptedPeer socksRefusing(socksProxyReplying(5));
    KyScriptedPeer socksUnreachable(socksProxyReplying(4));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string errorLine;
    };
    const Case cases[] = {
        {"host not resolved",
         {"http://no-such-host.invalid/a"},
         6,
         "kyfetch: (6) Could not resolve host: no-such-host.invalid\n"},
        {"HTTP proxy not resolved",
         {"-x", "no-such-proxy.invalid:3128", "http://127.0.0.1:9/a"},
         5,
         "kyfetch: (5) Could not resolve proxy: no-such-proxy.invalid\n"},
        {"SOCKS proxy not resolved",
         {"-x", "socks://no-such-proxy.invalid", "http://127.0.0.1:9/a"},
         5,
         "kyfetch: (5) Could not resolve proxy: no-such-proxy.invalid\n"},
        {"host not resolved through SOCKS",
         {"-x", "socks://127.0.0.1:" + closedPort, "http://no-such-host.invalid/a"},
         6,
         "kyfetch: (6) Could not resolve host: no-such-host.invalid\n"},
        {"either name through SOCKS",
         {"-x", "socks://no-such-proxy.invalid", "http://no-such-host.invalid/a"},
         6,
         "kyfetch: (6) Could not resolve host: no-such-host.invalid or SOCKS proxy "
         "no-such-proxy.invalid\n"},
        {"connection refused",
         {"http://127.0.0.1:" + closedPort + "/a"},
         7,
         "kyfetch: (7) Could not connect to 127.0.0.1:" + closedPort + "\n"},
        {"HTTP proxy refused",
         {"-x", "127.0.0.1:" + closedPort, "http://127.0.0.1:9/a"},
         7,
         "kyfetch: (7) Could not connect to proxy 127.0.0.1:" + closedPort + "\n"},
        {"SOCKS proxy refused",
         {"-x", "socks://127.0.0.1:" + closedPort, "http://127.0.0.1:9/a"},
         7,
         "kyfetch: (7) Could not connect to proxy 127.0.0.1:" + closedPort + "\n"},
        {"SOCKS: connection refused",
         {"-x", "socks://127.0.0.1:" + port(socksRefusing), "http://127.0.0.1:9/a"},
         97,
         "kyfetch: (97) The host refused the SOCKS proxy's connection\n"},
        {"SOCKS: host unreachable",
         {"-x", "socks://127.0.0.1:" + port(socksUnreachable), "http://127.0.0.1:9/a"},
         97,
         "kyfetch: (97) The SOCKS proxy says the host is unreachable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--timeout", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
    }
}

TEST_F(Kyfetch, OutputThatCannotBeWrittenExitsWith23) {
    KyScriptedPeer peer;
    peer.setDefaultScript(KyPeerScript::answer(okAnswer(std::string(5000, 'w'))));
    const Outcome noFolder = run({"-o", out("missing/x.bin"), urlOf(peer, "/x.bin")});
    EXPECT_EQ(23, noFolder.exitCode);
    // The path given is named, not the temporary file beside it.
    EXPECT_EQ("kyfetch: (23) Cannot write " + out("missing/x.bin") +
                  ": No such file or directory\n",
              noFolder.err);
    EXPECT_EQ(0u, peer.acceptedCount()) << "nothing is fetched without a place for it";

    struct stat info;
    if (stat("/dev/full", &info) == 0) {
        const Outcome full = run({"-o", "/dev/full", urlOf(peer, "/x.bin")});
        EXPECT_EQ(23, full.exitCode);
        EXPECT_EQ(0u, full.err.find("kyfetch: (23) Cannot write /dev/full: ")) << full.err;
    }
}

// CR or LF in a text that becomes part of a header line would let the
// command line add header lines of its own: refused before anything is sent.
TEST_F(Kyfetch, LineBreakInAnOptionTextIsABadOptionNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string errorLine;
    };
    // The cases cover CR LF and a lone LF, the short and the long spelling, and a break in the
    // middle as well as at the end. For -u and -U the break sits in the user name, before the
    // colon. The message gives both spellings whichever was used, and does not repeat the text
    // itself.
    const Case cases[] = {
        {{"-A", "agent\r\nX-Injected: 1"},
         "kyfetch: option -A/--user-agent holds CR or LF, which would end its header line\n"},
        {{"--user-agent=agent\n"},
         "kyfetch: option -A/--user-agent holds CR or LF, which would end its header line\n"},
        {{"-u", "bob\r\nX: 1:pw"},
         "kyfetch: option -u/--user holds CR or LF, which would end its header line\n"},
        {{"-U", "pat\n:pw"},
         "kyfetch: option -U/--proxy-user holds CR or LF, which would end its header line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorLine);
        // A new peer for each case, without a script: its count of connections must stay 0, which
        // shows that the option was refused before kyfetch connected.
        KyScriptedPeer peer;
        std::vector<std::string> args = c.args;
        args.push_back(urlOf(peer, "/a"));
        const Outcome r = run(args);
        // 2 is the status for a command line that is not valid, so the hint about --help follows
        // the error line.
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(c.errorLine + "kyfetch: try 'kyfetch --help'\n", r.err);
        EXPECT_EQ(0u, peer.acceptedCount());
    }
}

bool isListed(int exitCode) {
    size_t count = 0;
    const kyfetch::ExitStatusLine* lines = kyfetch::exitStatusLines(count);
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].code == exitCode) {
            return true;
        }
    }
    return false;
}

// --help shows the table of exit statuses, each in ascending order, and
// the statuses kyfetch gives of its own (2, 22, 23, 33, 47) are in it.
TEST_F(Kyfetch, HelpAndTheExitTableAgree) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(0, help.exitCode);
    size_t count = 0;
    const kyfetch::ExitStatusLine* lines = kyfetch::exitStatusLines(count);
    ASSERT_GT(count, 20u);
    size_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%4d ", lines[i].code);
        const std::string line = "\n" + std::string(number) + lines[i].words + "\n";
        const size_t at = help.out.find(line);
        EXPECT_NE(std::string::npos, at) << line;
        EXPECT_GT(at, last) << line;
        last = at;
    }
    for (const int own : {0, 2, 22, 23, 33, 47}) {
        EXPECT_TRUE(isListed(own)) << own;
    }
}

// Every result the library returns, with the exit status the README gives
// it; written from that list, not from kyfetch's table, so a wrong row there
// shows. A row added to the library's results belongs here too.
TEST(KyfetchExitTable, EveryResultHasCurlsExitStatus) {
    using kyfetch::BodyRefusal;
    using kyfetch::FailureFacts;
    using kyfetch::FetchRoute;
    struct Case {
        int32_t result;
        int32_t socketError;
        int exitCode;
        BodyRefusal refusal = BodyRefusal::writeFailed;
    };
    const Case cases[] = {
        {1, 0, 27},   // out of memory
        {2, 0, 3},    // bad URL
        {3, 0, 1},    // not http or https
        {5, 0, 8},    // no body stream (a body that cannot be framed)
        {7, 0, 18},   // body cut short
        {7, -14, 56}, // ... by a reset
        {7, -11, 56}, // ... by a failed receive
        {13, 0, 28},  // body timed out
        {14, 0, 23},  // output not written
        {14, 0, 63, BodyRefusal::tooLarge},
        {15, 0, 2},    // unsafe request text
        {16, 0, 47},   // too many redirects
        {17, 0, 1},    // redirect to another scheme
        {18, 0, 3},    // redirect's Location no URL
        {19, 0, 33},   // the range asked for not sent
        {20, 0, 27},   // no exchange
        {22, 0, 7},    // socket not opened, no more said
        {22, -5, 6},   // the host's name not resolved (direct)
        {22, -7, 7},   // connect refused
        {22, -13, 28}, // connect timed out
        {22, -51, 97}, // SOCKS: first of its codes
        {22, -63, 97}, // SOCKS: last of its codes
        {23, 0, 55},   // request not sent
        {24, 0, 52},   // no response header
        {24, -14, 56}, // ... by a reset
        {24, -11, 56}, // ... by a failed receive
        {25, 0, 8},    // response header invalid
        {28, 0, 1},    // request method not supported: no curl number
        {30, 0, 28},   // time-out
        {31, 0, 94},   // security provider unavailable
        {32, 0, 35},   // TLS handshake failed
        {33, 0, 60},   // certificate not trusted
        {34, 0, 60},   // certificate for another name
        {35, 0, 77},   // CA file unreadable
        {36, 0, 60},   // certificate revoked
        {37, 0, 60},   // revocation unknown, checked strictly
        {100, 0, 22},  // the lowest HTTP status
        {401, 0, 22},  // unauthorized
        {407, 0, 22},  // proxy authentication required
        {999, 0, 22},  // the highest status
        {4, 0, 1},     // not a result: no curl number
        {99, 0, 1},    // nor this
    };
    FetchRoute route;
    route.host = "srv.example";
    for (const Case& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result) + ", socket error " +
                     std::to_string(c.socketError));
        FailureFacts facts;
        facts.socketError = c.socketError;
        EXPECT_EQ(c.exitCode, kyfetch::describeFailure(c.result, facts, route, c.refusal).exitCode);
        EXPECT_TRUE(isListed(c.exitCode)) << "--help lists every exit status";
    }
    // A name not resolved through an HTTP proxy is the proxy's (5), and any
    // status a refused tunnel ends with is a receive failure (56).
    FetchRoute viaProxy = route;
    viaProxy.kind = FetchRoute::Kind::httpProxy;
    FailureFacts notResolved;
    notResolved.socketError = -5;
    EXPECT_EQ(5, kyfetch::describeFailure(22, notResolved, viaProxy, BodyRefusal::none).exitCode);
    FailureFacts tunnelRefused;
    tunnelRefused.tunnelRefusedStatus = 407;
    EXPECT_EQ(56,
              kyfetch::describeFailure(407, tunnelRefused, viaProxy, BodyRefusal::none).exitCode);
}
