// Whole fetches over the in-memory network against answers that a hostile or
// broken server gives; each case names the fault it keeps from coming back.
#include <gtest/gtest.h>

#include <string>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "net/KySocket.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::KySocket;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kTimeoutSeconds = 2;

class HostileAnswers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(network.addHost("srv", "10.0.0.1")); }

    int32_t fetch(const KyMemoryScript& script) {
        network.addScript("10.0.0.1", 80, script);
        KyDownloader downloader(&config);
        body.assign(sizeof destination, '\0');
        const int32_t result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                                sizeof destination, kTimeoutSeconds, &info);
        body.assign(destination, static_cast<size_t>(info.bytesCopied));
        EXPECT_EQ(network.openHandles(), 0u);
        return result;
    }

    KyMemoryNetwork network;
    KyDownloaderConfig config;
    char destination[256] = {};
    KyFetchInfo info;
    std::string body;
};

TEST_F(HostileAnswers, StatusCodeWithoutThreeDigitsIsNotTakenForAResult) {
    // Read as the number of its three characters before the second blank,
    // these would have passed for success (0) and for the fetch's own codes.
    const char* statusLines[] = {"HTTP/1.1 000 OK", "HTTP/1.1  200 OK", "HTTP/1.1 7 x",
                                 "HTTP/1.1 -01 x",  "HTTP/1.1 +22 x",   "HTTP/1.1 099 x"};
    for (const char* statusLine : statusLines) {
        KyMemoryNetwork local;
        local.addHost("srv", "10.0.0.1");
        local.addScript(
            "10.0.0.1", 80,
            KyMemoryScript::answer(std::string(statusLine) + "\r\nContent-Length: 2\r\n\r\nhi"));
        KyDownloader downloader(&config);
        EXPECT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                   sizeof destination, kTimeoutSeconds),
                  25)
            << statusLine;
    }
}

TEST_F(HostileAnswers, ThreeDigitStatusesStillEndTheFetchWithTheirCode) {
    EXPECT_EQ(fetch(KyMemoryScript::answer("HTTP/1.1 999 Odd\r\n\r\n")), 999);
}

TEST_F(HostileAnswers, ResetRightAfterTheLastBytesIsNotAnEnd) {
    // A close-delimited body whose peer resets instead of closing: the bytes
    // that came in the same timed receive as the reset are not lost, but the
    // reset may have cut the body, so it is incomplete.
    EXPECT_EQ(fetch(KyMemoryScript()
                        .expectHeaderBlock()
                        .send("HTTP/1.1 200 OK\r\n\r\n")
                        .send("all of the body")
                        .reset()),
              7);
    EXPECT_EQ(body, "");
}

TEST(HostileSocket, ResetAfterDataInOneTimedReceiveKeepsTheBytes) {
    KyMemoryNetwork network;
    network.addScript("10.0.0.1", 80, KyMemoryScript().send("abc").reset());
    KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    ASSERT_EQ(socket->connect("10.0.0.1", 80), 1);
    socket->setTimeout(kTimeoutSeconds);
    char bytes[8] = {};
    EXPECT_EQ(socket->recv(bytes, sizeof bytes, 1, 0), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    EXPECT_EQ(socket->getLastError(), -14);
    EXPECT_EQ(socket->recv(bytes, sizeof bytes, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -14);
    socket->release();
}

} // namespace
