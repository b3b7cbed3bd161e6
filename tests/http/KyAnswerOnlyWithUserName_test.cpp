// A side without a user name is not answered when the configuration asks so:
// no "Authorization: Basic Og==" (the Base64 of ":") nor any other empty
// credentials reach a server or proxy that nobody gave credentials for.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "auth/KyBuiltinNtlmProvider.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpURLConnection.h"
#include "http/KyInputStream.h"
#include "http/KyURL.h"
#include "support/KyScriptedPeer.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

struct Challenge {
    const char* scheme; // the scheme word of the answer it asks for
    const char* value;
};

const Challenge kChallenges[] = {
    {"Basic", "Basic realm=\"r\""},
    {"Digest", "Digest realm=\"r\", nonce=\"abc\""},
    {"NTLM", "NTLM"},
};

std::string challengeAnswer(bool proxy, const char* value) {
    return proxy ? std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: ") +
                       value + "\r\nContent-Length: 0\r\n\r\n"
                 : std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + value +
                       "\r\nContent-Length: 0\r\n\r\n";
}

// The value of the request's line name ("" without one) in the bytes that
// connection index of the peer read.
std::string lineOf(const KyScriptedPeer& peer, size_t index, const std::string& name) {
    const std::string received = peer.received(index);
    const size_t at = received.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + name.size() + 4;
    return received.substr(start, received.find("\r\n", start) - start);
}

// One exchange with the library's own NTLM messages; the result code.
int32_t fetchOnce(KyDownloaderConfig& config, const std::string& url) {
    std::unique_ptr<KyURL> parsed(createURL(url.c_str(), 1));
    std::unique_ptr<KyURLConnection> connection(
        openURLConnection(parsed.get(), &config, new (std::nothrow) KyBuiltinNtlmProvider()));
    if (!connection) {
        return -1;
    }
    connection->setTimeout(10);
    const int32_t connected = connection->connect();
    std::unique_ptr<KyInputStream> stream(connection->getInputStream());
    return connected != 0 ? 0 : connection->getResultCode();
}

TEST(KyAnswerOnlyWithUserName, ASideWithoutAUserNameIsNotAnswered) {
    for (bool proxy : {false, true}) {
        for (const Challenge& challenge : kChallenges) {
            for (bool named : {false, true}) {
                SCOPED_TRACE(std::string(proxy ? "proxy " : "server ") + challenge.scheme +
                             (named ? ", user name set" : ", no user name"));
                KyScriptedPeer peer;
                peer.setDefaultScript(
                    KyPeerScript::answer(challengeAnswer(proxy, challenge.value)));
                ASSERT_TRUE(peer.isListening());
                KyDownloaderConfig config;
                config.setAnswerOnlyWithUserName(1);
                // The other side's name does not answer this side.
                std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a";
                if (proxy) {
                    config.setUseProxy(1);
                    config.setProxyHost("127.0.0.1");
                    config.setProxyPort(peer.port());
                    config.setWwwUserName("alice");
                    url = "http://origin.example/a";
                } else {
                    config.setProxyUserName("pat");
                }
                if (named && proxy) {
                    config.setProxyUserName("bob");
                } else if (named) {
                    config.setWwwUserName("bob");
                }
                const int32_t result = fetchOnce(config, url);
                ASSERT_TRUE(peer.finish());
                const std::string field = proxy ? "Proxy-Authorization" : "Authorization";
                EXPECT_EQ("", lineOf(peer, 0, field));
                if (named) {
                    ASSERT_GE(peer.acceptedCount(), 2u);
                    EXPECT_EQ(0u, lineOf(peer, 1, field).find(std::string(challenge.scheme) + " "))
                        << lineOf(peer, 1, field);
                } else {
                    EXPECT_EQ(proxy ? 407 : 401, result);
                    EXPECT_EQ(1u, peer.acceptedCount());
                }
            }
        }
    }
}

// Without the setting the challenge is answered with the empty texts.
TEST(KyAnswerOnlyWithUserName, OffByDefaultEmptyCredentialsAnswer) {
    KyScriptedPeer peer;
    peer.setDefaultScript(KyPeerScript::answer(challengeAnswer(false, "Basic realm=\"r\"")));
    KyDownloaderConfig config;
    EXPECT_EQ(401, fetchOnce(config, "http://127.0.0.1:" + std::to_string(peer.port()) + "/a"));
    ASSERT_TRUE(peer.finish());
    ASSERT_EQ(2u, peer.acceptedCount());
    EXPECT_EQ("Basic Og==", lineOf(peer, 1, "Authorization"));
}

} // namespace
} // namespace LW_HTTP
