// kyfetch's --connect-timeout bounds the whole connection as curl's does
// (the connect, the SOCKS exchange, the CONNECT and the TLS handshake), and
// both it and --max-time take fractions of a second and end no earlier than
// asked; against real peers on loopback that accept and then stay silent
// (or trickle).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::Outcome;

namespace {

constexpr int kExitTimedOut = 28;
// Well below the 30 seconds of kyfetch's default --timeout, which bounded
// a stalled handshake before; generous for a loaded machine.
constexpr double kLatest = 15.0;

bool hasTls() {
    return std::string(KYTEST_TLS_ENGINE) != "";
}

struct Stall {
    const char* name;
    // The arguments before the URL; {peer} is the peer's address.
    std::vector<std::string> args;
    std::string url;
    double asked; // seconds
    bool needsTls;
    KyPeerScript script = KyPeerScript().silent();
};

// A header, then a byte of the body every 200 ms, for far longer than asked.
KyPeerScript slowBody() {
    KyPeerScript script;
    script.expectHeaderBlock().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 60; ++i) {
        script.pause(200).send("x");
    }
    return script.silent();
}

std::vector<std::string> withPeer(std::vector<std::string> args, const KyScriptedPeer& peer) {
    for (std::string& arg : args) {
        arg = kytest::withAddress(arg, "{peer}", peer);
    }
    return args;
}

} // namespace

TEST_F(Kyfetch, ConnectTimeoutEndsAStalledConnectionAtItsTime) {
    const Stall stalls[] = {
        {"TLS handshake", {"--connect-timeout", "2"}, "https://{peer}/a.txt", 2.0, true},
        {"CONNECT through an HTTP proxy",
         {"--connect-timeout", "1.5", "-x", "http://{peer}"},
         "https://127.0.0.1:9/a.txt",
         1.5,
         true},
        {"SOCKS 5 proxy",
         {"--connect-timeout", "1.5", "-x", "socks5://{peer}"},
         "http://127.0.0.1:9/a.txt",
         1.5,
         false},
        {"SOCKS proxy, then a TLS handshake it never carries",
         {"--connect-timeout", "1.5", "-x", "socks://{peer}"},
         "https://127.0.0.1:9/a.txt",
         1.5,
         true},
        // Not the connection: --max-time, to the millisecond, ends the wait
        // for the answer.
        {"answer, with --max-time 0.5", {"-m", "0.5"}, "http://{peer}/a.txt", 0.5, false},
        {"slow body, with --max-time 1.5",
         {"-m", "1.5"},
         "http://{peer}/a.txt",
         1.5,
         false,
         slowBody()},
    };
    for (const Stall& stall : stalls) {
        SCOPED_TRACE(stall.name);
        if (stall.needsTls && !hasTls()) {
            continue;
        }
        KyScriptedPeer peer;
        peer.setDefaultScript(stall.script);
        ASSERT_TRUE(peer.isListening());
        std::vector<std::string> args = withPeer(stall.args, peer);
        args.push_back(withPeer({stall.url}, peer)[0]);
        const auto start = std::chrono::steady_clock::now();
        const Outcome r = run(args);
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(kExitTimedOut, r.exitCode) << r.err;
        EXPECT_GE(waited, stall.asked);
        EXPECT_LE(waited, kLatest);
        EXPECT_GE(peer.acceptedCount(), 1u) << "the peer was never reached";
    }
}

// The connection phase ends with the request: a body that takes longer
// than --connect-timeout still arrives whole.
TEST_F(Kyfetch, ConnectTimeoutLeavesASlowAnswerAlone) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .pause(700)
                             .send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsl")
                             .pause(700)
                             .send("ow")
                             .close()});
    ASSERT_TRUE(peer.isListening());
    const Outcome r = run({"--connect-timeout", "0.5", kytest::urlOf(peer, "/a.txt")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("slow", r.out);
}
