#include "net/KySocketS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KySimpleString;
using LW_HTTP::KySocket;
using LW_HTTP::KySocketS;

// The target of every tunnel: only its address and port travel to the proxy.
constexpr uint16_t kTargetPort = 8080;
const char* const kTargetHost = "127.0.0.1";

// Nine bytes: version 4, command 1 (connect), the port high byte first (0x1F90 is 8080), the IPv4
// address, and the zero that ends an empty user id. Scripts that wait for this request use
// expect(9).
std::string socks4Request() {
    return peerBytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0});
}
// Eight bytes, of which the cases vary only the first two. The code 0x5A grants the request.
std::string socks4Reply(int version, int code) {
    return peerBytes({version, code, 0, 0, 0, 0, 0, 0});
}
// Version 5, a count of one method, and that method: 0 is no authentication, 2 is user name and
// password. The socket offers a single method, so three bytes are all the proxy has to wait for.
std::string greeting(int method) {
    return peerBytes({5, 1, method});
}
// Ten bytes. Unlike the SOCKS 4 request, the address type (1, IPv4) and the address come before
// the port.
std::string socks5Request() {
    return peerBytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});
}
// The bound address is IPv4 and all zero, which makes the reply ten bytes long; the tests of other
// address types build their replies by hand.
std::string socks5Reply(int version, int code) {
    return peerBytes({version, code, 0, 1, 0, 0, 0, 0, 0, 0});
}

// The first connection of a SOCKS 5 proxy: the SOCKS 4 request is refused.
KyPeerScript refuseSocks4() {
    // The script must take all nine bytes before it answers, since received(0) is later compared
    // with the whole request.
    return KyPeerScript().expect(9).send(socks4Reply(0, 0x5B));
}
// A SOCKS 5 conversation without authentication up to the reply.
KyPeerScript socks5WithoutAuth(const std::string& reply) {
    // The answer {5, 0} picks no authentication, so the ten-byte request follows the greeting with
    // no login between them.
    return KyPeerScript().expect(3).send(peerBytes({5, 0})).expect(10).send(reply);
}

// A SOCKS socket with a readable and settable state.
class ProxySocket : public KySocketS {
public:
    ProxySocket(uint16_t port, const char* user = nullptr, const char* password = nullptr)
        : KySocketS("127.0.0.1", port, user, password) {}
    // Writes the inherited error field directly, so that a test can put in codes without having to
    // provoke each failure on the network.
    void setLastError(int32_t code) { lastError = code; }
};

// Returns the socket whether or not the connect went as expected, so a failed check still leaves
// the caller something to inspect and release. The checks are EXPECT and not ASSERT because a
// fatal assertion cannot be used in a function that returns a value.
ProxySocket* connectThrough(const KyScriptedPeer& proxy, int32_t expected,
                            const char* user = nullptr, const char* password = nullptr) {
    ProxySocket* socket = new ProxySocket(proxy.port(), user, password);
    EXPECT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect(kTargetHost, kTargetPort), expected);
    return socket;
}

TEST(KySocketSFactory, AProxyHostMakesASocksSocketAndNoneAPlainOne) {
    struct Case {
        const char* host;
        bool socks;
    };
    // An empty proxy host counts as none, just as a null one does; only a host with text gives a
    // KySocketS.
    const Case cases[] = {{nullptr, false}, {"", false}, {"proxy.example", true}};
    for (const Case& c : cases) {
        KySocket* socket = LW_HTTP::newSocket(c.host, 1080, nullptr, nullptr);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(dynamic_cast<KySocketS*>(socket) != nullptr, c.socks);
        EXPECT_EQ(socket->getRefCount(), 1);
        socket->release();
    }
}

TEST(KySocketSErrors, SocksCodesHaveTheirTextsAndOthersFollowTheRangeRules) {
    struct Case {
        int32_t code;
        int32_t reported;
        const char* text;
    };
    // The rows sit on both sides of each range border: -16 and -51 to -63 keep their own code,
    // while -17, -50, -64 and a positive 3 are reported as -2.
    const Case cases[] = {
        {0, 0, "No error"},
        {-13, -13, "Timeout"},
        {-16, -16, "Invalid data"},
        {-17, -2, "Fatal error"},
        {-30, -2, "Fatal error"},
        {-50, -2, "Fatal error"},
        {-51, -51, "General SockS Proxy failure"},
        {-52, -52, "Connection to host through proxy was not built"},
        {-53, -53, "can't connect to host through proxy"},
        {-54, -54, "Access denied (Username/Password error?)"},
        {-55, -55, "connection not allowed by ruleset"},
        {-56, -56, "Network unreachable"},
        {-57, -57, "Host unreachable"},
        {-58, -58, "Connection refused"},
        {-59, -59, "TTL expired"},
        {-60, -60, "Command not supported"},
        {-61, -61, "Address type not supported"},
        {-62, -62, "No acceptable authentication methods"},
        {-63, -63, "authentication failed"},
        {-64, -2, "Fatal error"},
        {-200, -2, "Fatal error"},
        {3, -2, "Fatal error"},
    };
    ProxySocket* socket = new ProxySocket(1080);
    for (const Case& c : cases) {
        socket->setLastError(c.code);
        KySimpleString text;
        EXPECT_EQ(socket->getErrorText(text), 1);
        EXPECT_EQ(text, c.text) << c.code;
        EXPECT_EQ(socket->getLastError(), c.reported) << c.code;
        // getErrorText has already replaced an out-of-range code by -2. The code is put back so
        // that getErrorCode has to do the same mapping itself: from -17, not from a -2 left
        // behind.
        socket->setLastError(c.code);
        int32_t code = 0;
        EXPECT_EQ(socket->getErrorCode(code), 1);
        EXPECT_EQ(code, c.reported) << c.code;
        EXPECT_EQ(socket->getLastError(), c.reported) << c.code;
    }
    socket->release();
}

// Neither create nor connect is called here, so port 1 is never contacted; both calls fail because
// the tunnel is not ready.
TEST(KySocketSTunnel, SendAndReceiveBeforeTheTunnelAreMinusFiftyTwo) {
    ProxySocket* socket = new ProxySocket(1);
    char buffer[4] = {};
    EXPECT_EQ(socket->send("abcd", 4, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -52);
    // Clears the -52 of the send, so that the next -52 can only come from recv.
    socket->setLastError(0);
    EXPECT_EQ(socket->recv(buffer, 4, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -52);
    EXPECT_EQ(socket->isTunnelReady(), 0);
    socket->release();
}

// After the grant the same connection carries the caller's data: the proxy gets the nine request
// bytes followed at once by "ping", and its "pong" comes back unchanged.
TEST(KySocketSTunnel, ASocks4GrantIsOneConnectionAndNineBytes) {
    KyScriptedPeer proxy(
        {KyPeerScript().expect(9).send(socks4Reply(0, 0x5A)).expect(4).send("pong")});
    ProxySocket* socket = connectThrough(proxy, 1);
    EXPECT_EQ(socket->isTunnelReady(), 1);
    EXPECT_EQ(socket->getSocksVersion(), 4);
    // The test sets no time-out, so 120 is what a SOCKS socket has by itself; a plain KySocket
    // starts with 0.
    EXPECT_EQ(socket->getTimeout(), 120);
    EXPECT_EQ(socket->send("ping", 4, 1, 0), 4);
    char reply[4];
    EXPECT_EQ(socket->recv(reply, 4, 1, 0), 4);
    EXPECT_EQ(std::string(reply, 4), "pong");
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.acceptedCount(), 1u);
    EXPECT_EQ(proxy.received(0), socks4Request() + "ping");
    EXPECT_TRUE(proxy.failures().empty());
}

TEST(KySocketSTunnel, ASocks4ReplyWithVersionFourIsAcceptedLikeZero) {
    KyScriptedPeer proxy({KyPeerScript().expect(9).send(socks4Reply(4, 0x5A))});
    ProxySocket* socket = connectThrough(proxy, 1);
    EXPECT_EQ(socket->getSocksVersion(), 4);
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.acceptedCount(), 1u);
}

TEST(KySocketSTunnel, ARefusedSocks4RequestFallsBackToSocks5OnANewConnection) {
    KyScriptedPeer proxy(
        {refuseSocks4(), socks5WithoutAuth(socks5Reply(5, 0)).expect(2).send("ok")});
    ProxySocket* socket = connectThrough(proxy, 1);
    EXPECT_EQ(socket->getSocksVersion(), 5);
    EXPECT_EQ(socket->send("hi", 2, 1, 0), 2);
    char reply[2];
    EXPECT_EQ(socket->recv(reply, 2, 1, 0), 2);
    EXPECT_EQ(std::string(reply, 2), "ok");
    socket->release();
    ASSERT_TRUE(proxy.finish());
    // Two connections show that the SOCKS 5 greeting is not sent on the one where SOCKS 4 was
    // refused. received(0) must end after the SOCKS 4 request.
    EXPECT_EQ(proxy.acceptedCount(), 2u);
    EXPECT_EQ(proxy.received(0), socks4Request());
    EXPECT_EQ(proxy.received(1), greeting(0) + socks5Request() + "hi");
    EXPECT_TRUE(proxy.failures().empty());
}

TEST(KySocketSTunnel, UserNameAndPasswordGoOutAfterTheGreeting) {
    // The login is 3 + 5 + 6 = 14 bytes: version 1, a length byte, the five letters of "alice", a
    // length byte and the six of "secret". The answer {1, 0} means success, and only then does the
    // ten-byte request go out.
    KyScriptedPeer proxy({refuseSocks4(), KyPeerScript()
                                              .expect(3)
                                              .send(peerBytes({5, 2}))
                                              .expect(3 + 5 + 6)
                                              .send(peerBytes({1, 0}))
                                              .expect(10)
                                              .send(socks5Reply(5, 0))});
    ProxySocket* socket = connectThrough(proxy, 1, "alice", "secret");
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.received(1), greeting(2) + peerBytes({1, 5}) + "alice" + peerBytes({6}) +
                                     "secret" + socks5Request());
}

// An empty password counts as no credentials: the greeting offers method 0 instead of 2, and the
// user name does not appear in what the proxy receives.
TEST(KySocketSTunnel, OnlyAUserNameOffersNoAuthentication) {
    KyScriptedPeer proxy({refuseSocks4(), socks5WithoutAuth(socks5Reply(5, 0))});
    ProxySocket* socket = connectThrough(proxy, 1, "alice", "");
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.received(1), greeting(0) + socks5Request());
}

// Each length travels in one byte, so 255 is the longest text that fits. The login is then 3 + 255
// + 255 = 513 bytes, and both length bytes must arrive as 255, not as a negative or shortened
// number.
TEST(KySocketSTunnel, CredentialsOfUpTo255BytesAreSentWhole) {
    std::string user(255, 'u');
    std::string password(255, 'p');
    KyScriptedPeer proxy({refuseSocks4(), KyPeerScript()
                                              .expect(3)
                                              .send(peerBytes({5, 2}))
                                              .expect(3 + 255 + 255)
                                              .send(peerBytes({1, 0}))
                                              .expect(10)
                                              .send(socks5Reply(5, 0))});
    ProxySocket* socket = connectThrough(proxy, 1, user.c_str(), password.c_str());
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.received(1), greeting(2) + peerBytes({1, 255}) + user + peerBytes({255}) +
                                     password + socks5Request());
}

// A length of 256 would wrap to 0 in its single byte. The greeting still offers method 2, but once
// the proxy picks it the socket fails with -63 and sends no login at all, so received(1) holds the
// three greeting bytes alone. The long text is tried in both places because the two lengths need
// separate checks.
TEST(KySocketSTunnel, A256ByteCredentialIsNeverSent) {
    const std::string longText(256, 'x');
    const std::pair<std::string, std::string> cases[] = {{longText, "secret"}, {"alice", longText}};
    for (const auto& c : cases) {
        KyScriptedPeer proxy({refuseSocks4(), KyPeerScript().expect(3).send(peerBytes({5, 2}))});
        ProxySocket* socket = connectThrough(proxy, 0, c.first.c_str(), c.second.c_str());
        EXPECT_EQ(socket->getLastError(), -63);
        socket->release();
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.received(1), greeting(2));
    }
}

// Every SOCKS 5 reply code, after a refused SOCKS 4 request (-51, less precise).
TEST(KySocketSReplies, EverySocks5ReplyCodeGivesItsCode) {
    struct Case {
        int version;
        int code;
        int32_t connectResult;
        int32_t lastError;
    };
    // Codes 2 to 8 map to -53 minus the code: 2 gives -55 and 8 gives -61. Code 1 and unknown ones
    // such as 9 or 0xFF give the general -51, and so does a reply whose version is not 5, even
    // when its code is 0.
    const Case cases[] = {
        {5, 0, 1, 0},      {5, 1, 0, -51}, {5, 2, 0, -55}, {5, 3, 0, -56}, {5, 4, 0, -57},
        {5, 5, 0, -58},    {5, 6, 0, -59}, {5, 7, 0, -60}, {5, 8, 0, -61}, {5, 9, 0, -51},
        {5, 0xFF, 0, -51}, {4, 0, 0, -51}, {0, 0, 0, -51},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy({refuseSocks4(), socks5WithoutAuth(socks5Reply(c.version, c.code))});
        ProxySocket* socket = connectThrough(proxy, c.connectResult);
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.version << "/" << c.code;
        // connect returns 1 exactly in the case where the tunnel must be ready, so one column
        // serves both checks.
        EXPECT_EQ(socket->isTunnelReady(), c.connectResult);
        socket->release();
    }
}

// Every SOCKS 4 reply code; the SOCKS 5 attempt then finds a proxy that
// closes at once, which tells nothing more precise.
TEST(KySocketSReplies, EverySocks4ReplyCodeGivesItsCode) {
    struct Case {
        int version;
        int code;
        int32_t connectResult;
        int32_t lastError;
    };
    // The version must be 0 or 4: {5, 0x5A} and {1, 0x5A} fail with -51 although the code is the
    // one that grants. Of the refusals only 0x5C and 0x5D have codes of their own, -53 and -54.
    const Case cases[] = {
        {0, 0x5A, 1, 0},   {4, 0x5A, 1, 0},   {0, 0x5B, 0, -51},
        {0, 0x5C, 0, -53}, {4, 0x5D, 0, -54}, {0, 0x00, 0, -51},
        {0, 0x5E, 0, -51}, {5, 0x5A, 0, -51}, {1, 0x5A, 0, -51},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy({KyPeerScript().expect(9).send(socks4Reply(c.version, c.code))});
        ProxySocket* socket = connectThrough(proxy, c.connectResult);
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.version << "/" << c.code;
        socket->release();
        ASSERT_TRUE(proxy.finish());
        // A grant needs one connection; each failure adds the SOCKS 5 attempt, even after a
        // precise refusal such as 0x5D.
        EXPECT_EQ(proxy.acceptedCount(), c.connectResult == 1 ? 1u : 2u);
    }
}

// The code of a failed connect is the most specific one the two attempts met,
// the SOCKS 5 attempt's first.
TEST(KySocketSReplies, AFailedConnectKeepsTheMostSpecificCode) {
    struct Case {
        const char* what;
        KyPeerScript first;
        KyPeerScript second;
        int32_t lastError;
    };
    // A precise SOCKS 5 code wins, then a precise SOCKS 4 code, then -51. With 0x5D (-54) followed
    // by SOCKS 5 code 5 the result is -58; with 0x5C (-53) followed by the general code 1 it stays
    // -53. A method answer of version 4 counts as no SOCKS 5 answer.
    const Case cases[] = {
        {"SOCKS 5 refuses every method", refuseSocks4(),
         KyPeerScript().expect(3).send(peerBytes({5, 0xFF})), -62},
        {"SOCKS 5 asks for an unknown method", refuseSocks4(),
         KyPeerScript().expect(3).send(peerBytes({5, 1})), -62},
        {"SOCKS 5 refuses the password", KyPeerScript().expect(9).send(peerBytes({5, 0xFF})),
         KyPeerScript().expect(3).send(peerBytes({5, 2})).expect(14).send(peerBytes({1, 1})), -63},
        {"SOCKS 5 closes during authentication", refuseSocks4(),
         KyPeerScript().expect(3).send(peerBytes({5, 2})).expect(14), -63},
        {"both refuse, SOCKS 5 more precisely", KyPeerScript().expect(9).send(socks4Reply(0, 0x5D)),
         socks5WithoutAuth(socks5Reply(5, 5)), -58},
        {"SOCKS 4 precise, SOCKS 5 general", KyPeerScript().expect(9).send(socks4Reply(0, 0x5C)),
         socks5WithoutAuth(socks5Reply(5, 1)), -53},
        {"SOCKS 4 precise, no SOCKS 5 answer", KyPeerScript().expect(9).send(socks4Reply(0, 0x5C)),
         KyPeerScript().expect(3).send(peerBytes({4, 0})), -53},
        {"nothing precise anywhere", refuseSocks4(),
         KyPeerScript().expect(3).send(peerBytes({4, 0})), -51},
        {"SOCKS 5 reply cut short", refuseSocks4(),
         KyPeerScript().expect(3).send(peerBytes({5, 0})).expect(10).send(peerBytes({5, 0})), -51},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy({c.first, c.second});
        // With these credentials the greeting offers method 2, and the login is the 14 bytes some
        // scripts wait for. Scripts that answer {5, 0} all the same show that the socket then goes
        // on without a login.
        ProxySocket* socket = connectThrough(proxy, 0, "alice", "secret");
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.what;
        socket->release();
    }
}

TEST(KySocketSReplies, ARefusedSecondProxyConnectionIsMinusSeven) {
    // The long pause leaves the SOCKS 4 request unanswered, so the first attempt can end only when
    // the stopper drops the connection.
    KyScriptedPeer proxy({KyPeerScript().expect(9).pause(10000)});
    // Once the SOCKS 4 request is in, the proxy stops listening and drops it.
    std::thread stopper([&proxy] {
        // Polls for at most 500 times 10 ms, about five seconds, so that the thread ends even if
        // the request never comes. It has to run beside connectThrough, which blocks this thread
        // until the proxy goes away.
        for (int i = 0; i < 500 && proxy.received(0).size() < 9; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        proxy.stop();
    });
    ProxySocket* socket = connectThrough(proxy, 0);
    // The thread uses proxy by reference and must end before proxy is destroyed; destroying a
    // std::thread that was not joined would also end the program.
    stopper.join();
    EXPECT_EQ(socket->getLastError(), -7);
    socket->release();
}

TEST(KySocketSConnect, AnUnresolvableTargetNeverReachesTheProxy) {
    KyScriptedPeer proxy;
    ProxySocket* socket = new ProxySocket(proxy.port());
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    // The target is resolved before the proxy is contacted: the failure is -5 and the proxy counts
    // no connection.
    EXPECT_EQ(socket->connect("255.255.255.255", 80), 0);
    EXPECT_EQ(socket->getLastError(), -5);
    socket->release();
    EXPECT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.acceptedCount(), 0u);
}

TEST(KySocketSConnect, AnUnreachableProxyIsMinusFiveOrMinusSeven) {
    uint16_t closed = 0;
    {
        // The inner scope destroys the peer, which frees its port, so that a connect to that port
        // is refused.
        KyScriptedPeer gone;
        closed = gone.port();
    }
    struct Case {
        const char* proxyHost;
        int32_t lastError;
    };
    // The same two codes as for a plain connect, here about the proxy itself: -5 if its name does
    // not resolve, -7 if it refuses. Names under .invalid are reserved and never resolve.
    const Case cases[] = {{"no-such-proxy.invalid", -5}, {"127.0.0.1", -7}};
    for (const Case& c : cases) {
        KySocket* socket = LW_HTTP::newSocket(c.proxyHost, closed, nullptr, nullptr);
        ASSERT_EQ(socket->create(0, 1, nullptr), 1);
        EXPECT_EQ(socket->connect(kTargetHost, kTargetPort), 0);
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.proxyHost;
        socket->release();
    }
}

// The two states do not reset together: after a second create getSocksVersion is 0 again, while
// isTunnelReady still answers 1.
TEST(KySocketSConnect, CreateForgetsTheVersionButNotTheTunnel) {
    KyScriptedPeer proxy({KyPeerScript().expect(9).send(socks4Reply(0, 0x5A))});
    ProxySocket* socket = connectThrough(proxy, 1);
    EXPECT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->getSocksVersion(), 0);
    EXPECT_EQ(socket->isTunnelReady(), 1);
    socket->release();
}

// A SOCKS 5 reply is read to its end, whatever the bound address type, so
// that none of it is taken for the target's first bytes.
TEST(KySocketSConnect, ALongSocks5ReplyIsNotTakenForTunnelData) {
    // The replies are 22, 16, 7 and 10 bytes long. A client that always read ten would leave 12
    // bytes of the IPv6 reply in front of "DATA", and with the empty name would swallow the first
    // three bytes of "DATA".
    const std::string replies[] = {
        peerBytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90}),
        peerBytes({5, 0, 0, 3, 9}) + "localhost" + peerBytes({0x1F, 0x90}),
        peerBytes({5, 0, 0, 3, 0, 0x1F, 0x90}),
        socks5Reply(5, 0),
    };
    for (const std::string& reply : replies) {
        KyScriptedPeer proxy(
            {refuseSocks4(),
             KyPeerScript().expect(3).send(peerBytes({5, 0})).expect(10).send(reply + "DATA")});
        ProxySocket* socket = connectThrough(proxy, 1);
        char data[8] = {};
        // Asks for more than the four bytes sent, so that reply bytes left in the stream would
        // show up as a larger count.
        EXPECT_EQ(socket->recv(data, 8, 1, 0), 4);
        EXPECT_EQ(std::string(data, 4), "DATA") << reply.size();
        socket->release();
    }
}

// A reply whose address type is none of IPv4, name or IPv6 has no known end:
// a grant with it fails with -61 rather than leave part of it in the tunnel;
// a refusal with it keeps the refusal's own code.
TEST(KySocketSConnect, ASocks5ReplyWithAnUnknownAddressTypeIsNoTunnel) {
    struct Case {
        int addressType;
        int code;
        int32_t lastError;
    };
    const Case cases[] = {
        {0, 0, -61}, {2, 0, -61}, {5, 0, -61}, {0xFF, 0, -61}, {0, 5, -58}, {2, 1, -51},
    };
    for (const Case& c : cases) {
        const std::string reply = peerBytes({5, c.code, 0, c.addressType, 0, 0, 0, 0, 0, 0});
        KyScriptedPeer proxy(
            {refuseSocks4(),
             KyPeerScript().expect(3).send(peerBytes({5, 0})).expect(10).send(reply + "DATA")});
        ProxySocket* socket = connectThrough(proxy, 0);
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.addressType << "/" << c.code;
        EXPECT_EQ(socket->isTunnelReady(), 0);
        socket->release();
    }
}

// With remote names the target's name travels to the proxy: SOCKS 4a first,
// then SOCKS 5 with address type 3. The name below cannot be resolved here,
// so a tunnel that stands shows that nothing asked the local resolver.
const char* const kRemoteName = "only-the-proxy-knows.invalid";

std::string socks4aRequest(const std::string& name) {
    return peerBytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0}) + name + peerBytes({0});
}
std::string socks5NameRequest(const std::string& name) {
    return peerBytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + peerBytes({0x1F, 0x90});
}

ProxySocket* connectByName(const KyScriptedPeer& proxy, const std::string& name, int32_t expected,
                           const char* user = nullptr, const char* password = nullptr) {
    ProxySocket* socket = new ProxySocket(proxy.port(), user, password);
    socket->setRemoteNames(1);
    EXPECT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect(name.c_str(), kTargetPort), expected) << name.size();
    return socket;
}

TEST(KySocketSRemoteNames, ASocks4aGrantSendsTheNameAfterTheEmptyUserId) {
    const std::string request = socks4aRequest(kRemoteName);
    KyScriptedPeer proxy(
        {KyPeerScript().expect(request.size()).send(socks4Reply(0, 0x5A)).expect(4).send("pong")});
    ProxySocket* socket = connectByName(proxy, kRemoteName, 1);
    EXPECT_EQ(socket->getSocksVersion(), 4);
    EXPECT_EQ(socket->send("ping", 4, 1, 0), 4);
    char reply[4];
    EXPECT_EQ(socket->recv(reply, 4, 1, 0), 4);
    EXPECT_EQ(std::string(reply, 4), "pong");
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.acceptedCount(), 1u);
    EXPECT_EQ(proxy.received(0), request + "ping");
    EXPECT_TRUE(proxy.failures().empty());
}

// A refused SOCKS 4a request falls back to SOCKS 5, which names the target
// the same way: with and without the user name and password step.
TEST(KySocketSRemoteNames, TheFallbackToSocks5KeepsTheName) {
    const std::string name = kRemoteName;
    const std::string request4a = socks4aRequest(name);
    const std::string request5 = socks5NameRequest(name);
    const std::string credentials = peerBytes({1, 5}) + "alice" + peerBytes({6}) + "secret";
    struct Case {
        const char* user;
        const char* password;
        KyPeerScript second;
        std::string wire;
    };
    const Case cases[] = {
        {nullptr, nullptr,
         KyPeerScript()
             .expect(3)
             .send(peerBytes({5, 0}))
             .expect(request5.size())
             .send(socks5Reply(5, 0)),
         greeting(0) + request5},
        {"alice", "secret",
         KyPeerScript()
             .expect(3)
             .send(peerBytes({5, 2}))
             .expect(credentials.size())
             .send(peerBytes({1, 0}))
             .expect(request5.size())
             .send(socks5Reply(5, 0)),
         greeting(2) + credentials + request5},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy(
            {KyPeerScript().expect(request4a.size()).send(socks4Reply(0, 0x5B)), c.second});
        ProxySocket* socket = connectByName(proxy, name, 1, c.user, c.password);
        EXPECT_EQ(socket->getSocksVersion(), 5);
        socket->release();
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.acceptedCount(), 2u);
        EXPECT_EQ(proxy.received(0), request4a);
        EXPECT_EQ(proxy.received(1), c.wire);
        EXPECT_TRUE(proxy.failures().empty());
    }
}

// Names of every length the wire can carry go out whole; a numeric IPv4
// target, in any form the resolver reads (the one the TLS layer checks the
// certificate for), still goes as its address.
TEST(KySocketSRemoteNames, NamesUpTo255BytesGoOutWholeAndAddressesAsAddresses) {
    struct Case {
        std::string target;
        std::string socks4;
        std::string socks5;
    };
    const std::string longest(255, 'n');
    const Case cases[] = {
        {"h", socks4aRequest("h"), socks5NameRequest("h")},
        {"localhost", socks4aRequest("localhost"), socks5NameRequest("localhost")},
        {longest, socks4aRequest(longest), socks5NameRequest(longest)},
        {"127.0.0.1", socks4Request(), socks5Request()},
        {"127.1", socks4Request(), socks5Request()},
        {"0x7f.0.0.01", socks4Request(), socks5Request()},
        // No number to the resolver (8 is no octal digit): a name for the proxy.
        {"127.0.0.08", socks4aRequest("127.0.0.08"), socks5NameRequest("127.0.0.08")},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy({KyPeerScript().expect(c.socks4.size()).send(socks4Reply(0, 0x5B)),
                              KyPeerScript()
                                  .expect(3)
                                  .send(peerBytes({5, 0}))
                                  .expect(c.socks5.size())
                                  .send(socks5Reply(5, 0))});
        ProxySocket* socket = connectByName(proxy, c.target, 1);
        socket->release();
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.received(0), c.socks4) << c.target.size();
        EXPECT_EQ(proxy.received(1), greeting(0) + c.socks5) << c.target.size();
    }
}

TEST(KySocketSRemoteNames, ANameTheWireCannotCarryNeverReachesTheProxy) {
    const std::string tooLong(256, 'n');
    for (const std::string& name : {std::string(), tooLong, tooLong + tooLong}) {
        KyScriptedPeer proxy;
        ProxySocket* socket = connectByName(proxy, name, 0);
        EXPECT_EQ(socket->getLastError(), -51) << name.size();
        EXPECT_EQ(socket->isTunnelReady(), 0);
        socket->release();
        EXPECT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.acceptedCount(), 0u) << name.size();
    }
}

// A proxy that cannot resolve the name: SOCKS 4a can only reject (0x5B);
// SOCKS 5 says host unreachable (4) or gives a general failure (1).
TEST(KySocketSRemoteNames, ANameTheProxyCannotResolveGivesTheSocksCodes) {
    const std::string request4a = socks4aRequest(kRemoteName);
    const std::string request5 = socks5NameRequest(kRemoteName);
    struct Case {
        const char* what;
        KyPeerScript second;
        int32_t lastError;
    };
    // The SOCKS 5 attempt, answered with reply code.
    const auto answeredWith = [&request5](int code) {
        return KyPeerScript()
            .expect(3)
            .send(peerBytes({5, 0}))
            .expect(request5.size())
            .send(socks5Reply(5, code));
    };
    const Case cases[] = {
        {"SOCKS 5 host unreachable", answeredWith(4), -57},
        {"SOCKS 5 general failure", answeredWith(1), -51},
        {"SOCKS 5 address type not supported", answeredWith(8), -61},
        {"no SOCKS 5 at all", KyPeerScript().expect(3).send(peerBytes({4, 0})), -51},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy(
            {KyPeerScript().expect(request4a.size()).send(socks4Reply(0, 0x5B)), c.second});
        ProxySocket* socket = connectByName(proxy, kRemoteName, 0);
        EXPECT_EQ(socket->getLastError(), c.lastError) << c.what;
        EXPECT_EQ(socket->isTunnelReady(), 0);
        socket->release();
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.received(0), request4a) << c.what;
    }
}

// Through a whole fetch: a host too long for the wire fails as a SOCKS
// failure would (22, -51), and one holding a 0 byte is no URL (2); neither
// reaches the proxy.
TEST(KySocketSRemoteNames, AFetchWithANameTheWireCannotCarryNeverReachesTheProxy) {
    struct Case {
        const char* what;
        std::string url;
        int32_t result;
        int32_t socketError;
    };
    const Case cases[] = {
        {"256 bytes", "http://" + std::string(256, 'n') + "/a.txt", 22, -51},
        {"a 0 byte", std::string("http://a\0b/a.txt", 17), 2, 0},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy;
        LW_HTTP::KyDownloaderConfig config;
        config.setUseProxy(1);
        config.setProxyType(1);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(proxy.port());
        config.setSocksRemoteNames(1);
        LW_HTTP::KyDownloader downloader(&config);
        KySimpleString url;
        url.assignBytes(c.url.size(), c.url.data());
        char buffer[8];
        LW_HTTP::KyFetchInfo info;
        EXPECT_EQ(downloader.fetch(url, buffer, sizeof buffer, 5, &info), c.result) << c.what;
        EXPECT_EQ(info.socketError, c.socketError) << c.what;
        EXPECT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.acceptedCount(), 0u) << c.what;
    }
}

TEST(KySocketSProbe, ProbeVersionAsksOnAConnectionOfItsOwn) {
    struct Case {
        int32_t asked;
        std::string answer;
        int32_t result;
    };
    const Case cases[] = {
        {4, socks4Reply(0, 0x5A), 4},
        {4, socks4Reply(0, 0x5B), 4},
        {5, peerBytes({5, 0xFF}), 5},
        {4, peerBytes({5, 0xFF}), 0},
        {5, socks4Reply(0, 0x5A), 0},
        {4, "", 0},
        {5, "", 0},
    };
    for (const Case& c : cases) {
        KyScriptedPeer proxy({KyPeerScript().expect(9).send(c.answer)});
        // No create comes before the probe, which opens a connection by itself.
        ProxySocket* socket = new ProxySocket(proxy.port());
        EXPECT_EQ(socket->probeVersion(c.asked), c.result) << c.asked << " " << c.answer.size();
        EXPECT_EQ(socket->getLastError(), c.result == 0 ? -51 : 0);
        socket->release();
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(proxy.received(0), peerBytes({c.asked, 1, 0, 0x50, 127, 0, 0, 1, 0}));
    }
}

TEST(KySocketSProbe, AnUnreachableProxySpeaksNoVersion) {
    uint16_t closed = 0;
    {
        KyScriptedPeer gone;
        closed = gone.port();
    }
    ProxySocket* socket = new ProxySocket(closed);
    EXPECT_EQ(socket->probeVersion(5), 0);
    // A refused connection is reported as -51 here, not as the -7 that connect gives.
    EXPECT_EQ(socket->getLastError(), -51);
    socket->release();
}

} // namespace
