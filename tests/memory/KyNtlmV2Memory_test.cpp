// NTLMv2 over the in-memory network: the client challenge of each answer is
// the next 8 bytes of the platform's random source, and a source that fails
// sends no answer at all rather than a predictable one.
#include "platform/memory/KyMemoryNetwork.h"

#include <string>

#include <gtest/gtest.h>

#include "KyHttpAnswers.h"
#include "crypto/KyBase64.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

using namespace LW_HTTP;
using namespace LW_HTTP::memory;

namespace {

constexpr const char* kType3 = "Authorization: NTLM TlRMTVNTUAADAAAA";

KyMemoryScript ntlmLegs() {
    return KyMemoryScript()
        .expectHeaderBlock()
        .send(kytest::serverChallenge(kytest::ntlmChallenge()))
        .expectHeaderBlock()
        .send(kytest::httpAnswer("200 OK", "in"));
}

// The client challenge and time in the NTLMv2 response of the type 3 line in
// requests; empty when there is none.
struct BlobFields {
    std::string clientChallenge;
    uint64_t time = 0;
};

BlobFields blobOf(const std::string& requests) {
    BlobFields fields;
    const size_t at = requests.find(kType3);
    if (at == std::string::npos)
        return fields;
    const size_t start = at + std::string("Authorization: NTLM ").size();
    const std::string text = requests.substr(start, requests.find("\r\n", start) - start);
    std::string m(text.size(), '\0');
    m.resize(
        size_t(base64Decode(text.data(), reinterpret_cast<uint8_t*>(&m[0]), int32_t(text.size()))));
    const size_t ntOffset = uint8_t(m[24]) | size_t(uint8_t(m[25])) << 8;
    const std::string blob = m.substr(ntOffset + 16);
    for (int i = 7; i >= 0; --i)
        fields.time = fields.time << 8 | uint8_t(blob[8 + size_t(i)]);
    fields.clientChallenge = blob.substr(16, 8);
    return fields;
}

int32_t fetchOnce(KyMemoryNetwork& network) {
    network.addScript("10.0.0.1", 80, KyMemoryScript::answer(kytest::serverChallenge("NTLM")));
    network.addScript("10.0.0.1", 80, ntlmLegs());
    KyDownloaderConfig config;
    config.setWwwUserName("dom\\usr");
    config.setWwwPassword("pw");
    config.setNtlmV2(1);
    KyDownloader downloader(&config);
    char destination[16];
    return downloader.fetch(KySimpleString("http://srv/a.txt"), destination, sizeof destination, 5);
}

} // namespace

TEST(KyNtlmV2Memory, EachAnswerTakesTheNextRandomBytesAndTheClock) {
    KyMemoryNetwork network;
    ASSERT_TRUE(network.addHost("srv", "10.0.0.1"));
    network.setRandomBytes("ABCDEFGH12345678");
    ASSERT_EQ(fetchOnce(network), 0);
    ASSERT_EQ(fetchOnce(network), 0);
    ASSERT_EQ(network.connectionCount(), 4u);
    const BlobFields first = blobOf(network.received(1));
    const BlobFields second = blobOf(network.received(3));
    EXPECT_EQ(first.clientChallenge, "ABCDEFGH");
    EXPECT_EQ(second.clientChallenge, "12345678");
    // The in-memory clock starts at 2024-01-01 00:00:00 UTC.
    EXPECT_EQ(first.time, 133485408000000000ULL + uint64_t(network.now()) * 10000000ULL);
    EXPECT_EQ(network.openHandles(), 0u);
}

// The challenge is then left unanswered: the request after it carries no
// Authorization line at all.
TEST(KyNtlmV2Memory, NoRandomBytesNoAnswer) {
    KyMemoryNetwork network;
    ASSERT_TRUE(network.addHost("srv", "10.0.0.1"));
    fetchOnce(network);
    ASSERT_EQ(network.connectionCount(), 2u);
    const std::string legs = network.received(1);
    const size_t second = legs.find("GET ", 1);
    ASSERT_NE(second, std::string::npos) << legs;
    EXPECT_NE(legs.find("Authorization: NTLM TlRMTVNTUAABAAAA"), std::string::npos) << legs;
    EXPECT_EQ(legs.find("Authorization:", second), std::string::npos) << legs;
    EXPECT_EQ(network.openHandles(), 0u);
}
