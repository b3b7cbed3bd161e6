#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/KyChunkedInputSocketStream.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpResponseHeader.h"
#include "http/KyInputStream.h"
#include "http/KyURL.h"
#include "net/KySocket.h"
#include "net/KyTlsSocket.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KyHttpURLConnection;
using LW_HTTP::KySimpleString;

namespace {

// Reaches the connection's state for the checks that need it.
class ConnectionProbe : public KyHttpURLConnection {
public:
    using KyHttpURLConnection::KyHttpURLConnection;
    // These accessors return references or pointers into the live negotiation, so a test can put a
    // side into a chosen state before a call as well as read what the call left behind.
    int32_t& www() { return negotiation.editSide(LW_HTTP::KyAuthSide::server).authState; }
    int32_t& proxy() { return negotiation.editSide(LW_HTTP::KyAuthSide::proxy).authState; }
    int32_t& wwwUnread() {
        return negotiation.editSide(LW_HTTP::KyAuthSide::server).challengeUnread;
    }
    int32_t& proxyUnread() {
        return negotiation.editSide(LW_HTTP::KyAuthSide::proxy).challengeUnread;
    }
    int32_t* wwwSchemes() { return negotiation.editSide(LW_HTTP::KyAuthSide::server).offered; }
    int32_t* proxySchemes() { return negotiation.editSide(LW_HTTP::KyAuthSide::proxy).offered; }
    int32_t repeat() const { return repeatRequest; }
    int32_t reopen() const { return reopenSocket; }
    LW_HTTP::KyHttpResponseHeader& header() { return *responseHeader; }
    LW_HTTP::KySocket* currentSocket() { return socket; }
    // Puts another socket in place of the one made at construction.
    void replaceSocket(LW_HTTP::KySocket* replacement) {
        // The old socket is released before the pointer is overwritten, since nothing else here
        // would still lead to the reference the connection held. Null is a valid replacement and
        // leaves the connection without a socket.
        if (socket != nullptr) {
            socket->release();
        }
        socket = replacement;
    }
};

// The request of a direct GET with the default configuration.
std::string directRequest(const std::string& target, const std::string& hostPort) {
    // The comparison is byte for byte, so header order, blanks and the closing empty line all
    // count. Only the target and the Host value vary, which lets the same text serve for requests
    // through a proxy: the caller passes an absolute target there.
    return "GET " + target + " HTTP/1.1\r\n" + "Host: " + hostPort + "\r\n" +
           "User-Agent: Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)\r\n"
           "Accept: */*\r\n"
           "Pragma: no-cache\r\n"
           "Cache-Control: no-cache,no-store\r\n"
           "Proxy-Connection: Keep-Alive\r\n"
           "Connection: Close\r\n"
           "\r\n";
}

// The result fits both the authority part of a URL and the Host value expected back, because the
// port is always written out.
std::string local(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A URL, a configuration and the connection made over them.
class Exchange {
public:
    // The connection was made over url and the address of config, so it goes before either of
    // them: url is deleted after it, and config, being a member, is destroyed only after this body
    // has run. After close the first two pointers are null and their deletes do nothing.
    ~Exchange() {
        delete stream;
        delete connection;
        delete url;
    }
    // Parses text without escaping and makes the connection.
    ConnectionProbe& open(const std::string& text) {
        // Meant to be called once per Exchange, as a second call would overwrite url and
        // connection without deleting the first pair.
        url = LW_HTTP::createURL(text.c_str(), 0);
        // An ASSERT cannot be used here because it returns without a value, and this function
        // returns a reference. A failed parse is therefore recorded and execution goes on.
        EXPECT_NE(nullptr, url) << text;
        connection = new ConnectionProbe(url, &config);
        return *connection;
    }
    // Closes the client's side: the connection and any stream go.
    void close() {
        // Nulling the pointers keeps the destructor from deleting the same objects again. The URL
        // and the configuration stay, but a reference obtained from open dangles from here on.
        delete stream;
        stream = nullptr;
        delete connection;
        connection = nullptr;
    }
    // The whole body through the connection's stream, which this takes over.
    std::string body() {
        // The stream is the caller's to delete, even though getInputStream can be asked for it
        // repeatedly. Storing it in the member hands that duty to close or the destructor, so a
        // test must not also put it in a smart pointer.
        stream = connection->getInputStream();
        std::string all;
        // After a failed connect there is no stream and the result is an empty string, the same as
        // for an empty body. Tests that need to tell them apart check connect first.
        if (stream == nullptr) {
            return all;
        }
        char piece[1024];
        while (stream->eof() == 0 && stream->fail() == 0) {
            stream->read(piece, sizeof piece);
            // Only gcount bytes of the buffer are valid after a read. The last piece is usually
            // shorter than 1024 bytes: a body of 32 bytes arrives with a count of 32 or in smaller
            // pieces, and appending the full buffer would add garbage.
            all.append(piece, static_cast<size_t>(stream->gcount()));
        }
        return all;
    }

    // The connection gets this object's address, so it has to live as long as the connection does.
    // Tests change the settings before they call open.
    LW_HTTP::KyDownloaderConfig config;
    LW_HTTP::KyURL* url = nullptr;
    ConnectionProbe* connection = nullptr;
    LW_HTTP::KyInputStream* stream = nullptr;
};

// Type 0 speaks HTTP to the proxy, with an absolute request target, and type 1 negotiates a SOCKS
// tunnel first. The host is fixed to the loopback address, so only the port selects the peer.
void useProxy(LW_HTTP::KyDownloaderConfig& config, int32_t type, uint16_t port) {
    config.setUseProxy(1);
    config.setProxyType(type);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(port);
}

// A port on which nothing listens (a peer that was stopped).
uint16_t closedPort() {
    KyScriptedPeer peer;
    const uint16_t port = peer.port();
    peer.stop();
    return port;
}

// The steady clock is used because a change of the system time during a test would distort the
// measured wait.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends a set number of bytes less than asked, like a peer that went away
// in the middle of the request.
class ShortSendSocket : public LW_HTTP::KySocket {
public:
    // Creating and connecting report success without touching the network, so connect gets as far
    // as sending and the host name in the URL is never looked up.
    int32_t create(uint16_t, int32_t, const char*) override { return 1; }
    int32_t connect(const char*, uint16_t) override { return 1; }
    int32_t send(const void*, int32_t length, int32_t, int32_t) override {
        // With the error cleared, the short count is the only sign that something went wrong. That
        // separates this case from a send that fails with a socket error.
        lastError = 0;
        return length - 1;
    }
};

} // namespace

TEST(KyHttpURLConnection, OpensOnlyValidHttpURLs) {
    LW_HTTP::KyDownloaderConfig config;
    struct Case {
        const char* text;
        bool opens;
    };
    // Schemes compare without regard to case, and a text without a scheme counts as http. The
    // "httpx" entry guards against a check that only compares the first four letters.
    const Case cases[] = {
        {"http://srv/a.txt", true},   {"HTTP://Srv/a.txt", true}, {"srv/a.txt", true},
        {"https://srv/a.txt", false}, {"ftp://srv/a.txt", false}, {"httpx://srv/a.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL(c.text, 0));
        // Parsing accepts the foreign schemes too, so the refusal tested below comes from
        // openURLConnection and not from createURL.
        ASSERT_NE(nullptr, url);
        std::unique_ptr<LW_HTTP::KyURLConnection> connection(
            LW_HTTP::openURLConnection(url.get(), &config));
        EXPECT_EQ(c.opens, connection != nullptr);
        if (connection) {
            EXPECT_EQ(url.get(), connection->getURL());
            // 20 is the code a connection starts with, before any exchange has taken place.
            EXPECT_EQ(20, connection->getResultCode());
            EXPECT_EQ(nullptr, connection->getInputStream());
        }
    }
    // A default-constructed URL has had nothing parsed into it and is refused like a null one: the
    // result is null, with no connection to delete.
    LW_HTTP::KyURL invalid;
    EXPECT_EQ(nullptr, LW_HTTP::openURLConnection(&invalid, &config));
    std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL("http://srv/a.txt", 0));
    EXPECT_EQ(nullptr, LW_HTTP::openURLConnection(nullptr, &config));
    EXPECT_EQ(nullptr, LW_HTTP::openURLConnection(url.get(), nullptr));
}

// The flag alone does not make TLS: a build without an engine refuses
// https as before, and no other scheme comes in with it.
TEST(KyHttpURLConnection, WithTheHttpsFlagHttpsOpensWhenThisBuildSpeaksTls) {
    LW_HTTP::KyDownloaderConfig config;
    config.setAllowHttps(1);
    const bool tls = LW_HTTP::isTlsAvailable() != 0;
    // The engine named by the build settings and the library's own answer have to agree. Otherwise
    // the expectations below would follow a wrong value of tls and still pass.
    EXPECT_EQ(tls, std::string(KYTEST_TLS_ENGINE) != "");
    const std::pair<const char*, bool> cases[] = {
        {"https://srv/a.txt", tls}, {"HTTPS://srv:8443/a.txt", tls}, {"http://srv/a.txt", true},
        {"ftp://srv/a.txt", false}, {"httpsx://srv/a.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL(c.first, 0));
        ASSERT_NE(nullptr, url);
        std::unique_ptr<LW_HTTP::KyURLConnection> connection(
            LW_HTTP::openURLConnection(url.get(), &config));
        EXPECT_EQ(c.second, connection != nullptr);
    }
}

TEST(KyHttpURLConnection, DirectRequestIsByteExact) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 204 No Content\r\n\r\n")});
    ASSERT_TRUE(peer.isListening());
    Exchange exchange;
    KyHttpURLConnection& connection =
        exchange.open("http://127.0.0.1:" + std::to_string(peer.port()) + "/a/b.txt?x=1");
    // connect returns 1 only when there is a body to hand over, so a complete 204 answer still
    // gives 0. The status is then found in the result code.
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(204, connection.getResultCode());
    exchange.close();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(directRequest("/a/b.txt?x=1", local(peer.port())), peer.received(0));
    EXPECT_EQ(1u, peer.acceptedCount());
}

TEST(KyHttpURLConnection, HttpProxyGetsTheAbsoluteTargetWithItsPortAndTheOriginAsHost) {
    struct Case {
        const char* url;
        const char* target;
        const char* host;
    };
    // Names under .invalid never resolve, so these cases can only pass if the client connects to
    // the proxy and leaves the origin's name to it. The default port 80 is written out in both the
    // target and Host, and the letter case of the host is kept.
    const Case cases[] = {
        {"http://origin.invalid/x/y.txt", "http://origin.invalid:80/x/y.txt", "origin.invalid:80"},
        {"http://Origin.invalid:8080/y.cgi?a=1", "http://Origin.invalid:8080/y.cgi?a=1",
         "Origin.invalid:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 404 Not Found\r\n\r\n")});
        Exchange exchange;
        useProxy(exchange.config, 0, peer.port());
        KyHttpURLConnection& connection = exchange.open(c.url);
        EXPECT_EQ(0, connection.connect());
        EXPECT_EQ(404, connection.getResultCode());
        exchange.close();
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(directRequest(c.target, c.host), peer.received(0));
    }
}

TEST(KyHttpURLConnection, SocksProxyTunnelsAndGetsTheOriginFormTarget) {
    // In SOCKS4 a reply is eight bytes long, and 0x5A in the second one means the request was
    // granted. Only after it does the client send its HTTP request through the same connection.
    const std::string granted = peerBytes({0x00, 0x5A, 0, 0, 0, 0, 0, 0});
    KyScriptedPeer peer({KyPeerScript()
                             .expect(9)
                             .send(granted)
                             .expectHeaderBlock()
                             .send("HTTP/1.1 500 Oops\r\n\r\n")
                             .close()});
    Exchange exchange;
    useProxy(exchange.config, 1, peer.port());
    KyHttpURLConnection& connection = exchange.open("http://127.0.0.1:4567/d/e.txt");
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(500, connection.getResultCode());
    exchange.close();
    ASSERT_TRUE(peer.finish());
    // The SOCKS4 request is version 4, command 1 for connect, the port with its high byte first,
    // the IPv4 address and an empty user id ended by a zero. Port 4567 is 0x11D7, hence 0x11 and
    // 0xD7, and the nine bytes are what expect(9) waits for. Beyond the tunnel the client talks to
    // the origin itself, so the target is a plain path.
    const std::string socks4 = peerBytes({4, 1, 0x11, 0xD7, 127, 0, 0, 1, 0});
    EXPECT_EQ(socks4 + directRequest("/d/e.txt", "127.0.0.1:4567"), peer.received(0));
}

// useProxy 0 ignores the proxy settings; a proxy type other than 0 and 1
// means a direct connection even with useProxy set.
TEST(KyHttpURLConnection, GoesDirectWithoutProxyOrWithAnUnknownProxyType) {
    // The configured proxy port refuses connections. If either variant used the proxy after all,
    // connect would end with 22 instead of the 301 from the peer.
    const uint16_t nowhere = closedPort();
    for (int32_t variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 301 Moved\r\nLocation: /z\r\n\r\n")});
        Exchange exchange;
        useProxy(exchange.config, variant == 0 ? 0 : 2, nowhere);
        // This has to follow useProxy, which switches the proxy on. Variant 0 then has a valid
        // type that is switched off, and variant 1 has type 2 switched on.
        exchange.config.setUseProxy(variant == 0 ? 0 : 1);
        const std::string where = local(peer.port());
        KyHttpURLConnection& connection = exchange.open("http://" + where + "/m.txt");
        EXPECT_EQ(0, connection.connect());
        EXPECT_EQ(301, connection.getResultCode());
        exchange.close();
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(directRequest("/m.txt", where), peer.received(0));
    }
}

TEST(KyHttpURLConnection, RequestCarriesTheConfiguredUserAgent) {
    Exchange exchange;
    exchange.config.setUserAgent("kytest/1.0 (probe)");
    ConnectionProbe& connection = exchange.open("http://srv/a.txt");
    const KySimpleString request = connection.buildRequest();
    // Including the start of the Accept line proves that the value ends where it should and that
    // nothing of the default text follows it.
    EXPECT_NE(KySimpleString::npos, request.find("\r\nUser-Agent: kytest/1.0 (probe)\r\nAccept:"));
}

TEST(KyHttpURLConnection, ConnectionLineFollowsTheServerNegotiation) {
    Exchange exchange;
    ConnectionProbe& connection = exchange.open("http://srv/a.txt");
    const std::string closing = "Proxy-Connection: Keep-Alive\r\nConnection: Close\r\n\r\n";
    const std::string keeping = "Proxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\n\r\n";
    auto tail = [&]() {
        const KySimpleString request = connection.buildRequest();
        const std::string text(request.cStr(), request.length());
        // The tail is cut to the length of the expected ending. "Keep-Alive" has ten letters and
        // "Close" five, so the ending grows by 5 once the server side has a negotiation state
        // other than 0.
        return text.substr(text.size() - closing.size() - (connection.www() != 0 ? 5 : 0));
    };
    EXPECT_EQ(closing, tail());
    connection.www() = 1;
    EXPECT_EQ(keeping, tail());
}

TEST(KyHttpURLConnection, EndsWithTheStatusOfEveryFinalAnswerOtherThan200) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int32_t resultCode;
    };
    // Codes from 100 up are the server's status, while 24 and 25 are the connection's own: 24 for
    // a header that breaks off before its blank line, 25 for a complete block whose status line
    // cannot be parsed, which includes one without a reason phrase. Redirects are not followed,
    // 206 does not count as success, and a 100 is skipped while a 101 is final.
    const Case cases[] = {
        {"204", KyPeerScript::answer("HTTP/1.1 204 No Content\r\n\r\n"), 204},
        {"206",
         KyPeerScript::answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/9\r\n"
                              "Content-Length: 2\r\n\r\nab"),
         206},
        {"301", KyPeerScript::answer("HTTP/1.1 301 Moved\r\nLocation: http://x/\r\n\r\n"), 301},
        {"404", KyPeerScript::answer("HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"),
         404},
        {"500", KyPeerScript::answer("HTTP/1.1 500 Internal Server Error\r\n\r\n"), 500},
        {"101", KyPeerScript::answer("HTTP/1.1 101 Switching Protocols\r\n\r\n"), 101},
        {"401 with a scheme not spoken",
         KyPeerScript::answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                              "Content-Length: 0\r\n\r\n"),
         401},
        {"407 with a scheme not spoken",
         KyPeerScript::answer("HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Negotiate\r\n"
                              "\r\n"),
         407},
        {"100 then 404",
         KyPeerScript::answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n"), 404},
        {"close before answering", KyPeerScript().expectHeaderBlock().close(), 24},
        {"close inside the header",
         KyPeerScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\nContent-Le").close(), 24},
        {"reset", KyPeerScript().expectHeaderBlock().reset(), 24},
        {"close after the status line only",
         KyPeerScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\n").close(), 24},
        {"no reason phrase", KyPeerScript::answer("HTTP/1.1 200\r\n\r\n"), 25},
        {"not a status line", KyPeerScript::answer("hello\r\n\r\n"), 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        Exchange exchange;
        KyHttpURLConnection& connection =
            exchange.open("http://" + local(peer.port()) + "/file.bin");
        EXPECT_EQ(0, connection.connect());
        EXPECT_EQ(c.resultCode, connection.getResultCode());
        EXPECT_EQ(nullptr, connection.getInputStream());
        exchange.close();
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, peer.acceptedCount()) << "no second request";
        EXPECT_EQ(directRequest("/file.bin", local(peer.port())), peer.received(0));
    }
}

TEST(KyHttpURLConnection, A200HandsOverTheBodyFromTheFirstByteAfterTheBlankLine) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        bool chunked;
    };
    // The text is exactly 32 bytes: 10 digits, 4 bytes of line ends and 18 letters and blanks. It
    // contains a blank line of its own, so a search for the header's end that runs too far would
    // lose the beginning. In the first case "junk" follows the declared length and must not be
    // delivered.
    const std::string body = "0123456789\r\n\r\nafter a blank line";
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n" + body + "junk", body, false},
        {"by close", "HTTP/1.0 200 OK\r\n\r\n" + body, body, false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "hello", true},
        {"after one 100",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n" + body, body,
         false},
        {"after two 100s and leading line ends",
         "\r\n\r\nHTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 100 Go on\r\n\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n" +
             body,
         body, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        Exchange exchange;
        KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/b");
        ASSERT_EQ(1, connection.connect());
        EXPECT_EQ(20, connection.getResultCode()) << "success leaves the code as it was";
        ASSERT_NE(nullptr, connection.getInputStream());
        // The type of the stream follows the Transfer-Encoding: a chunked answer needs the
        // decoding stream, which removes the size lines, and the other cases must not get it.
        EXPECT_EQ(c.chunked, dynamic_cast<LW_HTTP::KyChunkedInputSocketStream*>(
                                 connection.getInputStream()) != nullptr);
        EXPECT_EQ(c.body, exchange.body());
        // A second connect sends nothing.
        EXPECT_EQ(0, connection.connect());
        exchange.close();
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, peer.acceptedCount());
    }
}

// The stream holds its own reference to the socket.
TEST(KyHttpURLConnection, BodyStaysReadableAfterTheConnectionIsGone) {
    KyScriptedPeer peer(
        {KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
    Exchange exchange;
    KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/b");
    ASSERT_EQ(1, connection.connect());
    // The stream is owned here and not through exchange.body(), so the Exchange's own pointer
    // stays null and nothing is deleted twice.
    std::unique_ptr<LW_HTTP::KyInputStream> stream(connection.getInputStream());
    exchange.close();
    char piece[16];
    stream->read(piece, sizeof piece);
    EXPECT_EQ("hello", std::string(piece, static_cast<size_t>(stream->gcount())));
    // Sixteen bytes were asked for and only five exist. Unlike a standard istream, this stream
    // does not report failure for such a short read.
    EXPECT_EQ(0, stream->fail());
}

TEST(KyHttpURLConnection, UnreachableTargetGives22) {
    struct Case {
        const char* name;
        std::string url;
        bool viaProxy;
    };
    const uint16_t nowhere = closedPort();
    // A port text that is not a number becomes port 0, which cannot be connected to. A refused
    // proxy gives the same 22 as a refused server, so the code alone does not tell which of the
    // two was out of reach.
    const Case cases[] = {
        {"refused port", "http://" + local(nowhere) + "/a.txt", false},
        {"port 0 from a bad port text", "http://127.0.0.1:abc/a.txt", false},
        {"refused HTTP proxy", "http://127.0.0.1:80/a.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange;
        if (c.viaProxy) {
            useProxy(exchange.config, 0, nowhere);
        }
        KyHttpURLConnection& connection = exchange.open(c.url);
        EXPECT_EQ(0, connection.connect());
        EXPECT_EQ(22, connection.getResultCode());
    }
}

TEST(KyHttpURLConnection, RefusedSocksNegotiationGives22) {
    // Two scripts mean two connections. The SOCKS4 request is turned down with 0x5B, after which
    // the client connects again and offers SOCKS5 with a three-byte greeting. The answer 0xFF says
    // that no offered method is acceptable, and only then does connect give up.
    KyScriptedPeer peer({KyPeerScript().expect(9).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})),
                         KyPeerScript().expect(3).send(peerBytes({5, 0xFF}))});
    Exchange exchange;
    useProxy(exchange.config, 1, peer.port());
    KyHttpURLConnection& connection = exchange.open("http://127.0.0.1:4567/d/e.txt");
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(22, connection.getResultCode());
    exchange.close();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(2u, peer.acceptedCount());
}

TEST(KyHttpURLConnection, MethodOtherThanGetConnectsButSendsNothing) {
    KyScriptedPeer peer({KyPeerScript().drain()});
    Exchange exchange;
    KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/p");
    // The method is accepted when it is set and only turned down by connect, with 28, after the
    // socket is already connected. The peer therefore sees one connection and no bytes.
    EXPECT_EQ(1, connection.setRequestMethod("POST"));
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(28, connection.getResultCode());
    exchange.close();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(1u, peer.acceptedCount());
    EXPECT_EQ("", peer.received(0));
}

TEST(KyHttpURLConnection, UnknownMethodIsRefusedAndTheRequestStaysGet) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 204 None\r\n\r\n")});
    Exchange exchange;
    KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/h");
    EXPECT_EQ(0, connection.setRequestMethod("HEAD"));
    EXPECT_EQ(1, connection.setRequestMethod("GET"));
    // The auxiliary text is accepted but leaves no trace in a GET: the exact comparison at the end
    // would show any extra byte.
    EXPECT_EQ(1, connection.setAuxiliaryText("anything"));
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(204, connection.getResultCode());
    exchange.close();
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(directRequest("/h", local(peer.port())), peer.received(0));
}

TEST(KyHttpURLConnection, SilentServerGives30WithinTheTimeout) {
    struct Case {
        const char* name;
        KyPeerScript script;
    };
    const Case cases[] = {
        {"silent from the start", KyPeerScript().expectHeaderBlock().silent()},
        {"silent inside the header",
         KyPeerScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\nServer: x").silent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        Exchange exchange;
        KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/s");
        connection.setTimeout(2);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, connection.connect());
        const double elapsed = secondsSince(start);
        EXPECT_EQ(30, connection.getResultCode());
        // Never early; late on a loaded machine, but well before the silence ends.
        EXPECT_GE(elapsed, 1.5);
        EXPECT_LE(elapsed, 15.0);
    }
}

// A request that cannot leave within the time-out (the peer reads nothing).
TEST(KyHttpURLConnection, RequestThatCannotGoOutInTimeGives30) {
    KyScriptedPeer peer({KyPeerScript().silent()});
    Exchange exchange;
    KyHttpURLConnection& connection =
        exchange.open("http://" + local(peer.port()) + "/" + std::string(32 << 20, 'a'));
    connection.setTimeout(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(30, connection.getResultCode());
    EXPECT_LE(secondsSince(start), 15.0);
}

// A peer that resets while a large request is still going out.
TEST(KyHttpURLConnection, RequestCutShortByTheServerGives23) {
    // The pause lets the send get under way before the reset. The path is again 32 MiB long, so
    // the request is still unfinished by then and the error falls into sending, giving 23 and not
    // the 24 of a reset after the whole request.
    KyScriptedPeer peer({KyPeerScript().pause(300).reset()});
    Exchange exchange;
    KyHttpURLConnection& connection =
        exchange.open("http://" + local(peer.port()) + "/" + std::string(32 << 20, 'a'));
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(23, connection.getResultCode());
}

TEST(KyHttpURLConnection, ShortSendGives23) {
    Exchange exchange;
    ConnectionProbe& connection = exchange.open("http://srv/a.txt");
    // The test keeps no pointer to the new socket and does not release it: it passes to the
    // connection.
    connection.replaceSocket(new ShortSendSocket());
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(23, connection.getResultCode());
}

TEST(KyHttpURLConnection, MissingSocketObjectKeeps20) {
    Exchange exchange;
    ConnectionProbe& connection = exchange.open("http://srv/a.txt");
    connection.replaceSocket(nullptr);
    EXPECT_EQ(0, connection.connect());
    // 20 is also what a successful connect leaves behind, so the code means nothing without the
    // return value: 0 with 20 is a failure that never reached the network, 1 with 20 is a success.
    EXPECT_EQ(20, connection.getResultCode());
}

// A header without end, or an endless run of interim answers, ends the
// exchange with 24 once the header budget is spent.
TEST(KyHttpURLConnection, HeaderBeyondTheLimitGives24) {
    std::string endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() < KyHttpURLConnection::kMaxResponseHeaderBytes + 4096) {
        endless += "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    }
    std::string interim;
    while (interim.size() < KyHttpURLConnection::kMaxResponseHeaderBytes + 4096) {
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    std::string lineEnds(KyHttpURLConnection::kMaxResponseHeaderBytes + 4096, '\n');
    for (const std::string& answer : {endless, interim, lineEnds}) {
        KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(answer).silent()});
        Exchange exchange;
        KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/h");
        connection.setTimeout(10);
        EXPECT_EQ(0, connection.connect());
        // 24, not the time-out's 30: the exchange ended by the limit, however
        // long a loaded machine took to read up to it.
        EXPECT_EQ(24, connection.getResultCode());
    }
}

// A header just inside the limit is still read.
TEST(KyHttpURLConnection, LargeHeaderWithinTheLimitIsRead) {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // The loop stops at the first size at or above the limit less 200. One padding line is under
    // 100 bytes, so the finished header, blank line included, stays below the limit.
    while (answer.size() < KyHttpURLConnection::kMaxResponseHeaderBytes - 200) {
        answer += "X-Padding: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n";
    }
    answer += "\r\nok";
    KyScriptedPeer peer({KyPeerScript::answer(answer)});
    Exchange exchange;
    KyHttpURLConnection& connection = exchange.open("http://" + local(peer.port()) + "/h");
    ASSERT_EQ(1, connection.connect());
    EXPECT_EQ("ok", exchange.body());
}

TEST(KyHttpURLConnection, MayReuseSocketDropsANegotiationWithoutABodyLength) {
    struct Case {
        const char* name;
        int32_t contentLength;
        int32_t wwwState;
        int32_t proxyState;
        int32_t reuse;
        bool wwwReset;   // www side left with Basic alone
        bool proxyReset; // proxy side left with Basic alone
    };
    // A declared body keeps the socket and leaves the states alone. Without one, a side in state 2
    // or higher ends the reuse. The proxy is looked at first: with server 2 and proxy 3 only the
    // proxy side is cut down to Basic, although the server side is past its first step as well.
    const Case cases[] = {
        {"declared body", 12, 2, 2, 1, false, false},
        {"no negotiation", 0, 0, 0, 1, false, false},
        {"first NTLM step", 0, 1, 1, 1, false, false},
        {"proxy past its first step", 0, 2, 3, 0, false, true},
        {"server past its first step", 0, 3, 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange;
        ConnectionProbe& connection = exchange.open("http://srv/a.txt");
        const std::string block =
            "HTTP/1.1 401 No\r\nContent-Length: " + std::to_string(c.contentLength) + "\r\n\r\n";
        connection.header().parse(block.c_str());
        connection.www() = c.wwwState;
        connection.proxy() = c.proxyState;
        // Both marks are cleared beforehand so that a 1 found afterwards was set by
        // mayReuseSocket.
        connection.wwwUnread() = 0;
        connection.proxyUnread() = 0;
        EXPECT_EQ(c.reuse, connection.mayReuseSocket());
        if (c.wwwReset || c.proxyReset) {
            // Both states return to 0 whichever side caused it, because the negotiation starts
            // afresh on a new socket. The side that caused it keeps only Basic, at index 3, while
            // the other is marked as having its challenge unread.
            EXPECT_EQ(0, connection.www());
            EXPECT_EQ(0, connection.proxy());
            EXPECT_EQ(c.wwwReset ? 0 : 1, connection.wwwUnread());
            EXPECT_EQ(c.proxyReset ? 0 : 1, connection.proxyUnread());
            EXPECT_EQ(c.wwwReset ? 1 : 0, connection.wwwSchemes()[3]);
            EXPECT_EQ(c.proxyReset ? 1 : 0, connection.proxySchemes()[3]);
            EXPECT_EQ(0, connection.wwwSchemes()[1] + connection.wwwSchemes()[2]);
            EXPECT_EQ(0, connection.proxySchemes()[1] + connection.proxySchemes()[2]);
        } else {
            EXPECT_EQ(c.wwwState, connection.www());
            EXPECT_EQ(c.proxyState, connection.proxy());
        }
    }
}

TEST(KyHttpURLConnection, DrainChallengeBodyTakesExactlyTheDeclaredBody) {
    const std::string challengeBody(3000, 'c');
    KyScriptedPeer peer(
        {KyPeerScript()
             .expectHeaderBlock()
             .send(
                 "HTTP/1.1 401 Who\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 3000\r\n\r\n" +
                 challengeBody + "NEXT")
             .silent()});
    Exchange exchange;
    ConnectionProbe& connection = exchange.open("http://" + local(peer.port()) + "/n");
    connection.setTimeout(5);
    // The offered scheme is not spoken, so connect stops at the 401 with the body still waiting on
    // the socket. That leaves the draining to the direct call below.
    EXPECT_EQ(0, connection.connect());
    EXPECT_EQ(401, connection.getResultCode());
    connection.drainChallengeBody();
    EXPECT_EQ(0, connection.repeat());
    char next[4];
    // The next four bytes reveal any miscount: draining too little would bring up a "c" here, and
    // draining too much would swallow part of "NEXT".
    ASSERT_EQ(4, connection.currentSocket()->recv(next, 4, 1, 0));
    EXPECT_EQ("NEXT", std::string(next, 4));
}

TEST(KyHttpURLConnection, DrainChallengeBodyAsksForANewSocketWhenItCannotReuse) {
    Exchange exchange;
    ConnectionProbe& connection = exchange.open("http://srv/a.txt");
    // A header without Content-Length counts as having no body length. Together with server state
    // 2 that rules out reuse, so nothing is read from the socket, which was never connected.
    // Instead the request is marked for repeating on a new one.
    connection.header().parse("HTTP/1.1 401 No\r\n\r\n");
    connection.www() = 2;
    connection.drainChallengeBody();
    EXPECT_EQ(1, connection.repeat());
    EXPECT_EQ(1, connection.reopen());
    EXPECT_EQ(1, connection.wwwSchemes()[3]);
}
