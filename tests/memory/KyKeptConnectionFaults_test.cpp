// The fault matrix over a second fetch on a kept connection: after a first
// fetch that ends cleanly, the peer closes, resets or falls silent after
// every byte of its second answer in turn. The fetch ends with the code of
// the phase it was in (a GET that got no byte of an answer goes out once more,
// and meets the refused connect): never a success, a leak or a hang.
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
const std::string kFirst = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
const std::string kBody = "0123456789abcdef";

struct SecondAnswer {
    const char* name;
    std::string header;
    std::string body;
};

const SecondAnswer kAnswers[] = {
    {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n", kBody},
    {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     "5\r\n01234\r\nb;x=y\r\n56789abcdef\r\n0\r\n\r\n"},
};

struct Outcome {
    int32_t first = -1;
    int32_t second = -1;
    std::string copied;
    int32_t reused = 0;
    uint64_t openHandles = 0;
    bool hung = false;
};

struct Fault {
    bool cut = false;
    uint64_t offset = 0;
    KyMemoryCut how = KyMemoryCut::Close;
    bool failCall = false;
    KyMemoryCall call = KyMemoryCall::Recv;
    uint64_t nth = 0;
};

Outcome twoFetches(const SecondAnswer& answer, const Fault& fault, uint64_t* calls = nullptr) {
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript()
                          .expectHeaderBlock()
                          .send(kFirst)
                          .expectHeaderBlock()
                          .send(answer.header + answer.body)
                          .close());
    if (fault.cut) {
        network.cutOutputAfter(fault.offset, fault.how);
    }
    if (fault.failCall) {
        network.failCall(fault.call, fault.nth);
    }
    Outcome run;
    {
        KyDownloaderConfig config;
        config.setReuseConnections(1);
        KyDownloader downloader(&config);
        char destination[64];
        KyFetchInfo info;
        run.first = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                     sizeof destination, kTimeoutSeconds, &info);
        run.second = downloader.fetch(KySimpleString("http://srv/b.txt"), destination,
                                      sizeof destination, kTimeoutSeconds, &info);
        run.copied.assign(destination, static_cast<size_t>(info.bytesCopied));
        run.reused = info.connectionReused;
    }
    run.openHandles = network.openHandles();
    run.hung = network.blockedForever();
    for (int32_t kind = 0; calls != nullptr && kind < LW_HTTP::memory::kMemoryCallKinds; ++kind) {
        calls[kind] = network.calls(static_cast<KyMemoryCall>(kind));
    }
    return run;
}

// Where the cut falls in the second answer decides the code: before its
// first byte the GET goes out again and the connect is refused (22), or it
// waits in vain (30); in the header 24 or 30; in the body 7 or 13.
int32_t expectedCode(uint64_t at, const SecondAnswer& answer, KyMemoryCut how) {
    const bool stall = how == KyMemoryCut::Stall;
    if (at == 0) {
        return stall ? 30 : 22;
    }
    if (at < answer.header.size()) {
        return stall ? 30 : 24;
    }
    return stall ? 13 : 7;
}

TEST(KeptConnectionFaults, CleanRunReusesTheConnection) {
    for (const SecondAnswer& answer : kAnswers) {
        const Outcome run = twoFetches(answer, Fault());
        EXPECT_EQ(run.first, 0) << answer.name;
        EXPECT_EQ(run.second, 0) << answer.name;
        EXPECT_EQ(run.copied, kBody) << answer.name;
        EXPECT_EQ(run.reused, 1) << answer.name;
        EXPECT_EQ(run.openHandles, 0u) << answer.name;
    }
}

TEST(KeptConnectionFaults, CutAfterEveryByteOfTheSecondAnswerEndsWithThePhasesCode) {
    std::vector<std::string> faults;
    for (const SecondAnswer& answer : kAnswers) {
        const size_t length = answer.header.size() + answer.body.size();
        for (size_t at = 0; at < length; ++at) {
            for (KyMemoryCut how : {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall}) {
                Fault fault;
                fault.cut = true;
                fault.offset = kFirst.size() + at;
                fault.how = how;
                const Outcome run = twoFetches(answer, fault);
                const int32_t expected = expectedCode(at, answer, how);
                if (run.first != 0 || run.second != expected || run.openHandles != 0 || run.hung) {
                    if (faults.size() < 12) {
                        faults.push_back(std::string(answer.name) + ", cut " +
                                         std::to_string(static_cast<int>(how)) + " after " +
                                         std::to_string(at) + ": got " + std::to_string(run.first) +
                                         "/" + std::to_string(run.second) + ", expected " +
                                         std::to_string(expected) +
                                         (run.openHandles != 0 ? ", handles left" : "") +
                                         (run.hung ? ", hung" : ""));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Every platform call of both fetches fails in turn: whatever is survived,
// the second body is never cut short into a success, nothing leaks and
// nothing hangs.
TEST(KeptConnectionFaults, FailingEveryPlatformCallInTurnIsNeverATruncatedSuccess) {
    const KyMemoryCall kinds[] = {KyMemoryCall::Open, KyMemoryCall::Connect, KyMemoryCall::Send,
                                  KyMemoryCall::Recv, KyMemoryCall::Wait,    KyMemoryCall::Resolve};
    std::vector<std::string> faults;
    for (const SecondAnswer& answer : kAnswers) {
        uint64_t clean[LW_HTTP::memory::kMemoryCallKinds] = {};
        twoFetches(answer, Fault(), clean);
        for (KyMemoryCall kind : kinds) {
            for (uint64_t nth = 1; nth <= clean[static_cast<int>(kind)]; ++nth) {
                Fault fault;
                fault.failCall = true;
                fault.call = kind;
                fault.nth = nth;
                const Outcome run = twoFetches(answer, fault);
                // A first fetch that failed leaves the first answer to the second.
                const bool truncated =
                    run.second == 0 && run.copied != kBody && run.copied != "first";
                if ((truncated || run.openHandles != 0 || run.hung) && faults.size() < 12) {
                    faults.push_back(std::string(answer.name) + ", call kind " +
                                     std::to_string(static_cast<int>(kind)) + " #" +
                                     std::to_string(nth) + ": got " + std::to_string(run.second));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

} // namespace
