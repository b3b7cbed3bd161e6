// A whole fetch with NTLM answered by the Windows security provider (the
// default one of this build) against the scripted loopback peer.
#include "http/KyDownloader.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/KyBase64.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyChildRun.h"
#include "support/KyNtlmServerChallenge.h"
#include "support/KyScriptedPeer.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

constexpr int32_t kFetchTimeoutSeconds = 10;
// How long the child process may take for every fetch case together.
constexpr DWORD kChildWaitMilliseconds = 120000;
// Set in the child's environment: the fetch cases run only there.
constexpr char kChildMarker[] = "KYTEST_SSPI_WIRE_CHILD";
constexpr uint32_t kNegotiateUnicode = 0x00000001;
// An NT response of NTLM version 1 is 24 bytes; version 2 ones are longer.
constexpr size_t kShortestNtResponse = 24;
// The negotiation makes at most this many requests to one server.
constexpr size_t kMostRequestsToOneServer = 5;

const std::string kSignature("NTLMSSP\0", 8);

std::string response(const std::string& statusLine, const std::string& field,
                     const std::string& body) {
    std::string text = "HTTP/1.1 " + statusLine + "\r\n";
    if (!field.empty()) {
        text += field + "\r\n";
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string unauthorized(const std::string& challenge) {
    return response("401 Unauthorized", "WWW-Authenticate: " + challenge, "denied");
}

std::string base64(const std::string& bytes) {
    const KySimpleString text = base64EncodeBytes(bytes.data(), bytes.size());
    return std::string(text.cStr(), text.length());
}

std::string unbase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int32_t n = base64Decode(text.data(), reinterpret_cast<uint8_t*>(&bytes[0]),
                                   static_cast<int32_t>(text.size()));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// The header blocks of every request on one connection, in order.
std::vector<std::string> requestsIn(const std::string& received) {
    std::vector<std::string> requests;
    size_t at = 0;
    for (size_t end; (end = received.find("\r\n\r\n", at)) != std::string::npos; at = end + 4) {
        requests.push_back(received.substr(at, end + 4 - at));
    }
    return requests;
}

std::vector<std::string> allRequests(const KyScriptedPeer& peer) {
    std::vector<std::string> requests;
    for (size_t i = 0; i < peer.acceptedCount(); ++i) {
        for (const std::string& request : requestsIn(peer.received(i))) {
            requests.push_back(request);
        }
    }
    return requests;
}

// The value of the request's first field called name, or "" without one.
std::string fieldOf(const std::string& request, const std::string& name) {
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + 2 + name.size() + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

// The decoded NTLM message of a request's "Authorization: NTLM ..." line;
// "" when the line is missing or names another scheme.
std::string ntlmMessageOf(const std::string& request) {
    const std::string value = fieldOf(request, "Authorization");
    return value.rfind("NTLM ", 0) == 0 ? unbase64(value.substr(5)) : "";
}

uint32_t little32(const std::string& m, size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) {
        v = v << 8 | static_cast<uint8_t>(m[at + i]);
    }
    return v;
}

uint32_t messageType(const std::string& m) {
    return m.size() >= 12 ? little32(m, 8) : 0;
}

// The bytes of the security buffer described at offset at, or "<outside>".
std::string securityBuffer(const std::string& m, size_t at) {
    if (m.size() < at + 8) {
        return "<outside>";
    }
    const uint32_t length = little32(m, at) & 0xFFFF;
    const uint32_t offset = little32(m, at + 4);
    if (offset > m.size() || length > m.size() - offset) {
        return "<outside>";
    }
    return m.substr(offset, length);
}

// A text of the type 3 message in the form its flags chose: UTF-16LE when
// NEGOTIATE_UNICODE is set, else OEM bytes, returned as the narrow text.
std::string messageText(const std::string& type3, size_t at) {
    const std::string raw = securityBuffer(type3, at);
    if ((little32(type3, 60) & kNegotiateUnicode) == 0 || raw == "<outside>") {
        return raw;
    }
    std::string narrow;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        narrow += raw[i + 1] == '\0' ? raw[i] : '?';
    }
    return narrow;
}

bool inFetchChild() {
    return kytest::inChildRun(kChildMarker);
}

// Loading the security provider brings in Wine's secur32, which holds a
// Winsock startup of its own until the process ends; the Winsock seam cases
// of this program must see a process without one. So the fetches run in a
// child process of this program.
TEST(KySspiWire, FetchCasesPassInAProcessOfTheirOwn) {
    if (inFetchChild()) {
        return;
    }
    EXPECT_EQ(0, kytest::runChild("KySspiWireFetch.*", kChildMarker, kChildWaitMilliseconds))
        << "see the KySspiWireFetch cases of the child above";
}

class KySspiWireFetch : public ::testing::Test {
protected:
    KySspiWireFetch() : downloader(&config) {
        config.setWwwUserName("DOMAIN\\user");
        config.setWwwPassword("Secret 42!");
    }

    void SetUp() override {
        if (!inFetchChild()) {
            GTEST_SKIP()
                << "run in a child process by KySspiWire.FetchCasesPassInAProcessOfTheirOwn";
        }
    }

    int32_t fetch(const KyScriptedPeer& peer, std::string* body) {
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/file.txt";
        KyFetchInfo info;
        const int32_t result =
            downloader.fetch(url.c_str(), buffer, sizeof buffer, kFetchTimeoutSeconds, &info);
        body->assign(buffer, static_cast<size_t>(info.bytesCopied));
        serverScheme = info.serverAuthScheme;
        return result;
    }

    KyDownloaderConfig config;
    KyDownloader downloader;
    char buffer[256] = {};
    int32_t serverScheme = -1;
};

TEST_F(KySspiWireFetch, HandshakeAnswersTheChallengeOnTheSameSocket) {
    const std::string challenge = "NTLM " + base64(kytest::ntlmServerChallenge());
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized("NTLM")),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized(challenge))
                             .expectHeaderBlock()
                             .send(response("200 OK", "", "welcome in"))});
    ASSERT_TRUE(peer.isListening());
    std::string body;
    EXPECT_EQ(0, fetch(peer, &body));
    EXPECT_EQ("welcome in", body);
    EXPECT_EQ(1, serverScheme);
    ASSERT_TRUE(peer.finish());
    EXPECT_TRUE(peer.failures().empty()) << peer.failures().front();
    ASSERT_EQ(2u, peer.acceptedCount());

    const std::vector<std::string> first = requestsIn(peer.received(0));
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("", fieldOf(first[0], "Authorization"));

    // Both legs went on the second connection.
    const std::vector<std::string> legs = requestsIn(peer.received(1));
    ASSERT_EQ(2u, legs.size());
    const std::string type1 = ntlmMessageOf(legs[0]);
    EXPECT_EQ(kSignature, type1.substr(0, 8));
    EXPECT_EQ(1u, messageType(type1));
    EXPECT_EQ("Keep-Alive", fieldOf(legs[0], "Connection"));

    const std::string type3 = ntlmMessageOf(legs[1]);
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(kSignature, type3.substr(0, 8));
    EXPECT_EQ(3u, messageType(type3));
    const std::string ntResponse = securityBuffer(type3, 20);
    EXPECT_NE("<outside>", ntResponse);
    EXPECT_GE(ntResponse.size(), kShortestNtResponse);
    EXPECT_EQ("user", messageText(type3, 36));
    const std::string domain = messageText(type3, 28);
    if (!domain.empty()) { // a provider may leave the domain out
        EXPECT_EQ("DOMAIN", domain);
    }
    EXPECT_EQ("Keep-Alive", fieldOf(legs[1], "Connection"));
}

// A challenge the provider cannot read gives no answer token: the request
// goes out without the Authorization line, the next 401 drops NTLM, Basic
// (asked for as the fallback) is tried once on a new socket and the fetch
// ends with 401.
TEST_F(KySspiWireFetch, UnreadableChallengeSendsNoAnswerAndEndsWith401) {
    config.setBasicFallback(1);
    const std::string garbage = "NTLM " + base64("this is not an NTLM challenge message");
    KyScriptedPeer peer(
        {KyPeerScript::answer(unauthorized("NTLM")), KyPeerScript()
                                                         .expectHeaderBlock()
                                                         .send(unauthorized(garbage))
                                                         .expectHeaderBlock()
                                                         .send(unauthorized("NTLM"))});
    peer.setDefaultScript(KyPeerScript::answer(unauthorized("NTLM")));
    ASSERT_TRUE(peer.isListening());
    std::string body;
    EXPECT_EQ(401, fetch(peer, &body));
    EXPECT_EQ("", body);
    ASSERT_TRUE(peer.finish());

    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_LE(requests.size(), kMostRequestsToOneServer);
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(3u, peer.acceptedCount());
    EXPECT_EQ(1u, messageType(ntlmMessageOf(requests[1])));
    EXPECT_EQ("", fieldOf(requests[2], "Authorization"));
    EXPECT_EQ(2u, requestsIn(peer.received(1)).size()); // the empty answer kept the socket
    EXPECT_EQ(0u, fieldOf(requests[3], "Authorization").rfind("Basic ", 0));
}

} // namespace
} // namespace LW_HTTP
