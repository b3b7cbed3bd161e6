// IPv6 literals in URLs over the in-memory network: the connect goes to the
// address in the brackets, Host carries them, and https checks the
// certificate's IPv6 addresses (never sending the literal as SNI).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KyHttpAnswers.h"
#include "KyTlsMemoryPeer.h"
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kFetchOK = 0;
constexpr int32_t kBadURL = 2;

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
};

Fetched fetch(KyDownloaderConfig& config, const char* url) {
    KyDownloader downloader(&config);
    Fetched run;
    char destination[64] = {};
    run.result =
        downloader.fetch(KySimpleString(url), destination, sizeof destination, 0, &run.info);
    run.body.assign(destination, static_cast<size_t>(run.info.bytesCopied));
    return run;
}

struct LiteralCase {
    const char* url;
    const char* address; // where the connect must go
    uint16_t port;
    const char* hostLine;
};

TEST(KyIPv6Literal, TheConnectGoesToTheAddressAndHostKeepsTheBrackets) {
    const LiteralCase cases[] = {
        {"http://[2001:db8::5]:8080/x", "2001:db8::5", 8080, "Host: [2001:db8::5]:8080\r\n"},
        {"http://[2001:DB8:0::5]/x", "2001:db8::5", 80, "Host: [2001:DB8:0::5]:80\r\n"},
        {"http://[fe80::1%25eth0]/x", "fe80::1", 80, "Host: [fe80::1%25eth0]:80\r\n"},
        {"http://[::ffff:10.0.0.1]/x", "::ffff:10.0.0.1", 80, "Host: [::ffff:10.0.0.1]:80\r\n"},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.url);
        KyMemoryNetwork network;
        ASSERT_TRUE(network.addScript(c.address, c.port,
                                      KyMemoryScript::answer(kytest::httpAnswer("200 OK", "six"))));
        KyDownloaderConfig config;
        config.setAllAddresses(1);
        const Fetched run = fetch(config, c.url);
        EXPECT_EQ(run.result, kFetchOK);
        EXPECT_EQ(run.body, "six");
        EXPECT_NE(network.received(0).find(c.hostLine), std::string::npos) << network.received(0);
        EXPECT_EQ(network.openHandles(), 0u);
    }
}

TEST(KyIPv6Literal, WithoutTheSettingTheUrlDoesNotParse) {
    for (int32_t escape : {0, 1}) {
        SCOPED_TRACE(escape);
        KyMemoryNetwork network;
        ASSERT_TRUE(network.addScript("2001:db8::5", 8080,
                                      KyMemoryScript::answer(kytest::httpAnswer("200 OK", "six"))));
        KyDownloaderConfig config;
        config.setEscapeURLFlag(escape);
        const Fetched run = fetch(config, "http://[2001:db8::5]:8080/x");
        EXPECT_NE(run.result, kFetchOK);
        EXPECT_EQ(network.connectionCount(), 0u);
        if (escape == 0) {
            EXPECT_EQ(run.result, kBadURL);
        }
    }
}

struct TlsCase {
    const char* title;
    const char* altNames;
    const char* url;
    int32_t result;
};

TEST(KyIPv6Literal, HttpsChecksTheCertificatesIPv6Addresses) {
    const TlsCase cases[] = {
        {"the address is named", "IP:2001:db8::1", "https://[2001:db8::1]/a", kFetchOK},
        {"another way to write it", "IP:2001:db8:0:0::1", "https://[2001:DB8::1]/a", kFetchOK},
        {"a zone is no part of the check", "IP:fe80::1", "https://[fe80::1%25eth0]/a", kFetchOK},
        {"another address", "IP:2001:db8::2", "https://[2001:db8::1]/a",
         LW_HTTP::kFetchTlsNameMismatch},
        {"the IPv4 address of the same bytes", "IP:32.1.13.184", "https://[2001:db8::1]/a",
         LW_HTTP::kFetchTlsNameMismatch},
        {"a name only", "DNS:srv", "https://[2001:db8::1]/a", LW_HTTP::kFetchTlsNameMismatch},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.title);
        kytest::KyTlsCredentials credentials;
        ASSERT_TRUE(kytest::makeTlsCredentials(c.altNames, 30, &credentials));
        const std::string caFile = kytest::temporaryFile(credentials.caPem);
        auto server = std::make_shared<kytest::KyTlsMemoryHttpServer>(
            credentials, std::vector<std::string>{kytest::httpAnswer("200 OK", "sealed")});
        KyMemoryNetwork network;
        const char* address =
            std::string(c.url).find("fe80") != std::string::npos ? "fe80::1" : "2001:db8::1";
        KyMemoryScript script;
        script.respond(server).close();
        ASSERT_TRUE(network.addScript(address, 443, script));
        KyDownloaderConfig config;
        config.setAllAddresses(1);
        config.setAllowHttps(1);
        config.setCaFile(caFile.c_str());
        const Fetched run = fetch(config, c.url);
        EXPECT_EQ(run.result, c.result);
        if (c.result == kFetchOK) {
            EXPECT_EQ(run.body, "sealed");
            EXPECT_EQ(server->server().serverName(), "");
        }
        EXPECT_EQ(network.openHandles(), 0u);
    }
}

} // namespace
