// The fault matrix: for sample exchanges (plain and chunked bodies, SOCKS 4,
// SOCKS 5 with a password, SOCKS 4a and SOCKS 5 with the name, Basic, Digest and both legs of NTLM,
// with the server and with an HTTP proxy, Negotiate that cannot start, and redirects) the peers
// close, reset or fall silent after every byte of their answers in turn, and the fetch must end
// with the code of the phase it was in: never a success, a crash, a leak or a hang. A second matrix
// fails every platform call of a clean run in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryCut;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

// The limit that turns a silent peer into an error code: a Stall cut is expected to end in 22, 13
// or 30, which it can only do if the wait is bounded. A value of 0 would lift the limit, and such
// runs would be reported as hung.
constexpr int32_t kTimeoutSeconds = 2;
// Must not occur in kBody, or a stray body byte written past the reported count could pass for an
// untouched one.
constexpr char kCanary = '#';
// Sixteen different characters, so that a lost, repeated or shifted byte shows in a comparison.
// The chunked exchange cuts it into 5 and 11 bytes; a change here must be carried into that text
// too.
const char* const kBody = "0123456789abcdef";
const char* const kNtlmChallenge =
    "TlRMTVNTUAACAAAADAAMADAAAAAFgoECASNFZ4mrze8AAAAAAAAAAGIAYgA8AAAARABPAE0AQQBJAE4AAgAM"
    "AEQATwBNAEEASQBOAAEADABTAEUAUgBWAEUAUgAEABQAZABvAG0AYQBpAG4ALgBjAG8AbQADACIAcwBlAHIA"
    "dgBlAHIALgBkAG8AbQBhAGkAbgAuAGMAbwBtAAAAAAA=";

// Where the bytes that the client reads belong, which decides the code of a
// cut inside them.
enum class Phase {
    Socks,       // a SOCKS reply: the socket is not opened (22)
    Header,      // a response header block (24, or 30 when the peer falls silent)
    Body,        // a body of declared length or in chunks (7, or 13)
    DrainedBody, // a challenge body drained before the next request on its socket
};

// Maps the phase of the first missing byte and the kind of cut to the one code that fetch() may
// return. For example, a header cut by a silent peer gives 30, while a close or a reset at the
// same byte gives 24.
int32_t expectedCode(Phase phase, KyMemoryCut how) {
    switch (phase) {
    // Before the tunnel stands, the kind of cut makes no difference: all three count as a socket
    // that could not be opened.
    case Phase::Socks:
        return 22;
    case Phase::Header:
        return how == KyMemoryCut::Stall ? 30 : 24;
    case Phase::Body:
        return how == KyMemoryCut::Stall ? 13 : 7;
    case Phase::DrainedBody:
        // The drain ends early; the next request then meets the closed peer
        // (24), cannot go out on the reset one (23), or waits in vain (30).
        return how == KyMemoryCut::Close ? 24 : how == KyMemoryCut::Reset ? 23 : 30;
    }
    // Reached only by a value outside the enumerators. No case above yields -1, so it cannot be
    // confused with an expected code.
    return -1;
}

// A run of bytes that share one phase. It may join several sends of a peer: the SOCKS 5 replies of
// 2, 2 and 10 bytes form a single segment of 14.
struct Segment {
    Phase phase;
    std::string bytes;
};

// SocksByName: the proxy resolves the server's name, which the network
// here does not know.
enum class Route { Direct, HttpProxy, Socks, SocksByName };

// One exchange: the peers' connection scripts, and the bytes that a clean
// run reads, in order, by phase.
struct Exchange {
    const char* name;
    Route route;
    std::vector<KyMemoryScript> scripts;
    std::vector<Segment> read;
    // Non-zero: both sides use Negotiate, which finds no ticket here.
    int32_t negotiate = 0;
};

// Builds the header block alone: body only supplies the Content-Length and is not appended. With
// "denied" the block announces 6 bytes, and a script that should really send them adds the text
// itself. This way the same string serves as the script's answer and as the Header segment.
std::string response(const std::string& statusAndFields, const std::string& body = "") {
    return "HTTP/1.1 " + statusAndFields + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n";
}

// Announces the 16 bytes of kBody without holding them, so ok() is the Header segment and ok() +
// kBody the full message.
std::string ok() {
    return response("200 OK", kBody);
}

std::string unauthorized(const std::string& challenge, const std::string& body = "") {
    return response("401 Unauthorized\r\nWWW-Authenticate: " + challenge, body);
}

std::string proxyUnauthorized(const std::string& challenge, const std::string& body = "") {
    return response("407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge, body);
}

// Waits for a full request header before each response, so two responses in one script mean two
// requests on the same connection. The second NTLM leg needs this; the other exchanges give each
// response its own script and thus its own connection.
KyMemoryScript answers(const std::vector<std::string>& responses) {
    KyMemoryScript script;
    for (const std::string& text : responses) {
        script.expectHeaderBlock().send(text);
    }
    return script.close();
}

// Eight bytes: a zero, the code and six more zeros. 0x5A grants the connection and 0x5B refuses
// it. The string is built from counts because a plain literal would end at its first zero byte.
std::string socks4Reply(int code) {
    return std::string(1, '\0') + static_cast<char>(code) + std::string(6, '\0');
}

std::vector<Exchange> exchanges() {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "5\r\n01234\r\nb;x=y\r\n56789abcdef\r\n0\r\n\r\n";
    const std::string socks5Reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
    // "srv" in SOCKS 4a (9 + 3 + 1 bytes) and in SOCKS 5 (5 + 3 + 2 bytes).
    const size_t socks4aRequest = 13;
    const size_t socks5NameRequest = 10;
    const std::string digest = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    const std::string ntlmChallenge = std::string("NTLM ") + kNtlmChallenge;
    return {
        {"plain body",
         Route::Direct,
         {answers({ok() + kBody})},
         {{Phase::Header, ok()}, {Phase::Body, kBody}}},
        {"chunked body",
         Route::Direct,
         {answers({chunked + chunks})},
         {{Phase::Header, chunked}, {Phase::Body, chunks}}},
        {"SOCKS 4",
         Route::Socks,
         {KyMemoryScript()
              .expect(9)
              .send(socks4Reply(0x5A))
              .expectHeaderBlock()
              .send(ok() + kBody)},
         {{Phase::Socks, socks4Reply(0x5A)}, {Phase::Header, ok()}, {Phase::Body, kBody}}},
        {"SOCKS 5 with password",
         Route::Socks,
         {KyMemoryScript().expect(9).send(socks4Reply(0x5B)), KyMemoryScript()
                                                                  .expect(3)
                                                                  .send(std::string("\x05\x02", 2))
                                                                  .expect(3 + 5 + 6)
                                                                  .send(std::string("\x01\x00", 2))
                                                                  .expect(10)
                                                                  .send(socks5Reply)
                                                                  .expectHeaderBlock()
                                                                  .send(ok() + kBody)},
         {{Phase::Socks, socks4Reply(0x5B)},
          {Phase::Socks, std::string("\x05\x02\x01\x00", 4) + socks5Reply},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        {"SOCKS 4a",
         Route::SocksByName,
         {KyMemoryScript()
              .expect(socks4aRequest)
              .send(socks4Reply(0x5A))
              .expectHeaderBlock()
              .send(ok() + kBody)},
         {{Phase::Socks, socks4Reply(0x5A)}, {Phase::Header, ok()}, {Phase::Body, kBody}}},
        {"SOCKS 5 with the name and a password",
         Route::SocksByName,
         {KyMemoryScript().expect(socks4aRequest).send(socks4Reply(0x5B)),
          KyMemoryScript()
              .expect(3)
              .send(std::string("\x05\x02", 2))
              .expect(3 + 5 + 6)
              .send(std::string("\x01\x00", 2))
              .expect(socks5NameRequest)
              .send(socks5Reply)
              .expectHeaderBlock()
              .send(ok() + kBody)},
         {{Phase::Socks, socks4Reply(0x5B)},
          {Phase::Socks, std::string("\x05\x02\x01\x00", 4) + socks5Reply},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        // The challenge bodies of Basic and Digest are never read: the
        // answer goes out on a new socket.
        {"Basic",
         Route::Direct,
         {answers({unauthorized("Basic realm=\"x\"", "denied")}), answers({ok() + kBody})},
         {{Phase::Header, unauthorized("Basic realm=\"x\"", "denied")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        {"Digest",
         Route::Direct,
         {answers({unauthorized(digest, "denied")}), answers({ok() + kBody})},
         {{Phase::Header, unauthorized(digest, "denied")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        {"NTLM with the server, both legs",
         Route::Direct,
         {answers({unauthorized("NTLM")}),
          answers({unauthorized(ntlmChallenge, "drain") + "drain", ok() + kBody})},
         {{Phase::Header, unauthorized("NTLM")},
          {Phase::Header, unauthorized(ntlmChallenge, "drain")},
          {Phase::DrainedBody, "drain"},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        // No context starts without a ticket: Basic goes in its place, in
        // the request that Negotiate's first token would have gone in.
        {"Negotiate without a ticket, then Basic",
         Route::Direct,
         {answers({response("401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                            "WWW-Authenticate: Basic realm=\"x\"",
                            "denied")}),
          answers({ok() + kBody})},
         {{Phase::Header, response("401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                                   "WWW-Authenticate: Basic realm=\"x\"",
                                   "denied")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}},
         1},
        {"Negotiate without a ticket with the proxy, then Basic",
         Route::HttpProxy,
         {answers({response("407 Proxy Authentication Required\r\nProxy-Authenticate: "
                            "Negotiate\r\nProxy-Authenticate: Basic realm=\"p\"",
                            "denied")}),
          answers({ok() + kBody})},
         {{Phase::Header, response("407 Proxy Authentication Required\r\nProxy-Authenticate: "
                                   "Negotiate\r\nProxy-Authenticate: Basic realm=\"p\"",
                                   "denied")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}},
         1},
        {"Basic with the proxy",
         Route::HttpProxy,
         {answers({proxyUnauthorized("Basic realm=\"p\"", "denied")}), answers({ok() + kBody})},
         {{Phase::Header, proxyUnauthorized("Basic realm=\"p\"", "denied")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        // A redirect's own body is never read: the next hop opens a new socket.
        {"redirect",
         Route::Direct,
         {answers({response("302 Found\r\nLocation: /b.txt", "moved") + "moved"}),
          answers({ok() + kBody})},
         {{Phase::Header, response("302 Found\r\nLocation: /b.txt", "moved")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        {"redirect through the proxy, Basic with it on both hops",
         Route::HttpProxy,
         {answers({proxyUnauthorized("Basic realm=\"p\"")}),
          answers({response("301 Moved\r\nLocation: http://other/b.txt")}),
          answers({proxyUnauthorized("Basic realm=\"p\"")}), answers({ok() + kBody})},
         {{Phase::Header, proxyUnauthorized("Basic realm=\"p\"")},
          {Phase::Header, response("301 Moved\r\nLocation: http://other/b.txt")},
          {Phase::Header, proxyUnauthorized("Basic realm=\"p\"")},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
        {"NTLM with the proxy, both legs",
         Route::HttpProxy,
         {answers({proxyUnauthorized("NTLM")}),
          answers({proxyUnauthorized(ntlmChallenge, "drain") + "drain", ok() + kBody})},
         {{Phase::Header, proxyUnauthorized("NTLM")},
          {Phase::Header, proxyUnauthorized(ntlmChallenge, "drain")},
          {Phase::DrainedBody, "drain"},
          {Phase::Header, ok()},
          {Phase::Body, kBody}}},
    };
}

// What one run leaves behind, copied out of the network and the downloader before both are
// destroyed.
struct Outcome {
    int32_t result = -1;
    std::string copied;
    // False once a byte past the reported count has changed, on failed fetches as well as on good
    // ones.
    bool canaryIntact = true;
    uint64_t delivered = 0;
    uint64_t openHandles = 0;
    bool hung = false;
    // Calls made of each kind, indexed by the value of KyMemoryCall; the second matrix takes its
    // loop bounds from here.
    uint64_t calls[LW_HTTP::memory::kMemoryCallKinds] = {};
};

// How the fetch reaches its hosts: by the first IPv4 address of a name, or
// over every address, where each name's first address refuses, so that the
// race moves on to the one with the scripts.
enum class Reach { FirstAddress, AllAddresses };
constexpr Reach kReaches[] = {Reach::FirstAddress, Reach::AllAddresses};

const char* reachName(Reach reach) {
    return reach == Reach::FirstAddress ? " (first address)" : " (all addresses)";
}

// One fetch of the exchange; prepare injects the fault into the network.
template <typename Prepare>
Outcome fetch(const Exchange& exchange, Prepare prepare, Reach reach = Reach::FirstAddress) {
    KyMemoryNetwork network;
    const bool all = reach == Reach::AllAddresses;
    if (all) {
        network.addHostAddress("srv", "2001:db8::1");
        network.addHostAddress("proxy", "2001:db8::9");
    }
    if (exchange.route != Route::SocksByName) {
        all ? network.addHostAddress("srv", "10.0.0.1") : network.addHost("srv", "10.0.0.1");
    }
    all ? network.addHostAddress("proxy", "10.0.0.9") : network.addHost("proxy", "10.0.0.9");
    for (const KyMemoryScript& script : exchange.scripts) {
        switch (exchange.route) {
        case Route::Direct:
            network.addScript("10.0.0.1", 80, script);
            break;
        case Route::HttpProxy:
            network.addScript("10.0.0.9", 3128, script);
            break;
        case Route::Socks:
        case Route::SocksByName:
            network.addScript("10.0.0.9", 1080, script);
            break;
        }
    }
    prepare(network);
    KyDownloaderConfig config;
    config.setAllAddresses(all ? 1 : 0);
    config.setWwwUserName("dom\\usr");
    config.setWwwPassword("pw");
    config.setProxyUserName("puser");
    config.setProxyPassword("secret");
    config.setMaxRedirects(1);
    if (exchange.negotiate != 0) {
        // The logged-on user's credentials from a cache that cannot exist:
        // no ticket, whoever runs the test, and no user name and password
        // that would send GSS-API to a KDC.
        ::setenv("KRB5CCNAME", "FILE:/nonexistent/kyhttp-fault-matrix", 1);
        config.setWwwUserName("");
        config.setProxyUserName("");
        config.setNegotiate(1);
        config.setProxyNegotiate(1);
    }
    if (exchange.route != Route::Direct) {
        config.setUseProxy(1);
        const bool socks = exchange.route == Route::Socks || exchange.route == Route::SocksByName;
        config.setProxyType(socks ? 1 : 0);
        config.setProxyHost("proxy");
        config.setProxyPort(socks ? 1080 : 3128);
        config.setSocksRemoteNames(exchange.route == Route::SocksByName ? 1 : 0);
    }
    KyDownloader downloader(&config);
    char destination[64];
    std::fill(destination, destination + sizeof destination, kCanary);
    KyFetchInfo info;
    Outcome run;
    run.result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                  sizeof destination, kTimeoutSeconds, &info);
    run.copied.assign(destination, static_cast<size_t>(info.bytesCopied));
    for (size_t i = static_cast<size_t>(info.bytesCopied); i < sizeof destination; ++i) {
        run.canaryIntact = run.canaryIntact && destination[i] == kCanary;
    }
    run.delivered = network.delivered();
    run.openHandles = network.openHandles();
    run.hung = network.blockedForever();
    for (int32_t kind = 0; kind < LW_HTTP::memory::kMemoryCallKinds; ++kind) {
        run.calls[kind] = network.calls(static_cast<KyMemoryCall>(kind));
    }
    return run;
}

// Keeps the first 12 faults and drops the rest, so that one broken phase does not flood the
// output. The tests only ask whether the list is empty, which the limit does not affect.
void reportAtMost(std::vector<std::string>& faults, const std::string& fault) {
    constexpr size_t kShown = 12;
    if (faults.size() < kShown) {
        faults.push_back(fault);
    }
}

TEST(FaultMatrix, CleanRunsReadExactlyTheirSegments) {
    for (Reach reach : kReaches) {
        for (const Exchange& exchange : exchanges()) {
            SCOPED_TRACE(std::string(exchange.name) + reachName(reach));
            const Outcome run = fetch(
                exchange, [](KyMemoryNetwork&) {}, reach);
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.copied, kBody);
            uint64_t total = 0;
            for (const Segment& segment : exchange.read) {
                total += segment.bytes.size();
            }
            EXPECT_EQ(run.delivered, total);
        }
    }
}

TEST(FaultMatrix, CutAfterEveryByteEndsWithThePhasesCode) {
    uint64_t cases = 0;
    std::vector<std::string> faults;
    for (Reach reach : kReaches) {
        for (const Exchange& exchange : exchanges()) {
            uint64_t offset = 0;
            for (const Segment& segment : exchange.read) {
                for (size_t i = 0; i < segment.bytes.size(); ++i, ++offset) {
                    for (KyMemoryCut how :
                         {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall}) {
                        ++cases;
                        const Outcome run = fetch(
                            exchange,
                            [&](KyMemoryNetwork& network) { network.cutOutputAfter(offset, how); },
                            reach);
                        const int32_t expected = expectedCode(segment.phase, how);
                        if (run.result != expected || !run.canaryIntact || run.openHandles != 0 ||
                            run.hung) {
                            reportAtMost(faults, std::string(exchange.name) + reachName(reach) +
                                                     ", cut " +
                                                     std::to_string(static_cast<int>(how)) +
                                                     " after " + std::to_string(offset) + ": got " +
                                                     std::to_string(run.result) + ", expected " +
                                                     std::to_string(expected));
                        }
                    }
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    RecordProperty("cases", static_cast<int>(cases));
    std::printf("fault matrix: %llu cut cases\n", static_cast<unsigned long long>(cases));
}

TEST(FaultMatrix, FailingEveryPlatformCallInTurnIsNeverATruncatedSuccess) {
    const KyMemoryCall kinds[] = {KyMemoryCall::Open, KyMemoryCall::Connect, KyMemoryCall::Send,
                                  KyMemoryCall::Recv, KyMemoryCall::Wait,    KyMemoryCall::Resolve,
                                  KyMemoryCall::Bind};
    uint64_t cases = 0;
    std::vector<std::string> faults;
    for (Reach reach : kReaches) {
        for (const Exchange& exchange : exchanges()) {
            const Outcome clean = fetch(
                exchange, [](KyMemoryNetwork&) {}, reach);
            for (KyMemoryCall kind : kinds) {
                for (uint64_t nth = 1; nth <= clean.calls[static_cast<int>(kind)]; ++nth) {
                    ++cases;
                    const Outcome run = fetch(
                        exchange, [&](KyMemoryNetwork& network) { network.failCall(kind, nth); },
                        reach);
                    // A failure may be survived (a bind whose result is not
                    // looked at, a drain cut short), but a body cut short must
                    // never pass for a whole one.
                    const bool truncated = run.result == 0 && run.copied != kBody;
                    if (truncated || !run.canaryIntact || run.openHandles != 0 || run.hung) {
                        reportAtMost(faults, std::string(exchange.name) + reachName(reach) +
                                                 ", call kind " +
                                                 std::to_string(static_cast<int>(kind)) + " #" +
                                                 std::to_string(nth) + " failed: got " +
                                                 std::to_string(run.result));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    std::printf("fault matrix: %llu failed-call cases\n", static_cast<unsigned long long>(cases));
}

} // namespace
