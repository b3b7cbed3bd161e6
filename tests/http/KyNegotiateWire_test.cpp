// Negotiate on the wire: the connection against the scripted loopback peer,
// with a context of the test's own behind the security provider. The legs
// keep the socket (Keep-Alive), the final token is checked, and a setting
// left off sends nothing.
#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "auth/KyBuiltinNtlmProvider.h"
#include "auth/KyNegotiateContext.h"
#include "foundation/KySimpleOStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyInputStream.h"
#include "http/KyURL.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

// "LEG1", "LEG2"... for each token in; "GOOD" completes the context, any
// other final token is refused.
class CountingContext : public KyNegotiateContext {
public:
    Step step(const KySimpleString&, const KySimpleString&, const KySimpleString&,
              const KySimpleString& input, KySimpleString& out) override {
        out = KySimpleString();
        if (input == KySimpleString("GOOD")) {
            return kStepComplete;
        }
        if (input == KySimpleString("BAD")) {
            return kStepFailed;
        }
        ++legs;
        out = KySimpleString(("LEG" + std::to_string(legs)).c_str());
        return kStepContinue;
    }
    void reset() override {}
    int legs = 0;
};

class NegotiatingProvider : public KyBuiltinNtlmProvider {
public:
    KyNegotiateContext* newNegotiateContext() override {
        return new (std::nothrow) CountingContext();
    }
};

int32_t connectTo(KyDownloaderConfig& config, uint16_t port) {
    const std::string text = "http://127.0.0.1:" + std::to_string(port) + "/f.txt";
    std::unique_ptr<KyURL> url(createURL(text.c_str(), 0));
    std::unique_ptr<KyURLConnection> connection(
        openURLConnection(url.get(), &config, new (std::nothrow) NegotiatingProvider()));
    if (!connection) {
        return -2;
    }
    connection->setTimeout(10);
    const int32_t connected = connection->connect();
    delete connection->getInputStream();
    return connected == 1 ? 0 : connection->getResultCode();
}

// The dump of config, as it reaches a file.
std::string dumpText(const KyDownloaderConfig& config) {
    kytest::KyTempDir folder("kynegotiate");
    EXPECT_TRUE(folder.ok());
    {
        KySimpleOStream out(folder.file("dump.txt").c_str(), ios_base::out | ios_base::binary);
        config.dump(out);
    }
    return folder.readFile("dump.txt");
}

const std::string kChallenge = "HTTP/1.1 401 Unauthorized\r\n"
                               "WWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n";

std::string finalAnswer(const std::string& token) {
    return "HTTP/1.1 200 OK\r\nWWW-Authenticate: Negotiate " + token +
           "\r\nContent-Length: 2\r\n\r\nok";
}

TEST(KyNegotiateWire, TheFinalTokenDecidesTheFetch) {
    struct Case {
        const char* token;
        int32_t result;
    } cases[] = {
        {"GOOD", 0}, {"BAD", kFetchNegotiateNotMutual}, {"MORE", kFetchNegotiateNotMutual}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        KyScriptedPeer peer(
            {KyPeerScript::answer(kChallenge), KyPeerScript::answer(finalAnswer(c.token))});
        ASSERT_TRUE(peer.isListening());
        KyDownloaderConfig config;
        config.setNegotiate(1);
        EXPECT_EQ(c.result, connectTo(config, peer.port()));
        ASSERT_TRUE(peer.finish());
        const std::string second = peer.received(1);
        EXPECT_NE(std::string::npos, second.find("\r\nAuthorization: Negotiate LEG1\r\n"))
            << second;
        EXPECT_NE(std::string::npos, second.find("\r\nConnection: Keep-Alive\r\n")) << second;
    }
}

TEST(KyNegotiateWire, AContinuationGoesOnTheSameSocket) {
    // The first leg goes on a new socket, as NTLM's does; the next on that one.
    KyScriptedPeer peer({KyPeerScript::answer(kChallenge),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate "
                                   "Y29udGludWU=\r\nContent-Length: 3\r\n\r\nabc")
                             .expectHeaderBlock()
                             .send(finalAnswer("GOOD"))
                             .close()});
    ASSERT_TRUE(peer.isListening());
    KyDownloaderConfig config;
    config.setNegotiate(1);
    EXPECT_EQ(0, connectTo(config, peer.port()));
    ASSERT_TRUE(peer.finish());
    const std::string all = peer.received(1);
    EXPECT_NE(std::string::npos, all.find("Authorization: Negotiate LEG1\r\n")) << all;
    EXPECT_NE(std::string::npos, all.find("Authorization: Negotiate LEG2\r\n")) << all;
}

TEST(KyNegotiateWire, WithTheSettingOffTheChallengeEndsTheFetch) {
    KyScriptedPeer peer({KyPeerScript::answer(kChallenge)});
    ASSERT_TRUE(peer.isListening());
    KyDownloaderConfig config;
    EXPECT_EQ(401, connectTo(config, peer.port()));
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(std::string::npos, peer.received(0).find("Negotiate"));
}

TEST(KyNegotiateWire, TheConfigurationDumpShowsTheSettingsOnceChanged) {
    KyDownloaderConfig config;
    EXPECT_EQ(std::string::npos, dumpText(config).find("negotiate"));
    config.setNegotiate(1);
    config.setProxyNegotiate(1);
    const std::string after = dumpText(config);
    EXPECT_NE(std::string::npos, after.find("\nnegotiate : 1\n")) << after;
    EXPECT_NE(std::string::npos, after.find("\nproxy negotiate : 1\n")) << after;
}

} // namespace
} // namespace LW_HTTP
