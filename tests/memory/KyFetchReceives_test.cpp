// How many platform receives a fetch of a small answer makes: the look that
// finds the end of the header takes what arrived with it, and the body
// stream is served from those bytes, so an answer that arrives whole is
// taken by one receive whatever frames its body.
#include <gtest/gtest.h>

#include <string>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace {

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

constexpr int32_t kTimeoutSeconds = 2;

TEST(FetchReceives, AnAnswerThatArrivesWholeIsTakenByOneReceive) {
    const std::string body(1024, 'b');
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + body},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + body + "\r\n0\r\n\r\n"},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\n" + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyMemoryNetwork network;
        network.addHost("srv", "10.0.0.1");
        network.addScript("10.0.0.1", 80,
                          KyMemoryScript().expectHeaderBlock().send(c.answer).close());
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        char destination[2048];
        KyFetchInfo info;
        ASSERT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                   sizeof destination, kTimeoutSeconds, &info),
                  0);
        EXPECT_EQ(std::string(destination, static_cast<size_t>(info.bytesCopied)), body);
        EXPECT_EQ(network.calls(KyMemoryCall::Recv), 1u);
        EXPECT_EQ(network.openHandles(), 0u);
    }
}

} // namespace
