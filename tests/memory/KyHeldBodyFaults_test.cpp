// The fault matrix over bodies the socket holds (setHoldBodyInSocket), on
// the in-memory network: bodies held whole, and bodies longer than the
// socket holds, whose first part is gathered and whose rest is held. The
// peer closes, resets or falls silent after every byte of the body in turn,
// and every platform call of a clean run fails in turn. The fetch must end
// with the code of its phase, the destination unwritten, nothing leaked and
// nothing hung; a clean run delivers the body whole and held.
#include <gtest/gtest.h>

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

constexpr int32_t kTimeoutSeconds = 2;
constexpr char kUntouched = '#';
// Room for a small body and its framing allowance: every body here is held whole.
constexpr uint64_t kRoomy = 64 * 1024;
// Holds 8 KiB (half of what it takes): the long bodies' first part is gathered.
constexpr uint64_t kTight = 16 * 1024;

std::string bodyOf(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return body;
}

std::string chunked(const std::string& body, size_t chunk) {
    std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += chunk) {
        const std::string piece = body.substr(at, chunk);
        char line[32];
        std::snprintf(line, sizeof line, "%zx;x=y\r\n", piece.size());
        wire += line + piece + "\r\n";
    }
    return wire + "0\r\nX-Sum: 1\r\n\r\n";
}

std::string byLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

struct Exchange {
    const char* name;
    std::string answer;
    std::string body;
    uint64_t capacity;
    // The cuts tried: every byte of the body's wire from here on, and every
    // stride-th one before (the gathered part of a long body).
    size_t everyByteFrom;
    size_t stride;
};

std::vector<Exchange> exchanges() {
    const std::string small = bodyOf(16);
    const std::string large = bodyOf(20 * 1024);
    return {
        {"by length, held whole", byLength(small), small, kRoomy, 0, 1},
        {"chunked, held whole", chunked(small, 5), small, kRoomy, 0, 1},
        {"by length, rest held", byLength(large), large, kTight, 14 * 1024, 61},
        {"chunked, rest held", chunked(large, 1000), large, kTight, 14 * 1024, 61},
    };
}

struct Fault {
    bool cut = false;
    uint64_t offset = 0;
    KyMemoryCut how = KyMemoryCut::Close;
    bool failCall = false;
    KyMemoryCall call = KyMemoryCall::Recv;
    uint64_t nth = 0;
};

struct Outcome {
    int32_t result = -1;
    std::string destination;
    int32_t held = 0;
    uint64_t openHandles = 0;
    bool hung = false;
};

Outcome fetch(const Exchange& exchange, const Fault& fault, uint64_t* calls = nullptr) {
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(exchange.answer));
    network.setHoldCapacity(exchange.capacity);
    if (fault.cut) {
        network.cutOutputAfter(fault.offset, fault.how);
    }
    if (fault.failCall) {
        network.failCall(fault.call, fault.nth);
    }
    Outcome run;
    {
        KyDownloaderConfig config;
        config.setHoldBodyInSocket(1);
        KyDownloader downloader(&config);
        run.destination.assign(exchange.body.size() + 8, kUntouched);
        KyFetchInfo info;
        run.result = downloader.fetch(KySimpleString("http://srv/a.txt"), &run.destination[0],
                                      static_cast<int32_t>(exchange.body.size()), kTimeoutSeconds,
                                      &info);
        run.held = info.bodyHeldBySocket;
    }
    run.openHandles = network.openHandles();
    run.hung = network.blockedForever();
    for (int32_t kind = 0; calls != nullptr && kind < LW_HTTP::memory::kMemoryCallKinds; ++kind) {
        calls[kind] = network.calls(static_cast<KyMemoryCall>(kind));
    }
    return run;
}

bool untouched(const Outcome& run) {
    return run.destination.find_first_not_of(kUntouched) == std::string::npos;
}

TEST(HeldBodyFaults, CleanRunsDeliverTheBodyHeld) {
    for (const Exchange& exchange : exchanges()) {
        SCOPED_TRACE(exchange.name);
        const Outcome run = fetch(exchange, Fault());
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.destination == exchange.body + std::string(8, kUntouched));
        EXPECT_EQ(run.held, 1);
        EXPECT_EQ(run.openHandles, 0u);
    }
}

TEST(HeldBodyFaults, CutAfterEveryByteOfTheBodyEndsWithTheBodysCode) {
    std::vector<std::string> faults;
    for (const Exchange& exchange : exchanges()) {
        const size_t bodyStart = exchange.answer.find("\r\n\r\n") + 4;
        for (size_t at = bodyStart; at < exchange.answer.size(); ++at) {
            const size_t into = at - bodyStart;
            if (into < exchange.everyByteFrom && into % exchange.stride != 0) {
                continue;
            }
            for (KyMemoryCut how : {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall}) {
                Fault fault;
                fault.cut = true;
                fault.offset = at;
                fault.how = how;
                const Outcome run = fetch(exchange, fault);
                const int32_t expected = how == KyMemoryCut::Stall ? 13 : 7;
                if ((run.result != expected || !untouched(run) || run.openHandles != 0 ||
                     run.hung) &&
                    faults.size() < 12) {
                    faults.push_back(std::string(exchange.name) + ", cut " +
                                     std::to_string(static_cast<int>(how)) + " after " +
                                     std::to_string(into) + ": got " +
                                     std::to_string(run.result) +
                                     (untouched(run) ? "" : ", destination written") +
                                     (run.openHandles != 0 ? ", handles left" : "") +
                                     (run.hung ? ", hung" : ""));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Whatever is survived, a body is never cut short into a success, a failure
// never writes the destination, nothing leaks and nothing hangs.
TEST(HeldBodyFaults, FailingEveryPlatformCallInTurnIsNeverATruncatedSuccess) {
    const KyMemoryCall kinds[] = {KyMemoryCall::Open, KyMemoryCall::Connect, KyMemoryCall::Send,
                                  KyMemoryCall::Recv, KyMemoryCall::Wait,    KyMemoryCall::Resolve};
    std::vector<std::string> faults;
    for (const Exchange& exchange : exchanges()) {
        uint64_t clean[LW_HTTP::memory::kMemoryCallKinds] = {};
        fetch(exchange, Fault(), clean);
        for (KyMemoryCall kind : kinds) {
            for (uint64_t nth = 1; nth <= clean[static_cast<int>(kind)]; ++nth) {
                Fault fault;
                fault.failCall = true;
                fault.call = kind;
                fault.nth = nth;
                const Outcome run = fetch(exchange, fault);
                const bool whole = run.destination == exchange.body + std::string(8, kUntouched);
                const bool wrong = run.result == 0 ? !whole : !untouched(run);
                if ((wrong || run.openHandles != 0 || run.hung) && faults.size() < 12) {
                    faults.push_back(std::string(exchange.name) + ", call kind " +
                                     std::to_string(static_cast<int>(kind)) + " #" +
                                     std::to_string(nth) + ": got " + std::to_string(run.result));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A silent peer ends a held body's wait exactly when it ends a gathered
// one's: the hold waits as a receive does, and never a second time.
TEST(HeldBodyFaults, ASilenceEndsAtTheSameMomentHeldOrNot) {
    for (const Exchange& exchange : exchanges()) {
        SCOPED_TRACE(exchange.name);
        int64_t ended[2] = {0, 0};
        for (int hold = 0; hold < 2; ++hold) {
            KyMemoryNetwork network;
            network.addHost("srv", "10.0.0.1");
            network.addScript("10.0.0.1", 80, KyMemoryScript::answer(exchange.answer));
            network.setHoldCapacity(exchange.capacity);
            network.cutOutputAfter(exchange.answer.size() - 3, KyMemoryCut::Stall);
            KyDownloaderConfig config;
            config.setHoldBodyInSocket(hold);
            KyDownloader downloader(&config);
            std::string destination(exchange.body.size(), kUntouched);
            EXPECT_EQ(13, downloader.fetch(KySimpleString("http://srv/a.txt"), &destination[0],
                                           static_cast<int32_t>(destination.size()),
                                           kTimeoutSeconds));
            ended[hold] = network.nowMilliseconds();
        }
        EXPECT_EQ(ended[0], ended[1]);
    }
}

} // namespace
