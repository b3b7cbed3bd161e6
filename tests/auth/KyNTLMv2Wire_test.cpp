// NTLMv2 on the wire: a scripted server sends a challenge with its target
// information and time, and the answer that reaches it must carry the
// NTProofStr that the password proves, recomputed by python3-ntlm-auth.
#include "http/KyDownloader.h"

#ifndef _WIN32

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/KyBase64.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyNtlmV2Check.h"
#include "support/KyScriptedPeer.h"

namespace {

// The offer and the challenge of one side: the server's 401 or the proxy's 407.
struct Side {
    const char* name;
    const char* status;
    const char* challengeHeader;
    const char* answerHeader;
};

const Side kSides[] = {
    {"server", "401 Unauthorized", "WWW-Authenticate", "Authorization"},
    {"proxy", "407 Proxy Authentication Required", "Proxy-Authenticate", "Proxy-Authorization"},
};

std::string offer(const Side& side) {
    return std::string("HTTP/1.1 ") + side.status + "\r\n" + side.challengeHeader +
           ": NTLM\r\nContent-Length: 0\r\n\r\n";
}

std::string challengeAnswer(const Side& side, const kytest::KyNtlmV2Server& server) {
    const std::string m = kytest::ntlmV2ChallengeMessage(server);
    const LW_HTTP::KySimpleString token = LW_HTTP::base64EncodeBytes(m.data(), m.size());
    return std::string("HTTP/1.1 ") + side.status + "\r\n" + side.challengeHeader + ": NTLM " +
           token.cStr() + "\r\nContent-Length: 4\r\n\r\nnope";
}

std::vector<kytest::KyPeerScript>
ntlmScripts(const Side& side, const kytest::KyNtlmV2Server& server, const std::string& body) {
    return {kytest::KyPeerScript::answer(offer(side)),
            kytest::KyPeerScript()
                .expectHeaderBlock()
                .send(challengeAnswer(side, server))
                .expectHeaderBlock()
                .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body)};
}

// The credentials go to the side under test; the proxy side fetches through
// the peer as an HTTP proxy.
std::string configureSide(const Side& side, LW_HTTP::KyDownloaderConfig& config,
                          const kytest::KyScriptedPeer& peer) {
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    if (std::string(side.name) == "server") {
        config.setWwwUserName("Corp\\alice");
        config.setWwwPassword("S3cret-Pa55");
        return "http://" + address + "/v2.txt";
    }
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(peer.port());
    config.setProxyUserName("Corp\\alice");
    config.setProxyPassword("S3cret-Pa55");
    return "http://origin.test/v2.txt";
}

struct Fetched {
    int32_t result = -1;
    std::string body;
};

Fetched fetch(LW_HTTP::KyDownloaderConfig& config, const std::string& url) {
    LW_HTTP::KyDownloader downloader(&config);
    std::vector<char> buffer(256);
    LW_HTTP::KyFetchInfo info;
    Fetched fetched;
    fetched.result =
        downloader.fetch(url.c_str(), buffer.data(), int32_t(buffer.size()), 10, &info);
    fetched.body.assign(buffer.data(), size_t(info.bytesCopied));
    return fetched;
}

} // namespace

TEST(KyNTLMv2Wire, EachSideChecksTheProofOfTheAnswer) {
    for (const Side& side : kSides) {
        const kytest::KyNtlmV2Server server = kytest::ntlmV2Server(0x01da5c3e12345678ULL);
        kytest::KyScriptedPeer peer(ntlmScripts(side, server, "v2"));
        ASSERT_TRUE(peer.isListening());
        LW_HTTP::KyDownloaderConfig config;
        config.setNtlmV2(1);
        const Fetched fetched = fetch(config, configureSide(side, config, peer));
        EXPECT_EQ(fetched.result, 0) << side.name;
        EXPECT_EQ(fetched.body, "v2") << side.name;
        ASSERT_TRUE(peer.finish()) << side.name;
        ASSERT_EQ(peer.acceptedCount(), 2u) << side.name;
        EXPECT_EQ(kytest::checkNtlmV2Legs(peer.received(1), side.answerHeader, server, "alice",
                                          "Corp", "S3cret-Pa55"),
                  "")
            << side.name;
        // The same check finds a wrong password: it is no rubber stamp.
        EXPECT_EQ(kytest::checkNtlmV2Legs(peer.received(1), side.answerHeader, server, "alice",
                                          "Corp", "S3cret-Pa56"),
                  "the NTProofStr is not what the password proves")
            << side.name;
    }
}

// Without the setting the same server gets the version 1 answer, as before.
TEST(KyNTLMv2Wire, DefaultConfigurationStillAnswersWithVersion1) {
    const Side& side = kSides[0];
    const kytest::KyNtlmV2Server server = kytest::ntlmV2Server(1);
    kytest::KyScriptedPeer peer(ntlmScripts(side, server, "v1"));
    ASSERT_TRUE(peer.isListening());
    LW_HTTP::KyDownloaderConfig config;
    EXPECT_EQ(fetch(config, configureSide(side, config, peer)).result, 0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(kytest::checkNtlmV2Legs(peer.received(1), side.answerHeader, server, "alice", "Corp",
                                      "S3cret-Pa55"),
              "the negotiate message does not ask for extended session security");
}

#endif
