// kyfetch's exit statuses follow curl's numbers, and its one error line
// names what failed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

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

// Each script makes the exchange fail at a different stage: a complete answer with an error
// status, a header that is not HTTP, and a body that breaks off. An error status alone leads to
// 22, without an option asking for it.
TEST_F(Kyfetch, FailedExchangeExitsWithCurlsNumber) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int exitCode;
        std::string errorLine;
    };
    // The last script announces 90000 bytes, sends 20000 and then resets. A reset can discard data
    // the receiver has not read yet, so the pause gives kyfetch time to take the header first;
    // otherwise the failure could show up before the body.
    const Case cases[] = {
        {"HTTP status", KyPeerScript::answer("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), 22,
         "kyfetch: result 500: HTTP status 500\n"},
        {"401 after the credentials",
         KyPeerScript::answer("HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"), 22,
         "kyfetch: result 401: HTTP status 401\n"},
        {"header not valid", KyPeerScript::answer("SMTP ready\r\n\r\n"), 8,
         "kyfetch: result 25: response header invalid\n"},
        {"reset in the body",
         KyPeerScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + std::string(20000, 'r'))
             .pause(200)
             .reset(),
         56, "kyfetch: result 7: a receive of the body failed (connection reset?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        // The timeout keeps a run that hangs from holding up the whole suite.
        const Outcome r = run({"--timeout", "10", "-o", out("x.bin"), urlOf(peer, "/x.bin")});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        // Nothing may remain in out/, neither x.bin nor a partial file under another name, even
        // after 20000 bytes of the body had arrived.
        EXPECT_TRUE(entries(work.file("out")).empty());
    }
}

// Result 22 covers every socket that did not open: the socket's own error
// tells a name that did not resolve (5 the proxy's, 6 the host's) from a
// refused connection (7) and a SOCKS proxy's refusal (97).
TEST_F(Kyfetch, SocketNotOpenedExitsWithWhatTheSocketSaw) {
    // Listening once and stopping yields a port number that was free a moment ago, so a connection
    // to it is refused at once instead of timing out.
    KyScriptedPeer closed;
    const std::string closedPort = port(closed);
    closed.stop();
    // Reply 5 is "connection refused" and 4 "host unreachable" in RFC 1928. Each peer's two
    // scripts serve one run, so a second case needs a peer of its own.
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
         "kyfetch: result 22: could not resolve host no-such-host.invalid\n"},
        {"HTTP proxy not resolved",
         {"-x", "no-such-proxy.invalid:3128", "http://127.0.0.1:9/a"},
         5,
         "kyfetch: result 22: could not resolve proxy no-such-proxy.invalid\n"},
        {"SOCKS proxy not resolved",
         {"-x", "socks://no-such-proxy.invalid", "http://127.0.0.1:9/a"},
         5,
         "kyfetch: result 22: could not resolve proxy no-such-proxy.invalid\n"},
        {"host not resolved through SOCKS",
         {"-x", "socks://127.0.0.1:" + closedPort, "http://no-such-host.invalid/a"},
         6,
         "kyfetch: result 22: could not resolve host no-such-host.invalid\n"},
        {"either name through SOCKS",
         {"-x", "socks://no-such-proxy.invalid", "http://no-such-host.invalid/a"},
         6,
         "kyfetch: result 22: could not resolve host no-such-host.invalid or SOCKS proxy "
         "no-such-proxy.invalid\n"},
        {"connection refused",
         {"http://127.0.0.1:" + closedPort + "/a"},
         7,
         "kyfetch: result 22: could not connect to 127.0.0.1:" + closedPort + "\n"},
        {"HTTP proxy refused",
         {"-x", "127.0.0.1:" + closedPort, "http://127.0.0.1:9/a"},
         7,
         "kyfetch: result 22: could not connect to proxy 127.0.0.1:" + closedPort + "\n"},
        {"SOCKS proxy refused",
         {"-x", "socks://127.0.0.1:" + closedPort, "http://127.0.0.1:9/a"},
         7,
         "kyfetch: result 22: could not connect to proxy 127.0.0.1:" + closedPort + "\n"},
        {"SOCKS: connection refused",
         {"-x", "socks://127.0.0.1:" + port(socksRefusing), "http://127.0.0.1:9/a"},
         97,
         "kyfetch: result 22: the host refused the SOCKS proxy's connection\n"},
        {"SOCKS: host unreachable",
         {"-x", "socks://127.0.0.1:" + port(socksUnreachable), "http://127.0.0.1:9/a"},
         97,
         "kyfetch: result 22: the SOCKS proxy says the host is unreachable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--timeout", "10"};
        // The case's own arguments follow the timeout, so the URL stays last.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
    }
}

TEST_F(Kyfetch, OutputThatCannotBeWrittenExitsWith23) {
    KyScriptedPeer peer;
    // A default script and not a list of them, because the number of connections varies: the first
    // run must make none, and the second happens only where /dev/full exists.
    peer.setDefaultScript(KyPeerScript::answer(okAnswer(std::string(5000, 'w'))));
    // out/ exists but out/missing does not, so the file cannot be created. That has to be noticed
    // before the request, as the count of connections below shows.
    const Outcome noFolder = run({"-o", out("missing/x.bin"), urlOf(peer, "/x.bin")});
    EXPECT_EQ(23, noFolder.exitCode);
    EXPECT_EQ(0u, noFolder.err.find("kyfetch: cannot create ")) << noFolder.err;
    EXPECT_EQ(0u, peer.acceptedCount()) << "nothing is fetched without a place for it";

    struct stat info;
    // /dev/full can be opened, but a write to it fails as if the disk were full. This reaches the
    // failure during writing (result 14), which the missing folder cannot. The step is left out on
    // systems without the device. The comparison ends before the system's own error text.
    if (stat("/dev/full", &info) == 0) {
        const Outcome full = run({"-o", "/dev/full", urlOf(peer, "/x.bin")});
        EXPECT_EQ(23, full.exitCode);
        EXPECT_EQ(0u, full.err.find("kyfetch: result 14: cannot write /dev/full: ")) << full.err;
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
