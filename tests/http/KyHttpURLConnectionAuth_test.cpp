// The authorization negotiation on the wire: the connection against the
// scripted loopback peer playing the origin server or an HTTP proxy.
#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "auth/KyBuiltinNtlmProvider.h"
#include "auth/KySecurityProvider.h"
#include "crypto/KyBase64.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyInputStream.h"
#include "http/KyURL.h"
#include "support/KyNtlmReference.h"
#include "support/KyScriptedPeer.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

// ---- Responses and requests ----

std::string response(const std::string& statusLine, const std::vector<std::string>& fields,
                     const std::string& body) {
    std::string text = "HTTP/1.1 " + statusLine + "\r\n";
    for (const std::string& field : fields) {
        text += field + "\r\n";
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string unauthorized(const std::vector<std::string>& challenges,
                         const std::string& body = "denied") {
    std::vector<std::string> fields;
    for (const std::string& challenge : challenges) {
        fields.push_back("WWW-Authenticate: " + challenge);
    }
    return response("401 Unauthorized", fields, body);
}

std::string proxyUnauthorized(const std::vector<std::string>& challenges,
                              const std::string& body = "denied") {
    std::vector<std::string> fields;
    for (const std::string& challenge : challenges) {
        fields.push_back("Proxy-Authenticate: " + challenge);
    }
    return response("407 Proxy Authentication Required", fields, body);
}

std::string ok(const std::string& body) {
    return response("200 OK", {}, body);
}

const std::vector<std::string> kAllThree = {
    "NTLM", "Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"", "Basic realm=\"r\""};

// An NTLM challenge message (type 2): flags 0x00008205 and the given 8-byte
// server challenge, in Base64.
std::string ntlmChallenge(const std::string& serverChallenge) {
    std::string message("NTLMSSP\0", 8);
    message += std::string("\x02\0\0\0", 4);
    message += std::string(8, '\0');               // target name: empty
    message += std::string("\x05\x82\x00\x00", 4); // flags
    message += serverChallenge;                    // offset 24
    message += std::string(8, '\0');               // context
    return base64EncodeBytes(message.data(), message.size()).cStr();
}

const std::string kServerChallenge("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);

// The header lines of one request, split at CR LF.
std::vector<std::string> requestsIn(const std::string& received) {
    std::vector<std::string> requests;
    size_t at = 0;
    for (;;) {
        const size_t end = received.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            return requests;
        }
        requests.push_back(received.substr(at, end + 4 - at));
        at = end + 4;
    }
}

// The value of the first header line of the request named name (with its
// ": "), or "" when there is none.
std::string headerOf(const std::string& request, const std::string& name) {
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + 2 + name.size() + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

std::string decodeBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int32_t n = base64Decode(text.data(), reinterpret_cast<uint8_t*>(&bytes[0]),
                                   static_cast<int32_t>(text.size()));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

uint32_t little16(const std::string& m, size_t at) {
    return static_cast<uint8_t>(m[at]) | static_cast<uint32_t>(static_cast<uint8_t>(m[at + 1]))
                                             << 8;
}

// The bytes of the NTLM security buffer at offset at of message m.
std::string securityBuffer(const std::string& m, size_t at) {
    if (m.size() < at + 8) {
        return "<short>";
    }
    const uint32_t length = little16(m, at);
    const uint32_t offset = little16(m, at + 4) | little16(m, at + 6) << 16;
    if (offset > m.size() || length > m.size() - offset) {
        return "<outside>";
    }
    return m.substr(offset, length);
}

// The NTLM message of an "Authorization: NTLM ..." value.
std::string ntlmMessage(const std::string& value) {
    return value.rfind("NTLM ", 0) == 0 ? decodeBase64(value.substr(5)) : "";
}

// ---- The client side ----

// A configuration for the peer as origin server, or as HTTP proxy.
struct Client {
    KyDownloaderConfig config;

    Client() {
        config.setWwwUserName("alice");
        config.setWwwPassword("secret");
        config.setProxyUserName("pat");
        config.setProxyPassword("pw");
    }
    void viaHttpProxy(uint16_t port) {
        config.setUseProxy(1);
        config.setProxyType(0);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(port);
    }
    // One exchange with the library's own NTLM messages on every platform
    // (the Windows default would ask the platform's provider). 0 with the
    // body, or the connection's result code; the answered schemes land in
    // serverScheme and proxyScheme.
    int32_t fetch(const std::string& text, std::string* body = nullptr) {
        std::unique_ptr<KyURL> url(createURL(text.c_str(), config.getEscapeURLFlag()));
        if (!url) {
            return -1;
        }
        std::unique_ptr<KyURLConnection> connection(
            openURLConnection(url.get(), &config, new (std::nothrow) KyBuiltinNtlmProvider()));
        if (!connection) {
            return -2;
        }
        connection->setTimeout(10);
        const int32_t connected = connection->connect();
        const auto* http = static_cast<const KyHttpURLConnection*>(connection.get());
        serverScheme = http->getAnsweredScheme(KyAuthSide::server);
        proxyScheme = http->getAnsweredScheme(KyAuthSide::proxy);
        std::unique_ptr<KyInputStream> stream(connection->getInputStream());
        if (connected == 0) {
            return connection->getResultCode();
        }
        std::string received;
        char piece[1024];
        while (stream && stream->eof() == 0) {
            stream->read(piece, sizeof piece);
            if (stream->fail() != 0) {
                return -3;
            }
            received.append(piece, static_cast<size_t>(stream->gcount()));
        }
        if (body != nullptr) {
            *body = received;
        }
        return 0;
    }

    int32_t serverScheme = -1;
    int32_t proxyScheme = -1;
};

std::string originURL(const KyScriptedPeer& peer, const std::string& path = "/dir/file.txt") {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// Every request the peer read, across its connections in order.
std::vector<std::string> allRequests(const KyScriptedPeer& peer) {
    std::vector<std::string> requests;
    for (size_t i = 0; i < peer.acceptedCount(); ++i) {
        for (const std::string& request : requestsIn(peer.received(i))) {
            requests.push_back(request);
        }
    }
    return requests;
}

// A script that answers up to rounds requests on one connection with the
// same response; it ends early when the client closes.
KyPeerScript answerEvery(const std::string& reply, int rounds = 4) {
    KyPeerScript script;
    for (int i = 0; i < rounds; ++i) {
        script.expectHeaderBlock().send(reply);
    }
    return script;
}

// ---- NTLM with the origin server ----

TEST(KyHttpURLConnectionAuth, NtlmLegsGoOnANewThenTheSameSocket) {
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized({"NTLM " + ntlmChallenge(kServerChallenge)},
                                                std::string(3000, 'x')))
                             .expectHeaderBlock()
                             .send(ok("welcome"))});
    ASSERT_TRUE(peer.isListening());
    Client client;
    client.config.setWwwUserName("CORP\\bob");
    std::string body;
    EXPECT_EQ(0, client.fetch(originURL(peer), &body));
    EXPECT_EQ("welcome", body);
    EXPECT_EQ(1, client.serverScheme);
    EXPECT_EQ(0, client.proxyScheme);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(2u, peer.acceptedCount());

    const std::vector<std::string> first = requestsIn(peer.received(0));
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("", headerOf(first[0], "Authorization"));
    EXPECT_EQ("Close", headerOf(first[0], "Connection"));

    // Both legs on the second socket; the 3000-byte challenge body was
    // drained between them.
    const std::vector<std::string> legs = requestsIn(peer.received(1));
    ASSERT_EQ(2u, legs.size());
    const std::string type1 = ntlmMessage(headerOf(legs[0], "Authorization"));
    ASSERT_GE(type1.size(), 32u);
    EXPECT_EQ(1, type1[8]);
    EXPECT_EQ("CORP", securityBuffer(type1, 16)); // the domain, before the backslash
    EXPECT_EQ("Keep-Alive", headerOf(legs[0], "Connection"));
    const std::string type3 = ntlmMessage(headerOf(legs[1], "Authorization"));
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(3, type3[8]);
    // Unicode strings, as the challenge's flags ask.
    EXPECT_EQ(std::string("C\0O\0R\0P\0", 8), securityBuffer(type3, 28));
    EXPECT_EQ(std::string("b\0o\0b\0", 6), securityBuffer(type3, 36));
    EXPECT_EQ("Keep-Alive", headerOf(legs[1], "Connection"));
}

#ifndef _WIN32
// The LM and NT responses of our type 3 message, checked by Debian's
// python3-ntlm-auth against the password and the server challenge.
TEST(KyHttpURLConnectionAuth, NtlmAnswerVerifiesWithAnIndependentImplementation) {
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized({"NTLM " + ntlmChallenge(kServerChallenge)}))
                             .expectHeaderBlock()
                             .send(ok("in"))});
    Client client;
    client.config.setWwwUserName("CORP\\bob");
    client.config.setWwwPassword("Pass word 123!");
    ASSERT_EQ(0, client.fetch(originURL(peer)));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> legs = requestsIn(peer.received(1));
    ASSERT_EQ(2u, legs.size());

    std::vector<kytest::KyNtlmV1Responses> reference;
    std::string error;
    ASSERT_TRUE(kytest::ntlmV1ReferenceResponses({{"Pass word 123!", kServerChallenge}}, &reference,
                                                 &error))
        << error;
    ASSERT_EQ(1u, reference.size());
    const std::string answer = headerOf(legs[1], "Authorization");
    ASSERT_EQ(0u, answer.find("NTLM ")) << answer;
    const std::string type3 = ntlmMessage(answer);
    EXPECT_EQ(reference[0].lm, securityBuffer(type3, 12));
    EXPECT_EQ(reference[0].nt, securityBuffer(type3, 20));
}

#endif // the interpreter of the check runs on the build machine only

TEST(KyHttpURLConnectionAuth, ServerNtlmThroughHttpProxyIsReplacedByBasic) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(unauthorized({"NTLM"})), KyPeerScript::answer(ok("via proxy"))});
    Client client;
    client.viaHttpProxy(peer.port());
    client.config.setBasicFallback(1);
    std::string body;
    EXPECT_EQ(0, client.fetch("http://origin.example/dir/file.txt", &body));
    EXPECT_EQ("via proxy", body);
    EXPECT_EQ(3, client.serverScheme);
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0u, requests[1].find("GET http://origin.example:80/dir/file.txt HTTP/1.1\r\n"));
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", headerOf(requests[1], "Authorization"));
}

// The fetch tells which scheme the last request carried to each side.
TEST(KyHttpURLConnectionAuth, FetchInfoNamesTheSchemesThatAnswered) {
    KyScriptedPeer peer({KyPeerScript::answer(proxyUnauthorized({"Basic realm=\"p\""})),
                         KyPeerScript::answer(unauthorized({"Basic realm=\"s\""})),
                         KyPeerScript::answer(ok("both"))});
    Client client;
    client.viaHttpProxy(peer.port());
    KyDownloader downloader(&client.config);
    char buffer[16] = {};
    KyFetchInfo info;
    EXPECT_EQ(0, downloader.fetch("http://origin.example/f.txt", buffer, sizeof buffer, 10, &info));
    EXPECT_EQ("both", std::string(buffer, static_cast<size_t>(info.bytesCopied)));
    EXPECT_EQ(3, info.proxyAuthScheme);
    EXPECT_EQ(3, info.serverAuthScheme);
}

TEST(KyHttpURLConnectionAuth, BasicOnlyIsTriedOnceThenTheFetchEndsWith401) {
    KyScriptedPeer peer;
    peer.setDefaultScript(KyPeerScript::answer(unauthorized({"Basic realm=\"x\""})));
    Client client;
    EXPECT_EQ(401, client.fetch(originURL(peer)));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("", headerOf(requests[0], "Authorization"));
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", headerOf(requests[1], "Authorization"));
}

TEST(KyHttpURLConnectionAuth, DigestThenBasicOnNewSockets) {
    KyScriptedPeer peer;
    peer.setDefaultScript(KyPeerScript::answer(
        unauthorized({"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"", "Basic realm=\"r\""})));
    Client client;
    client.config.setEscapeURLFlag(0); // the query stays a query
    EXPECT_EQ(401, client.fetch(originURL(peer, "/dir/file.txt?x=1")));
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(3u, peer.acceptedCount());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(3u, requests.size());
    const std::string digest = headerOf(requests[1], "Authorization");
    EXPECT_EQ(0u, digest.find("Digest username=\"alice\", realm=\"r\", nonce=\"abc\", "
                              "uri=\"/dir/file.txt?x=1\", response=\""))
        << digest;
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", headerOf(requests[2], "Authorization"));
}

// Regression: a server or proxy that offered only Digest or only NTLM got
// the password in clear as "Basic" once its scheme failed. Now no Basic line
// reaches a side that did not offer Basic, unless the fallback is asked for.
TEST(KyHttpURLConnectionAuth, BasicGoesOnlyToASideThatOfferedIt) {
    const std::string digest = "Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"";
    const std::string ntlmRefusal = unauthorized({"NTLM"});
    struct Case {
        const char* name;
        bool viaProxy;
        std::vector<KyPeerScript> scripts;
        KyPeerScript rest; // every further connection
        int32_t status;
        size_t requestsWithoutFallback;
    };
    const Case cases[] = {
        {"server Digest only", false, {}, KyPeerScript::answer(unauthorized({digest})), 401, 2},
        {"proxy Digest only", true, {}, KyPeerScript::answer(proxyUnauthorized({digest})), 407, 2},
        {"server NTLM only",
         false,
         {KyPeerScript::answer(ntlmRefusal),
          KyPeerScript()
              .expectHeaderBlock()
              .send(unauthorized({"NTLM " + ntlmChallenge(kServerChallenge)}))
              .expectHeaderBlock()
              .send(ntlmRefusal)},
         KyPeerScript::answer(ntlmRefusal),
         401,
         3},
        {"server NTLM only through an HTTP proxy",
         true,
         {},
         KyPeerScript::answer(ntlmRefusal),
         401,
         1},
    };
    for (const Case& c : cases) {
        for (int32_t fallback : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (fallback ? ", fallback on" : ""));
            KyScriptedPeer peer(c.scripts);
            peer.setDefaultScript(c.rest);
            Client client;
            client.config.setBasicFallback(fallback);
            std::string url = originURL(peer);
            if (c.viaProxy) {
                client.viaHttpProxy(peer.port());
                url = "http://origin.example/dir/file.txt";
            }
            EXPECT_EQ(c.status, client.fetch(url));
            ASSERT_TRUE(peer.finish());
            const std::vector<std::string> requests = allRequests(peer);
            ASSERT_EQ(c.requestsWithoutFallback + static_cast<size_t>(fallback), requests.size());
            for (size_t i = 0; i < requests.size(); ++i) {
                const bool basicExpected = fallback != 0 && i + 1 == requests.size();
                const std::string field = c.status == 401 ? "Authorization" : "Proxy-Authorization";
                EXPECT_EQ(basicExpected, headerOf(requests[i], field).rfind("Basic ", 0) == 0) << i;
            }
        }
    }
}

// The Digest values go back inside quoted strings: what the challenge held
// as quoted-pairs is read as one value and written back the same way, and a
// quote or backslash in the user name is written as a quoted-pair too. The
// response is computed over the unescaped values (by python3's hashlib:
// MD5(MD5(us"er\:a"b\c:secret):n"1:MD5(GET:/dir/file.txt))).
TEST(KyHttpURLConnectionAuth, DigestQuotedPairsAreReadAndWrittenBack) {
    KyScriptedPeer peer;
    peer.setDefaultScript(
        KyPeerScript::answer(unauthorized({"Digest realm=\"a\\\"b\\\\c\", qop=\"au\\\"th\", "
                                           "nonce=\"n\\\"1\", opaque=\"o\\\\p\\\"\""})));
    Client client;
    client.config.setWwwUserName("us\"er\\");
    EXPECT_EQ(401, client.fetch(originURL(peer)));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("Digest username=\"us\\\"er\\\\\", realm=\"a\\\"b\\\\c\", nonce=\"n\\\"1\", "
              "uri=\"/dir/file.txt\", response=\"62f971e3dd8da571336b4f6feddaaaf5\", "
              "opaque=\"o\\\\p\\\"\"",
              headerOf(requests[1], "Authorization"));
}

// Regression: a challenge whose realm, nonce, opaque or algorithm held CR,
// LF or a zero byte was answered, its realm, nonce and opaque copied into the
// request. Now Digest is not answered: the retry carries no Authorization
// line and the next 401 drops Digest. The same challenge without the byte is
// answered, so the table checks what it means to.
TEST(KyHttpURLConnectionAuth, DigestChallengeThatCouldBreakALineIsNotAnswered) {
    struct Case {
        std::string challenge;
        bool answered;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"Digest realm=\"r\", nonce=\"n\", opaque=\"o\", algorithm=MD5", true},
        {"Digest realm=\"r\rX-Injected: 1\", nonce=\"n\"", false},
        {"Digest realm=\"r\", nonce=\"n\nX-Injected: 1\"", false},
        {"Digest realm=\"r\", nonce=\"n\", opaque=\"o" + nul + "p\"", false},
        {"Digest realm=\"r" + nul + "\", nonce=\"n\"", false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD\r5", false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=\"MD\n5\"", false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD" + nul + "5", false},
        // A quoted-pair does not hide the byte.
        {"Digest realm=\"r\\\r\", nonce=\"n\"", false},
        // A zero byte after every value cuts what the authenticator would see.
        {"Digest realm=\"r\", nonce=\"n\", stale=false" + nul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.challenge));
        KyScriptedPeer peer;
        peer.setDefaultScript(KyPeerScript::answer(unauthorized({c.challenge})));
        Client client;
        EXPECT_EQ(401, client.fetch(originURL(peer)));
        ASSERT_TRUE(peer.finish());
        const std::vector<std::string> requests = allRequests(peer);
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("", headerOf(requests[0], "Authorization"));
        const std::string answer = headerOf(requests[1], "Authorization");
        if (c.answered) {
            EXPECT_EQ(0u, answer.find("Digest username=\"alice\", realm=\"r\", nonce=\"n\""))
                << answer;
        } else {
            EXPECT_EQ("", answer);
            EXPECT_EQ(std::string::npos, requests[1].find("X-Injected"));
        }
    }
}

TEST(KyHttpURLConnectionAuth, ChallengeWithoutKnownSchemeEndsAfterOneRequest) {
    for (const std::vector<std::string>& challenges :
         {std::vector<std::string>{}, std::vector<std::string>{"Negotiate abc"}}) {
        KyScriptedPeer peer;
        peer.setDefaultScript(KyPeerScript::answer(unauthorized(challenges)));
        Client client;
        EXPECT_EQ(401, client.fetch(originURL(peer)));
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, allRequests(peer).size());
    }
}

// Regression: a 407 from a peer that is not the configured HTTP proxy (here
// the origin itself, reached directly, after the server's NTLM answer) was
// answered with the proxy's user name and password, in clear with Basic. Now
// it offers nothing: the fetch ends with 407 and the proxy's credentials
// never leave.
TEST(KyHttpURLConnectionAuth, ProxyChallengeFromTheOriginGetsNoProxyCredentials) {
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized({"NTLM " + ntlmChallenge(kServerChallenge)}))
                             .expectHeaderBlock()
                             .send(proxyUnauthorized({"Basic realm=\"p\""}))});
    Client client;
    EXPECT_EQ(407, client.fetch(originURL(peer)));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(3u, requests.size());
    for (const std::string& request : requests) {
        EXPECT_EQ("", headerOf(request, "Proxy-Authorization"));
    }
}

// ---- NTLM with the proxy ----

// A 407 NTLM handshake through the proxy, then a 401 of the server that
// falls back to Basic: the proxy's handshake starts again on the new socket.
TEST(KyHttpURLConnectionAuth, ProxyNtlmRestartsOnTheServersNewSocket) {
    const std::string challenge = "NTLM " + ntlmChallenge(kServerChallenge);
    KyScriptedPeer peer({KyPeerScript::answer(proxyUnauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(proxyUnauthorized({challenge}))
                             .expectHeaderBlock()
                             .send(unauthorized({"Basic realm=\"s\""})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(proxyUnauthorized({challenge}))
                             .expectHeaderBlock()
                             .send(ok("through"))});
    Client client;
    client.viaHttpProxy(peer.port());
    std::string body;
    EXPECT_EQ(0, client.fetch("http://origin.example/f.txt", &body));
    EXPECT_EQ("through", body);
    EXPECT_EQ(1, client.proxyScheme);
    EXPECT_EQ(3, client.serverScheme);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(3u, peer.acceptedCount());
    const std::vector<std::string> second = requestsIn(peer.received(1));
    const std::vector<std::string> third = requestsIn(peer.received(2));
    ASSERT_EQ(2u, second.size());
    ASSERT_EQ(2u, third.size());
    EXPECT_EQ(1, ntlmMessage(headerOf(second[0], "Proxy-Authorization"))[8]);
    EXPECT_EQ(3, ntlmMessage(headerOf(second[1], "Proxy-Authorization"))[8]);
    EXPECT_EQ(1, ntlmMessage(headerOf(third[0], "Proxy-Authorization"))[8]);
    EXPECT_EQ(3, ntlmMessage(headerOf(third[1], "Proxy-Authorization"))[8]);
    for (const std::string& request : third) {
        EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", headerOf(request, "Authorization"));
        // The proxy line comes before the server's.
        EXPECT_LT(request.find("Proxy-Authorization: "), request.find("\r\nAuthorization: "));
    }
}

// Regression: the proxy's answer token goes on the socket that carried its
// challenge, so the handshake's requests say "Connection: Keep-Alive" (a
// proxy told "Close" drops that socket, and squid then even leaves its
// challenge out).
TEST(KyHttpURLConnectionAuth, ProxyNtlmHandshakeAsksForKeepAlive) {
    KyScriptedPeer peer({KyPeerScript::answer(proxyUnauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(proxyUnauthorized({"NTLM " + ntlmChallenge(kServerChallenge)}))
                             .expectHeaderBlock()
                             .send(ok("kept"))});
    Client client;
    client.viaHttpProxy(peer.port());
    EXPECT_EQ(0, client.fetch("http://origin.example/f.txt"));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("Close", headerOf(requests[0], "Connection"));
    EXPECT_EQ("Keep-Alive", headerOf(requests[1], "Connection"));
    EXPECT_EQ("Keep-Alive", headerOf(requests[2], "Connection"));
}

// ---- Hostile peers ----

TEST(KyHttpURLConnectionAuth, ServerChallengingEveryRequestGetsFiveRequests) {
    KyScriptedPeer peer;
    peer.setDefaultScript(answerEvery(unauthorized(kAllThree)));
    Client client;
    EXPECT_EQ(401, client.fetch(originURL(peer)));
    peer.finish();
    EXPECT_EQ(5u, allRequests(peer).size());
}

TEST(KyHttpURLConnectionAuth, ProxyChallengingEveryRequestGetsFiveRequests) {
    KyScriptedPeer peer;
    peer.setDefaultScript(answerEvery(proxyUnauthorized(kAllThree)));
    Client client;
    client.viaHttpProxy(peer.port());
    EXPECT_EQ(407, client.fetch("http://origin.example/f.txt"));
    peer.finish();
    EXPECT_EQ(5u, allRequests(peer).size());
}

// The longest run the negotiation allows when proxy and server challenge
// together: the proxy's NTLM completes, each server fallback restarts it, and
// at last the proxy refuses NTLM, Digest and Basic. Nine requests.
TEST(KyHttpURLConnectionAuth, ProxyAndServerChallengingTogetherEndAfterNineRequests) {
    const std::string proxyChallenge = proxyUnauthorized(kAllThree);
    const std::string serverChallenge = unauthorized(kAllThree);
    // The kept sockets carry two requests each: 1 | 2 3 | 4 5 | 6 7 | 8 | 9.
    auto twice = [](const std::string& first, const std::string& second) {
        return KyPeerScript().expectHeaderBlock().send(first).expectHeaderBlock().send(second);
    };
    KyScriptedPeer peer(
        {KyPeerScript::answer(proxyChallenge), twice(proxyChallenge, serverChallenge),
         twice(proxyChallenge, serverChallenge), twice(proxyChallenge, proxyChallenge),
         KyPeerScript::answer(proxyChallenge), KyPeerScript::answer(proxyChallenge)});
    Client client;
    client.viaHttpProxy(peer.port());
    EXPECT_EQ(407, client.fetch("http://origin.example/f.txt"));
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(9u, allRequests(peer).size());
    EXPECT_EQ(6u, peer.acceptedCount());
}

// ---- The security-provider seam ----

class TestProvider : public KySecurityProvider {
public:
    explicit TestProvider(int32_t loadResult, bool emptyTokens = false)
        : loadResult(loadResult), emptyTokens(emptyTokens) {}
    int32_t load() override { return loadResult; }
    void unload() override {}
    KySimpleString negotiateToken(const KySimpleString&, const KySimpleString&,
                                  const KySimpleString&) override {
        return emptyTokens ? KySimpleString() : KySimpleString("TlRMTVNTUAABAAAA");
    }
    KySimpleString responseToken(const KySimpleString& challenge, const KySimpleString&,
                                 const KySimpleString&, const KySimpleString&) override {
        lastChallenge = challenge.cStr();
        return emptyTokens ? KySimpleString() : KySimpleString("TlRMTVNTUAADAAAA");
    }

    int32_t loadResult;
    bool emptyTokens;
    std::string lastChallenge;
};

// Runs one connection over url with provider (handed over) and returns the
// result code of connect, 0 for success.
int32_t connectWith(Client& client, const std::string& text, KySecurityProvider* provider) {
    std::unique_ptr<KyURL> url(createURL(text.c_str(), 0));
    if (!url) {
        return -1;
    }
    std::unique_ptr<KyURLConnection> connection(
        openURLConnection(url.get(), &client.config, provider));
    if (!connection) {
        return -2;
    }
    connection->setTimeout(10);
    const int32_t connected = connection->connect();
    delete connection->getInputStream();
    return connected == 1 ? 0 : connection->getResultCode();
}

TEST(KyHttpURLConnectionAuth, ProviderThatFailsToLoadEndsWith31BeforeAnyRequest) {
    KyScriptedPeer peer;
    Client client;
    EXPECT_EQ(31, connectWith(client, originURL(peer), new TestProvider(-1)));
    EXPECT_EQ(0u, peer.acceptedCount());
}

TEST(KyHttpURLConnectionAuth, EmptyTokensSendTheRequestWithoutTheLine) {
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized({"NTLM"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized({"NTLM " + ntlmChallenge(kServerChallenge)}))
                             .expectHeaderBlock()
                             .send(unauthorized({"NTLM"})),
                         KyPeerScript::answer(ok("basic at last"))});
    Client client;
    client.config.setBasicFallback(1); // Basic shows that NTLM was dropped
    EXPECT_EQ(0, connectWith(client, originURL(peer), new TestProvider(0, true)));
    ASSERT_TRUE(peer.finish());
    const std::vector<std::string> requests = allRequests(peer);
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("", headerOf(requests[1], "Authorization"));
    EXPECT_EQ("", headerOf(requests[2], "Authorization"));
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", headerOf(requests[3], "Authorization"));
}

TEST(KyHttpURLConnectionAuth, LowerCaseNtlmChallengeIsPassedWhole) {
    KyScriptedPeer peer({KyPeerScript::answer(unauthorized({"ntlm"})),
                         KyPeerScript()
                             .expectHeaderBlock()
                             .send(unauthorized({"ntlm TlRMTVNTUAACAAAA"}))
                             .expectHeaderBlock()
                             .send(ok("x"))});
    Client client;
    TestProvider* provider = new TestProvider(0);
    std::unique_ptr<KyURL> url(createURL(originURL(peer).c_str(), 0));
    ASSERT_TRUE(url);
    std::unique_ptr<KyURLConnection> connection(
        openURLConnection(url.get(), &client.config, provider));
    ASSERT_TRUE(connection);
    EXPECT_EQ(1, connection->connect());
    delete connection->getInputStream();
    EXPECT_EQ("ntlm TlRMTVNTUAACAAAA", provider->lastChallenge);
}

// ---- NTLM challenge bodies ----

// Regression: the body of the 401 or 407 that carries the NTLM challenge was
// drained by its Content-Length alone. Chunks stayed on the socket and were
// read as the answer's header; a body without a length stayed too, and one
// declared 2 GB long was read until the time-outs ended it. Now a body is
// drained by its chunks or its length up to 1 MiB, and one that cannot be
// drained gives its socket up: NTLM is dropped for that side and Basic
// follows on a new socket.
TEST(KyHttpURLConnectionAuth, NtlmChallengeBodyIsDrainedOrItsSocketGivenUp) {
    struct Case {
        const char* name;
        std::string fields;
        std::string body;
        bool drained;
    };
    const size_t cap = static_cast<size_t>(KyHttpURLConnection::kMaxDrainedChallengeBytes);
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string longChunk = "100001\r\n" + std::string(cap + 1, 'c') + "\r\n0\r\n\r\n";
    const Case cases[] = {
        {"chunks", chunked, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", true},
        {"chunks and a trailer", chunked, "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", true},
        {"a length of 1 MiB", "Content-Length: 1048576\r\n", std::string(cap, 'x'), true},
        {"equal lengths", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello", true},
        {"a length past 1 MiB", "Content-Length: 1048577\r\n", std::string(cap + 1, 'x'), false},
        {"a declared 2 GB", "Content-Length: 2000000000\r\n", "short", false},
        {"chunks past 1 MiB", chunked, longChunk, false},
        {"broken chunks", chunked, "zz\r\nhello\r\n0\r\n\r\n", false},
        {"no length", "", "denied", false},
        {"a length that is not one number", "Content-Length: 5x\r\n", "hello", false},
        {"a coding other than chunked", "Transfer-Encoding: gzip\r\n", "hello", false},
    };
    const std::string token = "NTLM " + ntlmChallenge(kServerChallenge);
    for (bool proxy : {false, true}) {
        const std::string status = proxy ? "407 Proxy Authentication Required" : "401 Unauthorized";
        const std::string field = proxy ? "Proxy-Authenticate: " : "WWW-Authenticate: ";
        const std::string line = proxy ? "Proxy-Authorization" : "Authorization";
        const std::string basic = proxy ? "Basic cGF0OnB3" : "Basic YWxpY2U6c2VjcmV0";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (proxy ? ", proxy" : ", server"));
            const std::string first = "HTTP/1.1 " + status + "\r\n" + field + "NTLM\r\n" + field +
                                      "Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
            const std::string challenge =
                "HTTP/1.1 " + status + "\r\n" + field + token + "\r\n" + c.fields + "\r\n" + c.body;
            // The peer keeps the challenge's socket open and answers on it
            // only when the body was drained.
            KyPeerScript second = KyPeerScript().expectHeaderBlock().send(challenge);
            if (c.drained) {
                second.expectHeaderBlock().send(ok("welcome"));
            } else {
                second.silent();
            }
            KyScriptedPeer peer(
                {KyPeerScript::answer(first), second, KyPeerScript::answer(ok("welcome"))});
            Client client;
            if (proxy) {
                client.viaHttpProxy(peer.port());
            }
            std::string body;
            EXPECT_EQ(0,
                      client.fetch(proxy ? "http://origin.example/f.txt" : originURL(peer), &body));
            EXPECT_EQ("welcome", body);
            ASSERT_TRUE(peer.finish());
            ASSERT_EQ(c.drained ? 2u : 3u, peer.acceptedCount());
            const std::vector<std::string> legs = requestsIn(peer.received(1));
            if (c.drained) {
                // The answer (type 3) went out on the challenge's socket.
                ASSERT_EQ(2u, legs.size());
                EXPECT_EQ(3, ntlmMessage(headerOf(legs[1], line))[8]);
            } else {
                EXPECT_EQ(1u, legs.size());
                const std::vector<std::string> last = requestsIn(peer.received(2));
                ASSERT_EQ(1u, last.size());
                EXPECT_EQ(basic, headerOf(last[0], line));
            }
        }
    }
}

} // namespace
} // namespace LW_HTTP
