// One address family only: with every address of a name on, a fetch keeps
// the name's addresses of the family asked (the origin's and a proxy's), and
// a name without one of them does not resolve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "memory/KyHttpAnswers.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

constexpr int32_t kFetchOK = 0;
constexpr int32_t kSocketNotOpened = 22;
constexpr int32_t kNotResolved = -5;

struct Outcome {
    int32_t result = -1;
    int32_t socketError = 0;
    std::string body;
    std::string connectedAddress;
    int32_t addressesTried = 0;
};

// Each address of host answers a connect on port with script.
void addName(KyMemoryNetwork& network, const char* host, const std::vector<const char*>& addresses,
             uint16_t port, const KyMemoryScript& script) {
    for (const char* address : addresses) {
        ASSERT_TRUE(network.addHostAddress(host, address));
        ASSERT_TRUE(network.addScript(address, port, script));
    }
}

KyMemoryScript okScript() {
    return KyMemoryScript::answer(kytest::httpAnswer("200 OK", "ok"));
}

Outcome fetch(KyMemoryNetwork& network, KyDownloaderConfig& config, const char* url) {
    KyDownloader downloader(&config);
    char destination[64];
    KyFetchInfo info;
    Outcome run;
    run.result = downloader.fetch(KySimpleString(url), destination, sizeof destination, 0, &info);
    run.socketError = info.socketError;
    run.body.assign(destination, static_cast<size_t>(info.bytesCopied));
    run.connectedAddress = info.connectedAddress.cStr();
    run.addressesTried = info.addressesTried;
    EXPECT_EQ(network.openHandles(), 0u);
    return run;
}

struct FamilyCase {
    const char* title;
    std::vector<const char*> addresses; // of "srv", in the resolver's order
    int32_t family;
    const char* url;
    int32_t result;
    int32_t socketError;
    const char* connected;
};

TEST(KyAddressFamily, OnlyTheAddressesOfTheFamilyAskedAreTried) {
    const std::vector<FamilyCase> cases = {
        {"IPv4 of a name with both", {"2001:db8::1", "10.0.0.1"}, 4, "http://srv/a", kFetchOK, 0,
         "10.0.0.1"},
        {"IPv6 of a name with both", {"10.0.0.1", "2001:db8::1"}, 6, "http://srv/a", kFetchOK, 0,
         "2001:db8::1"},
        {"either family: the resolver's first", {"10.0.0.1", "2001:db8::1"}, 0, "http://srv/a",
         kFetchOK, 0, "10.0.0.1"},
        {"IPv6 of a name with IPv4 only", {"10.0.0.1", "10.0.0.2"}, 6, "http://srv/a",
         kSocketNotOpened, kNotResolved, ""},
        {"IPv4 of a name with IPv6 only", {"2001:db8::1"}, 4, "http://srv/a", kSocketNotOpened,
         kNotResolved, ""},
        {"IPv6 with an IPv4 literal", {}, 6, "http://10.0.0.1/a", kSocketNotOpened, kNotResolved,
         ""},
        {"IPv4 with an IPv6 literal", {}, 4, "http://[2001:db8::1]/a", kSocketNotOpened,
         kNotResolved, ""},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.title);
        KyMemoryNetwork network;
        addName(network, "srv", c.addresses, 80, okScript());
        // The literals would answer if they were tried.
        ASSERT_TRUE(network.addScript("10.0.0.1", 80, okScript()));
        ASSERT_TRUE(network.addScript("2001:db8::1", 80, okScript()));
        KyDownloaderConfig config;
        config.setAllAddresses(1);
        config.setAddressFamily(c.family);
        const Outcome run = fetch(network, config, c.url);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.socketError, c.socketError);
        EXPECT_EQ(run.connectedAddress, c.connected);
        if (c.result == kFetchOK) {
            EXPECT_EQ(run.body, "ok");
            EXPECT_EQ(run.addressesTried, 1);
        } else {
            EXPECT_TRUE(network.connectStarts().empty());
        }
    }
}

TEST(KyAddressFamily, AProxyHostKeepsTheFamilyToo) {
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    addName(network, "proxy", {"10.0.0.8", "2001:db8::9"}, 3128, okScript());
    KyDownloaderConfig config;
    config.setAllAddresses(1);
    config.setAddressFamily(6);
    config.setUseProxy(1);
    config.setProxyHost("proxy");
    config.setProxyPort(3128);
    const Outcome run = fetch(network, config, "http://srv/a.txt");
    EXPECT_EQ(run.result, kFetchOK);
    EXPECT_EQ(run.body, "ok");
    EXPECT_EQ(run.connectedAddress, "2001:db8::9");
    EXPECT_EQ(run.addressesTried, 1);
}

// A connection kept from a fetch over IPv4 is not the route of one that
// asks for IPv6.
TEST(KyAddressFamily, AKeptConnectionServesOnlyItsFamily) {
    KyMemoryNetwork network;
    const KyMemoryScript kept = KyMemoryScript()
                                    .expectHeaderBlock()
                                    .send(kytest::httpAnswer("200 OK", "ok"))
                                    .expectHeaderBlock()
                                    .send(kytest::httpAnswer("200 OK", "ok"))
                                    .close();
    addName(network, "srv", {"10.0.0.1", "2001:db8::1"}, 80, kept);
    KyDownloaderConfig config;
    config.setAllAddresses(1);
    config.setReuseConnections(1);
    config.setAddressFamily(4);
    KyDownloader downloader(&config);
    char destination[64];
    KyFetchInfo info;
    ASSERT_EQ(downloader.fetch(KySimpleString("http://srv/a"), destination, sizeof destination, 0,
                               &info),
              kFetchOK);
    EXPECT_STREQ(info.connectedAddress.cStr(), "10.0.0.1");
    config.setAddressFamily(6);
    ASSERT_EQ(downloader.fetch(KySimpleString("http://srv/b"), destination, sizeof destination, 0,
                               &info),
              kFetchOK);
    EXPECT_FALSE(info.connectionReused);
    EXPECT_STREQ(info.connectedAddress.cStr(), "2001:db8::1");
}

} // namespace
