// The fault matrix of https fetches: directly, after SOCKS 4, and after a
// CONNECT exchange (plain, with the proxy's Basic on a new socket, with
// both legs of its NTLM on one), each followed by a TLS handshake and an
// answer inside it. The peers close, reset or fall silent after every byte
// they send in turn, and the fetch must end with the code of the phase it
// was in; every platform call of a clean run fails in turn, and the fetch
// must never hand over a cut body as a success, leak, or hang.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KyHttpAnswers.h"
#include "KyTlsMemoryPeer.h"
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace {

using kytest::KyTlsMemoryHttpServer;
using kytest::ntlmChallenge;
using kytest::proxyChallenge;
using kytest::socks4Granted;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryCut;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

constexpr int32_t kTimeoutSeconds = 2;
const char* const kBody = "0123456789abcdef";
const char* const kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Where the bytes that the client reads belong, which decides the code of a
// cut inside them.
enum class Phase {
    Socks,       // a SOCKS reply: the socket is not opened (22)
    Header,      // a plain answer's header block (24, or 30 when the peer falls silent)
    DrainedBody, // a challenge body drained before the next request on its socket
    Handshake,   // the server's handshake messages (32, or 30)
    TlsAnswer,   // the record holding the answer's header and body (24, or 30)
    TlsClose,    // the close_notify after a body of declared length: already whole (0)
};

int32_t expectedCode(Phase phase, KyMemoryCut how) {
    const bool silent = how == KyMemoryCut::Stall;
    switch (phase) {
    case Phase::Socks:
        return 22;
    case Phase::Header:
    case Phase::TlsAnswer:
        return silent ? 30 : 24;
    case Phase::DrainedBody:
        // The next request meets the closed peer (24), cannot go out on the
        // reset one (23), or waits in vain (30).
        return how == KyMemoryCut::Close ? 24 : how == KyMemoryCut::Reset ? 23 : 30;
    case Phase::Handshake:
        return silent ? 30 : LW_HTTP::kFetchTlsHandshakeFailed;
    case Phase::TlsClose:
        return 0;
    }
    return -1;
}

struct Segment {
    Phase phase;
    size_t length;
};

enum class Route { Direct, Socks, HttpProxy };

// One exchange: how it reaches the server, the scripts of its connections
// with the TLS server at their end, and the plain bytes that the client
// reads before the TLS ones, by phase.
struct Exchange {
    const char* name;
    Route route;
    int version;
    // The scripts for a new TLS server (each run makes its own).
    std::function<std::vector<KyMemoryScript>(std::shared_ptr<KyTlsMemoryHttpServer>)> scripts;
    std::vector<std::pair<Phase, std::string>> plainBefore;
};

std::vector<Exchange> exchanges() {
    using Server = std::shared_ptr<KyTlsMemoryHttpServer>;
    const std::string basic = proxyChallenge("Basic realm=\"p\"", "denied");
    const std::string ntlmOffer = proxyChallenge("NTLM", "x");
    const std::string ntlmLeg = proxyChallenge(ntlmChallenge(), "drain");
    const std::string ntlmLegHeader = ntlmLeg.substr(0, ntlmLeg.size() - 5);
    return {
        {"direct, TLS 1.3",
         Route::Direct,
         TLS1_3_VERSION,
         [](Server server) {
             return std::vector<KyMemoryScript>{KyMemoryScript().respond(server).close()};
         },
         {}},
        {"direct, TLS 1.2",
         Route::Direct,
         TLS1_2_VERSION,
         [](Server server) {
             return std::vector<KyMemoryScript>{KyMemoryScript().respond(server).close()};
         },
         {}},
        {"SOCKS 4",
         Route::Socks,
         TLS1_3_VERSION,
         [](Server server) {
             KyMemoryScript script = KyMemoryScript().expect(9).send(socks4Granted());
             return std::vector<KyMemoryScript>{script.respond(server).close()};
         },
         {{Phase::Socks, socks4Granted()}}},
        {"CONNECT",
         Route::HttpProxy,
         TLS1_3_VERSION,
         [](Server server) {
             KyMemoryScript script = KyMemoryScript().expectHeaderBlock().send(kEstablished);
             return std::vector<KyMemoryScript>{script.respond(server).close()};
         },
         {{Phase::Header, kEstablished}}},
        // The Basic challenge's body is never read: the answer goes on a new socket.
        {"CONNECT with the proxy's Basic",
         Route::HttpProxy,
         TLS1_2_VERSION,
         [basic](Server server) {
             KyMemoryScript tunnel = KyMemoryScript().expectHeaderBlock().send(kEstablished);
             return std::vector<KyMemoryScript>{
                 KyMemoryScript().expectHeaderBlock().send(basic).close(),
                 tunnel.respond(server).close()};
         },
         {{Phase::Header, basic.substr(0, basic.size() - 6)}, {Phase::Header, kEstablished}}},
        {"CONNECT with both legs of the proxy's NTLM",
         Route::HttpProxy,
         TLS1_3_VERSION,
         [ntlmOffer, ntlmLeg](Server server) {
             KyMemoryScript legs =
                 KyMemoryScript().expectHeaderBlock().send(ntlmLeg).expectHeaderBlock().send(
                     kEstablished);
             return std::vector<KyMemoryScript>{
                 KyMemoryScript().expectHeaderBlock().send(ntlmOffer).close(),
                 legs.respond(server).close()};
         },
         {{Phase::Header, ntlmOffer.substr(0, ntlmOffer.size() - 1)},
          {Phase::Header, ntlmLegHeader},
          {Phase::DrainedBody, "drain"},
          {Phase::Header, kEstablished}}},
    };
}

struct Outcome {
    int32_t result = -1;
    std::string body;
    uint64_t delivered = 0;
    uint64_t openHandles = 0;
    bool hung = false;
    size_t handshakeBytes = 0;
    size_t answeredBytes = 0;
    uint64_t calls[LW_HTTP::memory::kMemoryCallKinds] = {};
};

// One fetch of the exchange; prepare injects the fault into the network.
template <typename Prepare> Outcome fetch(const Exchange& exchange, Prepare prepare) {
    auto server = std::make_shared<KyTlsMemoryHttpServer>(
        kytest::memoryCredentials(),
        std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" +
                                 std::string(kBody)},
        true, exchange.version);
    // Tickets would make the length of the exchange vary by a few bytes.
    server->withoutTickets();
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addHost("proxy", "10.0.0.9");
    for (const KyMemoryScript& script : exchange.scripts(server)) {
        switch (exchange.route) {
        case Route::Direct:
            network.addScript("10.0.0.1", 443, script);
            break;
        case Route::Socks:
            network.addScript("10.0.0.9", 1080, script);
            break;
        case Route::HttpProxy:
            network.addScript("10.0.0.9", 3128, script);
            break;
        }
    }
    prepare(network);
    KyDownloaderConfig config;
    config.setAllowHttps(1);
    config.setCaFile(kytest::memoryCaFile().c_str());
    config.setProxyUserName("dom\\puser");
    config.setProxyPassword("secret");
    if (exchange.route != Route::Direct) {
        config.setUseProxy(1);
        config.setProxyType(exchange.route == Route::Socks ? 1 : 0);
        config.setProxyHost("proxy");
        config.setProxyPort(exchange.route == Route::Socks ? 1080 : 3128);
    }
    Outcome run;
    {
        KyDownloader downloader(&config);
        char destination[64];
        KyFetchInfo info;
        run.result = downloader.fetch(KySimpleString("https://srv/a.txt"), destination,
                                      sizeof destination, kTimeoutSeconds, &info);
        run.body.assign(destination, static_cast<size_t>(info.bytesCopied));
    }
    run.delivered = network.delivered();
    run.openHandles = network.openHandles();
    run.hung = network.blockedForever();
    run.handshakeBytes = server->handshakeBytes();
    run.answeredBytes = server->answeredBytes();
    for (int32_t kind = 0; kind < LW_HTTP::memory::kMemoryCallKinds; ++kind) {
        run.calls[kind] = network.calls(static_cast<KyMemoryCall>(kind));
    }
    return run;
}

// The segments a clean run reads, its TLS ones measured by its server.
std::vector<Segment> segmentsOf(const Exchange& exchange, const Outcome& clean) {
    std::vector<Segment> segments;
    for (const auto& plain : exchange.plainBefore) {
        segments.push_back({plain.first, plain.second.size()});
    }
    uint64_t plainBytes = 0;
    for (const Segment& segment : segments) {
        plainBytes += segment.length;
    }
    segments.push_back({Phase::Handshake, clean.handshakeBytes});
    segments.push_back({Phase::TlsAnswer, clean.answeredBytes - clean.handshakeBytes});
    segments.push_back(
        {Phase::TlsClose, static_cast<size_t>(clean.delivered - plainBytes - clean.answeredBytes)});
    return segments;
}

void noteFault(std::vector<std::string>& faults, const std::string& fault) {
    if (faults.size() < 12) {
        faults.push_back(fault);
    }
}

const char* phaseName(Phase phase) {
    const char* names[] = {"SOCKS", "header", "drained body", "handshake", "TLS answer", "close"};
    return names[static_cast<int>(phase)];
}

TEST(HttpsFaultMatrix, CleanRunsAreWholeAndAlwaysTheSameLength) {
    for (const Exchange& exchange : exchanges()) {
        SCOPED_TRACE(exchange.name);
        const Outcome first = fetch(exchange, [](KyMemoryNetwork&) {});
        ASSERT_EQ(first.result, 0);
        EXPECT_EQ(first.body, kBody);
        EXPECT_GT(first.handshakeBytes, 0u);
        EXPECT_GT(first.answeredBytes, first.handshakeBytes);
        // The matrix relies on it: every offset means the same place in every run.
        for (int i = 0; i < 20; ++i) {
            const Outcome again = fetch(exchange, [](KyMemoryNetwork&) {});
            ASSERT_EQ(again.delivered, first.delivered);
            ASSERT_EQ(again.handshakeBytes, first.handshakeBytes);
            ASSERT_EQ(again.answeredBytes, first.answeredBytes);
        }
    }
}

// One exchange and one kind of cut per case, so that the cases run in parallel.
struct CutCase {
    size_t exchange;
    KyMemoryCut how;
};

class HttpsCutMatrix : public testing::TestWithParam<CutCase> {};

TEST_P(HttpsCutMatrix, CutAfterEveryByteEndsWithTheCodeOfItsPhase) {
    const Exchange exchange = exchanges()[GetParam().exchange];
    const KyMemoryCut how = GetParam().how;
    const Outcome clean = fetch(exchange, [](KyMemoryNetwork&) {});
    ASSERT_EQ(clean.result, 0);
    std::vector<std::string> faults;
    uint64_t offset = 0;
    for (const Segment& segment : segmentsOf(exchange, clean)) {
        for (size_t i = 0; i < segment.length; ++i, ++offset) {
            const Outcome run = fetch(
                exchange, [&](KyMemoryNetwork& network) { network.cutOutputAfter(offset, how); });
            const int32_t expected = expectedCode(segment.phase, how);
            const bool sound = run.result == expected && run.body == (expected == 0 ? kBody : "") &&
                               run.openHandles == 0 && !run.hung;
            if (!sound) {
                noteFault(faults, "cut after " + std::to_string(offset) + " (" +
                                      phaseName(segment.phase) + "): got " +
                                      std::to_string(run.result) + ", expected " +
                                      std::to_string(expected));
            }
        }
    }
    EXPECT_EQ(offset, clean.delivered);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    std::printf("https fault matrix, %s: %llu cut cases\n", exchange.name,
                static_cast<unsigned long long>(offset));
}

std::vector<CutCase> cutCases() {
    std::vector<CutCase> cases;
    for (size_t i = 0; i < exchanges().size(); ++i) {
        for (KyMemoryCut how : {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall}) {
            cases.push_back({i, how});
        }
    }
    return cases;
}

std::string cutCaseName(const testing::TestParamInfo<CutCase>& info) {
    const char* kinds[] = {"Close", "Reset", "Stall"};
    std::string name;
    for (const char* at = exchanges()[info.param.exchange].name; *at != '\0'; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at))) {
            name += *at;
        }
    }
    return name + kinds[static_cast<int>(info.param.how)];
}

INSTANTIATE_TEST_SUITE_P(EveryByte, HttpsCutMatrix, testing::ValuesIn(cutCases()), cutCaseName);

TEST(HttpsFaultMatrix, FailingEveryPlatformCallInTurnIsNeverACutSuccess) {
    const KyMemoryCall kinds[] = {KyMemoryCall::Open, KyMemoryCall::Connect, KyMemoryCall::Send,
                                  KyMemoryCall::Recv, KyMemoryCall::Wait,    KyMemoryCall::Resolve,
                                  KyMemoryCall::Bind};
    uint64_t cases = 0;
    std::vector<std::string> faults;
    for (const Exchange& exchange : exchanges()) {
        const Outcome clean = fetch(exchange, [](KyMemoryNetwork&) {});
        ASSERT_EQ(clean.result, 0) << exchange.name;
        for (KyMemoryCall kind : kinds) {
            for (uint64_t nth = 1; nth <= clean.calls[static_cast<int>(kind)]; ++nth) {
                ++cases;
                const Outcome run =
                    fetch(exchange, [&](KyMemoryNetwork& network) { network.failCall(kind, nth); });
                // A failure may be survived (the close_notify of the close,
                // a bind whose result is not looked at), but a body cut short
                // never passes for a whole one.
                const bool truncated = run.result == 0 && run.body != kBody;
                if (truncated || (run.result != 0 && !run.body.empty()) || run.openHandles != 0 ||
                    run.hung) {
                    noteFault(faults, std::string(exchange.name) + ", call kind " +
                                          std::to_string(static_cast<int>(kind)) + " #" +
                                          std::to_string(nth) + " failed: got " +
                                          std::to_string(run.result));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    std::printf("https fault matrix: %llu failed-call cases\n",
                static_cast<unsigned long long>(cases));
}

} // namespace
