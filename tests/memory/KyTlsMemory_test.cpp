// The TLS layer over the in-memory network, against a TLS server played by
// OpenSSL in the test: bodies around the size of a record arrive whole in
// every read style and in pieces of any size; the time-out and the deadline
// bound a handshake and a receive as a whole; and with the peer closing,
// resetting or falling silent after every byte, or every platform call
// failing in turn, the layer ends with a failure code: never a hang, a leak
// or a cut stream that passes for a whole one.
#include "net/KyTlsSocket.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KyTlsMemoryPeer.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace {

using kytest::KyReadStyle;
using kytest::KyTlsAnswer;
using kytest::KyTlsClient;
using kytest::KyTlsMemoryServer;
using kytest::KyTlsRun;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryCut;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

// The same value shows up in two ways below: as getLastError() after recv and recvAvailable, and
// as the direct result of peek and timedRecv.
constexpr int32_t kTimedOut = -13;

// Byte i is (i * 7 + i / 251) mod 256. The first term alone repeats every 256 bytes, so a whole
// record lost or doubled could go unseen; the second term breaks that repeat. Byte 0 is 0, while
// byte 16384, the first of the second full record, is 65, because 16384 * 7 is a multiple of 256
// and 16384 / 251 is 65.
std::string patternBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return body;
}

// Makes a new peer for each call, since a server object holds the session state of one connection
// and cannot play a second. The shared pointer lets a test keep the peer next to the script and
// ask it afterwards what was negotiated.
std::shared_ptr<KyTlsMemoryServer> server(const KyTlsAnswer& answer) {
    return std::make_shared<KyTlsMemoryServer>(kytest::memoryCredentials(), answer);
}

KyTlsClient trustingClient() {
    KyTlsClient client;
    // memoryCaFile() returns a reference, so the pointer does not point into a temporary that dies
    // with this statement. Tests that set caFile from a string of their own keep that string alive
    // until the run is over.
    client.options.caFile = kytest::memoryCaFile().c_str();
    return client;
}

// A network whose srv (10.0.0.1:443) plays script.
struct TlsNetwork {
    explicit TlsNetwork(const KyMemoryScript& script) {
        network.addHost("srv", "10.0.0.1");
        network.addHost("srv.", "10.0.0.1"); // the same name, written from the root
        network.addScript("10.0.0.1", 443, script);
    }
    KyMemoryNetwork network;
};

// --- bodies around a record --------------------------------------------

struct BodyCase {
    size_t size;
    int version;
    KyReadStyle style;
    // The length the client asks of the TLS layer in each read; networkPiece limits the layer's
    // own receives from the network below.
    int32_t readPiece;
    int32_t networkPiece; // bytes per platform receive, 0: no limit
    size_t recordBytes;
};

// Puts every field into the name, because GoogleTest needs unique names made of letters, digits
// and underscores, and some cases differ in few fields. The case 16385, TLS 1.2, RecvAvailable,
// 333, 7, 0 becomes Size16385Tls12RecvAvailablePiece333Net7Record0. The styles array is indexed by
// the enum value, so its order must follow that of KyReadStyle.
std::string caseName(const testing::TestParamInfo<BodyCase>& info) {
    const BodyCase& c = info.param;
    const char* styles[] = {"Recv", "RecvAvailable", "PeekThenRecv"};
    return "Size" + std::to_string(c.size) + "Tls1" +
           std::to_string(c.version == TLS1_2_VERSION ? 2 : 3) + styles[static_cast<int>(c.style)] +
           "Piece" + std::to_string(c.readPiece) + "Net" + std::to_string(c.networkPiece) +
           "Record" + std::to_string(c.recordBytes);
}

class TlsBodies : public testing::TestWithParam<BodyCase> {};

// Sends a known body through one combination of version, read style and piece sizes, then checks
// both the bytes and the way the stream ended. An end code of 0 is demanded, so a body that is
// complete but followed by an error fails too.
TEST_P(TlsBodies, ArriveByteForByteAndEndAtTheCloseNotify) {
    const BodyCase& c = GetParam();
    KyTlsAnswer answer;
    answer.body = patternBody(c.size);
    answer.version = c.version;
    answer.recordBytes = c.recordBytes;
    auto peer = server(answer);
    TlsNetwork net(kytest::tlsScript(peer));
    net.network.setRecvPieceLimit(c.networkPiece);
    KyTlsClient client = trustingClient();
    client.style = c.style;
    client.readPiece = c.readPiece;
    const KyTlsRun run = kytest::runTlsClient(net.network, client);
    ASSERT_EQ(run.connected, 1) << run.connectCode;
    // Asks the server which version was negotiated, so that a case meant for TLS 1.2 cannot pass
    // by running over 1.3.
    EXPECT_EQ(peer->server().version(), c.version);
    EXPECT_EQ(run.endCode, 0);
    // Compares inside EXPECT_TRUE so that a failure prints two sizes and not two bodies of up to a
    // megabyte.
    EXPECT_TRUE(run.got == answer.body) << "got " << run.got.size() << " of " << c.size;
    EXPECT_EQ(run.openHandles, 0u);
    EXPECT_EQ(run.startupBalance, 0);
    EXPECT_FALSE(run.hung);
}

// 64 full records of 16384 bytes and a last one of 7, so a long run of records ends in a short
// one.
constexpr size_t kMiBPlus7 = 1024 * 1024 + 7;

std::vector<BodyCase> bodyCases() {
    std::vector<BodyCase> cases;
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        // 16384 bytes is the most plaintext a TLS record may carry, so the sizes lie just below,
        // at and just above one record; 0 leaves the close_notify as the only thing to read. The
        // whole-body read asks for size + 1 bytes: it is never a read of length 0, and it can only
        // finish by meeting the end of the stream, not by filling its buffer.
        for (size_t size :
             {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), kMiBPlus7}) {
            // One receive for the whole body: records straight into the buffer.
            cases.push_back(
                {size, version, KyReadStyle::WholeRecv, static_cast<int32_t>(size + 1), 0, 0});
            // Both read lengths are smaller than a full record, so the layer has to keep the rest
            // of a decrypted record between calls. 4096 divides 16384 evenly, while 1000 leaves a
            // remainder of 384.
            cases.push_back({size, version, KyReadStyle::RecvAvailable, 4096, 0, 0});
            cases.push_back({size, version, KyReadStyle::PeekThenRecv, 1000, 0, 0});
        }
        // Records that reach the client a few bytes at a time, small records.
        cases.push_back({16385, version, KyReadStyle::WholeRecv, 65536, 1, 0});
        // A record header is 5 bytes long. Pieces of 1 byte, as in the case above, and of 3 bytes,
        // as in the next, split the header itself; pieces of 7 can carry a header together with
        // the start of its payload.
        cases.push_back({16385, version, KyReadStyle::RecvAvailable, 333, 7, 0});
        // One byte per record makes 5000 records, so each read of up to 64 bytes meets records far
        // smaller than its buffer.
        cases.push_back({5000, version, KyReadStyle::PeekThenRecv, 64, 3, 1});
        // 70 records of 1000 bytes in pieces of 1500: a piece can hold the end of one record and
        // the start of the next, and the bytes left over must not be lost.
        cases.push_back({70000, version, KyReadStyle::WholeRecv, 70001, 1500, 1000});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AroundARecord, TlsBodies, testing::ValuesIn(bodyCases()), caseName);

// --- the semantics of the socket calls over records --------------------

TEST(TlsCalls, PeekLeavesTheBytesAndRecvAvailableTakesOneRecordWithoutWaitingForMore) {
    // Twenty bytes in records of ten give exactly two records, "0123456789" and "abcdefghij". With
    // no close_notify and a stalled peer, the read after them has neither data nor an end to find.
    KyTlsAnswer answer;
    answer.body = "0123456789abcdefghij";
    answer.recordBytes = 10;
    answer.closeNotify = false;
    TlsNetwork net(kytest::tlsScript(server(answer), KyMemoryCut::Stall));
    KyTlsClient client = trustingClient();
    LW_HTTP::KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    LW_HTTP::KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, client.options);
    // The test drops its own reference as soon as the layer has been made, and before the null
    // check, so a failed creation does not leave the inner socket behind. From here on
    // tls->release() is the only release left to make, and the handle count at the end checks that
    // it closes the inner socket too.
    inner->release();
    ASSERT_NE(tls, nullptr);
    tls->setTimeout(5);
    ASSERT_EQ(tls->create(0, 1, nullptr), 1);
    ASSERT_EQ(tls->connect("srv", 443), 1) << tls->getLastError();
    // The nine bytes end in the empty line that the server waits for; without it the server would
    // not answer.
    ASSERT_EQ(tls->send("GET /\r\n\r\n", 9, 1, 0), 9);
    char bytes[64];
    ASSERT_EQ(tls->peek(bytes, sizeof bytes), 10);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    // A peek shorter than the record returns just its own length and takes nothing: the
    // recvAvailable that follows still gets all ten bytes from the start.
    ASSERT_EQ(tls->peek(bytes, 4), 4);
    EXPECT_EQ(tls->recvAvailable(bytes, sizeof bytes), 10);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    // Time here is the network's own clock, so an unchanged value proves that the second record
    // was handed over without any wait.
    const int64_t before = net.network.now();
    EXPECT_EQ(tls->recvAvailable(bytes, sizeof bytes), 10);
    EXPECT_EQ(std::string(bytes, 10), "abcdefghij");
    EXPECT_EQ(net.network.now(), before) << "a record that was there was waited for";
    EXPECT_EQ(tls->getLastError(), 0);
    // Nothing more comes: the time-out ends the wait for the next record.
    EXPECT_EQ(tls->recvAvailable(bytes, sizeof bytes), 0);
    // recvAvailable returns 0 both at an orderly end and at a time-out, so only the last error
    // tells them apart. peek returns the code itself.
    EXPECT_EQ(tls->getLastError(), kTimedOut);
    EXPECT_EQ(tls->peek(bytes, sizeof bytes), kTimedOut);
    tls->release();
    EXPECT_EQ(net.network.openHandles(), 0u);
}

// The peer sends 100 bytes and falls silent while the client asks for 4096. The receive must use
// up its 3 seconds, then hand over the 100 bytes and leave the time-out in the last error, so that
// a partial count is not taken for a finished stream.
TEST(TlsCalls, ARecvWithATimeOutWaitsForTheWholeLengthThenCountsWhatCame) {
    KyTlsAnswer answer;
    answer.body = std::string(100, 'x');
    answer.closeNotify = false;
    TlsNetwork net(kytest::tlsScript(server(answer), KyMemoryCut::Stall));
    LW_HTTP::KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    LW_HTTP::KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, trustingClient().options);
    inner->release();
    tls->setTimeout(3);
    ASSERT_EQ(tls->create(0, 1, nullptr), 1);
    ASSERT_EQ(tls->connect("srv", 443), 1) << tls->getLastError();
    ASSERT_EQ(tls->send("GET /\r\n\r\n", 9, 1, 0), 9);
    char bytes[4096];
    const int64_t start = net.network.now();
    // Without the wait-all flag too: a time-out set means the whole length.
    EXPECT_EQ(tls->recv(bytes, sizeof bytes, 0, 0), 100);
    EXPECT_EQ(tls->getLastError(), kTimedOut);
    EXPECT_EQ(net.network.now() - start, 3);
    // With nothing left to hand over, timedRecv returns the code itself instead of a count.
    EXPECT_EQ(tls->timedRecv(bytes, sizeof bytes, 0), kTimedOut);
    tls->release();
}

// Ten bytes in records of four arrive as "abcd", "efgh" and "ij". The first receive has no flag
// and stops after "abcd". The second sets the wait-all flag and joins the other two records; it
// ends short of its 64 bytes because of the close_notify, which is no error.
TEST(TlsCalls, WithoutATimeLimitARecvWithoutTheWaitAllFlagReturnsAfterOneRecord) {
    KyTlsAnswer answer;
    answer.body = "abcdefghij";
    answer.recordBytes = 4;
    TlsNetwork net(kytest::tlsScript(server(answer)));
    LW_HTTP::KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    LW_HTTP::KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, trustingClient().options);
    inner->release();
    ASSERT_EQ(tls->create(0, 1, nullptr), 1);
    ASSERT_EQ(tls->connect("srv", 443), 1) << tls->getLastError();
    ASSERT_EQ(tls->send("GET /\r\n\r\n", 9, 1, 0), 9);
    char bytes[64];
    EXPECT_EQ(tls->recv(bytes, sizeof bytes, 0, 0), 4);
    EXPECT_EQ(tls->recv(bytes, sizeof bytes, 1, 0), 6);
    EXPECT_EQ(std::string(bytes, 6), "efghij");
    EXPECT_EQ(tls->getLastError(), 0);
    // After the close_notify every receive is an orderly end.
    EXPECT_EQ(tls->recv(bytes, sizeof bytes, 1, 0), 0);
    EXPECT_EQ(tls->getLastError(), 0);
    EXPECT_EQ(tls->peek(bytes, sizeof bytes), 0);
    tls->release();
}

// The body is complete in both rounds and must still be delivered, but only a close_notify proves
// that nothing was cut off. A plain close of the connection therefore has to give the same code as
// a reset.
TEST(TlsCalls, ACloseOrResetWithoutCloseNotifyIsMinusSeventyThreeNeverAnOrderlyEnd) {
    for (KyMemoryCut end : {KyMemoryCut::Close, KyMemoryCut::Reset}) {
        KyTlsAnswer answer;
        answer.body = "the whole body";
        answer.closeNotify = false;
        TlsNetwork net(kytest::tlsScript(server(answer), end));
        const KyTlsRun run = kytest::runTlsClient(net.network, trustingClient());
        ASSERT_EQ(run.connected, 1) << run.connectCode;
        EXPECT_EQ(run.got, answer.body);
        EXPECT_EQ(run.endCode, LW_HTTP::kTlsClosedWithoutNotify) << static_cast<int>(end);
    }
}

TEST(TlsCalls, TheLayerRunsInsideASocksTunnel) {
    KyTlsAnswer answer;
    answer.body = "through the tunnel";
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addHost("proxy", "10.0.0.9");
    // The length is given because the reply contains null bytes, the first one at its very start;
    // built from the bare literal the string would be empty. This is the SOCKS4 reply that grants
    // the connection.
    const std::string granted("\0\x5a\0\0\0\0\0\0", 8);
    // A SOCKS4 connect request with an empty user id takes 9 bytes: version, command, two for the
    // port, four for the address and the closing null. The TLS server gets its turn only after the
    // grant has been sent.
    KyMemoryScript script = KyMemoryScript().expect(9).send(granted);
    script.respond(server(answer)).close();
    // Only the proxy has a script, so the run cannot succeed by connecting to srv directly.
    network.addScript("10.0.0.9", 1080, script);
    KyTlsClient client = trustingClient();
    client.throughSocks = true;
    const KyTlsRun run = kytest::runTlsClient(network, client);
    ASSERT_EQ(run.connected, 1) << run.connectCode;
    EXPECT_EQ(run.got, answer.body);
    EXPECT_EQ(run.endCode, 0);
    // The stream the proxy saw must begin with SOCKS version 4 and command 1, connect, and not
    // with a TLS record.
    EXPECT_EQ(network.received(0).substr(0, 2), std::string("\x04\x01", 2));
}

// --- verification, names and versions ----------------------------------

struct CheckCase {
    const char* name;
    const char* altNames;
    // A negative number makes a certificate that has already expired.
    int validDays;
    const char* host;
    // When false, the client gets the CA file of a stranger: readable and well formed, but not the
    // signer of this server's certificate.
    bool trustTheCa;
    int32_t insecure;
    int serverVersion;
    int32_t expected; // lastError after connect
    // Empty when the host is an address, since the server name extension carries only host names.
    // It is compared only in the cases that connect.
    const char* expectedSni;
};

TEST(TlsChecks, EachRefusalHasItsCodeAndInsecureSkipsTheChecks) {
    const CheckCase cases[] = {
        {"trusted, by name", "DNS:srv", 30, "srv", true, 0, 0, 0, "srv"},
        {"trusted, by address", "IP:10.0.0.1", 30, "10.0.0.1", true, 0, 0, 0, ""},
        {"name only, reached by address", "DNS:srv", 30, "10.0.0.1", true, 0, 0,
         LW_HTTP::kTlsNameMismatch, ""},
        {"another name", "DNS:other.example", 30, "srv", true, 0, 0, LW_HTTP::kTlsNameMismatch,
         "srv"},
        {"another address", "IP:10.0.0.2", 30, "10.0.0.1", true, 0, 0, LW_HTTP::kTlsNameMismatch,
         ""},
        {"no partial wildcard", "DNS:s*.example", 30, "srv", true, 0, 0, LW_HTTP::kTlsNameMismatch,
         "srv"},
        {"expired", "DNS:srv", -1, "srv", true, 0, 0, LW_HTTP::kTlsCertificateNotTrusted, "srv"},
        {"unknown CA", "DNS:srv", 30, "srv", false, 0, 0, LW_HTTP::kTlsCertificateNotTrusted,
         "srv"},
        {"insecure: another name", "DNS:other.example", 30, "srv", false, 1, 0, 0, "srv"},
        {"insecure: expired", "DNS:srv", -1, "srv", false, 1, 0, 0, "srv"},
        {"TLS 1.1 only", "DNS:srv", 30, "srv", true, 0, TLS1_1_VERSION,
         LW_HTTP::kTlsHandshakeFailed, "srv"},
        {"TLS 1.2 only", "DNS:srv", 30, "srv", true, 0, TLS1_2_VERSION, 0, "srv"},
        {"a final dot, dropped for SNI and the check", "DNS:srv", 30, "srv.", true, 0, 0, 0, "srv"},
        {"a final dot, another name", "DNS:other.example", 30, "srv.", true, 0, 0,
         LW_HTTP::kTlsNameMismatch, "srv"},
    };
    kytest::KyTlsCredentials stranger;
    ASSERT_TRUE(kytest::makeTlsCredentials("DNS:srv", 30, &stranger));
    const std::string strangerCa = kytest::temporaryFile(stranger.caPem);
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        kytest::KyTlsCredentials credentials;
        ASSERT_TRUE(kytest::makeTlsCredentials(c.altNames, c.validDays, &credentials));
        const std::string caFile = kytest::temporaryFile(credentials.caPem);
        KyTlsAnswer answer;
        answer.body = "checked";
        answer.version = c.serverVersion;
        auto peer = std::make_shared<KyTlsMemoryServer>(credentials, answer);
        TlsNetwork net(kytest::tlsScript(peer));
        KyTlsClient client;
        client.host = c.host;
        client.options.caFile = c.trustTheCa ? caFile.c_str() : strangerCa.c_str();
        client.options.insecure = c.insecure;
        const KyTlsRun run = kytest::runTlsClient(net.network, client);
        EXPECT_EQ(run.connectCode, c.expected);
        EXPECT_EQ(run.connected, c.expected == 0 ? 1 : 0);
        if (c.expected == 0) {
            EXPECT_EQ(run.got, "checked");
            EXPECT_EQ(run.endCode, 0);
            EXPECT_EQ(peer->server().serverName(), c.expectedSni);
        }
        EXPECT_EQ(run.openHandles, 0u);
    }
}

// A numeric host goes where the system's resolver reads it ("10.0.0.010" is
// 10.0.0.8: octal), which the network here is told; the certificate must
// name that address, not another reading of the same text.
TEST(TlsChecks, ANumericHostIsCheckedForTheAddressItConnectsTo) {
    struct Case {
        const char* host;
        const char* altNames;
        int32_t expected;
        bool sentAsSni = false; // only a name is
    };
    const Case cases[] = {
        {"10.0.0.010", "IP:10.0.0.8", 0},
        {"10.0.0.010", "IP:10.0.0.10", LW_HTTP::kTlsNameMismatch},
        {"012.0.0.010", "IP:10.0.0.8", 0},
        {"012.0.0.010", "IP:12.0.0.10", LW_HTTP::kTlsNameMismatch},
        {"0xa.0.0.0x8", "IP:10.0.0.8", 0},
        {"10.8", "IP:10.0.0.8", 0},
        {"10.8", "IP:10.8.0.0", LW_HTTP::kTlsNameMismatch},
        {"167772168", "IP:10.0.0.8", 0},
        {"0x0A000008", "IP:10.0.0.8", 0},
        // Not a number to the resolver either: a name, checked as one.
        {"10.0.0.08", "IP:10.0.0.8", LW_HTTP::kTlsNameMismatch, true},
        {"10.0.0.08", "DNS:10.0.0.08", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " with " + c.altNames);
        kytest::KyTlsCredentials credentials;
        ASSERT_TRUE(kytest::makeTlsCredentials(c.altNames, 30, &credentials));
        const std::string caFile = kytest::temporaryFile(credentials.caPem);
        KyTlsAnswer answer;
        answer.body = "checked";
        auto peer = std::make_shared<KyTlsMemoryServer>(credentials, answer);
        KyMemoryNetwork network;
        network.addHost(c.host, "10.0.0.8");
        network.addScript("10.0.0.8", 443, kytest::tlsScript(peer));
        KyTlsClient client;
        client.host = c.host;
        client.options.caFile = caFile.c_str();
        const KyTlsRun run = kytest::runTlsClient(network, client);
        EXPECT_EQ(run.connectCode, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(run.got, "checked");
        }
        EXPECT_EQ(peer->server().serverName(), c.sentAsSni ? c.host : "");
    }
}

TEST(TlsChecks, ACaFileThatCannotBeReadIsMinusSeventyFour) {
    // The empty text selects a path that does not exist; the other one makes a file that opens but
    // holds no certificate. Both must end in the same code.
    for (const std::string& text : {std::string(), std::string("not a certificate\n")}) {
        const std::string path = text.empty() ? "/nonexistent/ca.pem" : kytest::temporaryFile(text);
        TlsNetwork net(kytest::tlsScript(server(KyTlsAnswer())));
        KyTlsClient client;
        client.options.caFile = path.c_str();
        const KyTlsRun run = kytest::runTlsClient(net.network, client);
        EXPECT_EQ(run.connected, 0);
        EXPECT_EQ(run.connectCode, LW_HTTP::kTlsCaFileUnreadable) << path;
    }
}

// The CA file is read once the ClientHello is out, while the server answers;
// a file that cannot be read still names itself whatever the peer does
// next, also when the ClientHello could not be sent at all (nothing read),
// and leaves no handle open.
void expectUnreadableCaFile(TlsNetwork& net) {
    KyTlsClient client;
    client.options.caFile = "/nonexistent/ca.pem";
    // Keeps the silent peer's case short. That case would otherwise end as a time-out, so the
    // check below also shows that the CA file's code takes precedence.
    client.timeoutSeconds = 1;
    const KyTlsRun run = kytest::runTlsClient(net.network, client);
    EXPECT_EQ(run.connected, 0);
    EXPECT_EQ(run.connectCode, LW_HTTP::kTlsCaFileUnreadable);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.openHandles, 0u);
}

TEST(TlsChecks, ACaFileThatCannotBeReadIsMinusSeventyFourWhateverThePeerDoesNext) {
    const KyMemoryScript scripts[] = {
        KyMemoryScript().expect(1).close(),
        KyMemoryScript().expect(1).reset(),
        KyMemoryScript().expect(1).stall(),
        KyMemoryScript().close(),
    };
    for (const KyMemoryScript& script : scripts) {
        // The trace is the index in the array. This works only because the loop takes each script
        // by reference; the address of a copy would not lie in the array.
        SCOPED_TRACE(&script - scripts);
        TlsNetwork net(script);
        expectUnreadableCaFile(net);
    }
    SCOPED_TRACE("the ClientHello's send fails");
    TlsNetwork net(KyMemoryScript().expect(1).close());
    // Calls are counted from 1, so this fails the first send of the connection, the one that
    // carries the ClientHello.
    net.network.failCall(LW_HTTP::memory::KyMemoryCall::Send, 1);
    expectUnreadableCaFile(net);
}

TEST(TlsChecks, WithoutACaFileThePlatformStoreDoesNotKnowATestCa) {
    // The certificate matches the host and is in date, so the missing trust in its CA is what the
    // connect must report.
    TlsNetwork net(kytest::tlsScript(server(KyTlsAnswer())));
    const KyTlsRun run = kytest::runTlsClient(net.network, KyTlsClient());
    EXPECT_EQ(run.connectCode, LW_HTTP::kTlsCertificateNotTrusted);
}

// --- hostile servers and the time limits -------------------------------

struct HostileCase {
    const char* name;
    KyMemoryScript script;
    // 0 sets no time-out; the row that uses it relies on its deadline instead.
    int32_t timeoutSeconds;
    int32_t deadlineSeconds;
    int32_t expected;
    int64_t latestClock; // the handshake must have ended by this second
};

// A handshake record header (type 22, TLS 1.2, 64 bytes follow).
const std::string kRecordHeader("\x16\x03\x03\x00\x40", 5);

// A latest clock of 0 means that the failure must be noticed without any waiting. In the trickle
// row 5 + 64 = 69 bytes at one a second would take over a minute; a time-out that started afresh
// with each byte would never fire, while one for the whole handshake ends it at 6.
TEST(TlsHostile, EachFailingHandshakeEndsWithItsCodeWithinItsTime) {
    const HostileCase cases[] = {
        {"plain HTTP on the TLS port",
         KyMemoryScript().expect(5).send("HTTP/1.1 400 Bad Request\r\n\r\n").close(), 5, 0,
         LW_HTTP::kTlsHandshakeFailed, 0},
        {"a close before any answer", KyMemoryScript().expect(5).close(), 5, 0,
         LW_HTTP::kTlsHandshakeFailed, 0},
        {"a reset in the middle of a record",
         KyMemoryScript().expect(5).send(kRecordHeader + "\x02\x00").reset(), 5, 0,
         LW_HTTP::kTlsHandshakeFailed, 0},
        {"silence after the first bytes", KyMemoryScript().expect(5).send(kRecordHeader).stall(), 4,
         0, kTimedOut, 4},
        // Each byte comes well within the time-out, but the handshake as a
        // whole gets one time-out.
        {"a record trickled a byte a second",
         KyMemoryScript().expect(5).trickle(kRecordHeader + std::string(64, '\x01'), 1), 6, 0,
         kTimedOut, 6},
        {"the deadline ends a trickle", KyMemoryScript().expect(5).trickleForever("\x16", 1), 0, 3,
         kTimedOut, 3},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TlsNetwork net(c.script);
        KyTlsClient client = trustingClient();
        client.timeoutSeconds = c.timeoutSeconds;
        client.deadlineSeconds = c.deadlineSeconds;
        const KyTlsRun run = kytest::runTlsClient(net.network, client);
        EXPECT_EQ(run.connected, 0);
        EXPECT_EQ(run.connectCode, c.expected);
        EXPECT_LE(run.clock, c.latestClock);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.openHandles, 0u);
    }
}

// The time-out is far longer than the deadline, so a clock of exactly 7 shows that the deadline
// ended the wait. The bytes that came before it are still delivered.
TEST(TlsHostile, TheDeadlineEndsAReceiveAsItEndsTheHandshake) {
    KyTlsAnswer answer;
    answer.body = "part";
    answer.closeNotify = false;
    TlsNetwork net(kytest::tlsScript(server(answer), KyMemoryCut::Stall));
    KyTlsClient client = trustingClient();
    client.timeoutSeconds = 100;
    client.deadlineSeconds = 7;
    const KyTlsRun run = kytest::runTlsClient(net.network, client);
    ASSERT_EQ(run.connected, 1) << run.connectCode;
    EXPECT_EQ(run.got, "part");
    EXPECT_EQ(run.endCode, kTimedOut);
    EXPECT_EQ(run.clock, 7);
}

// --- the fault matrix --------------------------------------------------

struct FaultExchange {
    const char* name;
    int version;
    // The 65 bytes of kFaultBody make two records, one of 40 and one of 25, so a cut can also fall
    // between two records of the answer.
    size_t recordBytes;
    int32_t timeoutSeconds;
    int32_t networkPiece; // bytes per platform receive, 0: no limit
};

// The first two also go through the cut matrix; without a time limit a
// silent peer would be a wait for ever, which the network reports as such.
const FaultExchange kFaultExchanges[] = {
    {"TLS 1.3", TLS1_3_VERSION, 40, 2, 0},
    {"TLS 1.2", TLS1_2_VERSION, 40, 2, 0},
    {"TLS 1.3 in pieces of 50 bytes, no time-out", TLS1_3_VERSION, 40, 0, 50},
};
// The exchanges counted here need a time-out, because the stall cases expect one. They must also
// differ in version, the only thing by which cutCaseName() tells exchanges apart.
constexpr size_t kCutExchanges = 2;

// The header block is 39 bytes, so the first record of 40 ends after the letter a. A cut behind it
// leaves a complete header and a body that has only begun, which must not pass for a whole answer.
const char* const kFaultBody = "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n"
                               "abcdefghijklmnopqrstuvwxyz";

// One complete exchange on a fresh network and server. prepare gets the network once the script is
// in place and before the client starts, and there sets the one fault of the run. Clean and faulty
// runs share all the rest, so offsets and call counts measured in a clean run hold for the others.
template <typename Prepare> KyTlsRun faultRun(const FaultExchange& exchange, Prepare prepare) {
    KyTlsAnswer answer;
    answer.body = kFaultBody;
    answer.version = exchange.version;
    answer.recordBytes = exchange.recordBytes;
    // Tickets would make the length of the exchange vary by a few bytes.
    answer.sessionTickets = false;
    TlsNetwork net(kytest::tlsScript(server(answer)));
    net.network.setRecvPieceLimit(exchange.networkPiece);
    prepare(net.network);
    KyTlsClient client = trustingClient();
    client.timeoutSeconds = exchange.timeoutSeconds;
    client.style = KyReadStyle::RecvAvailable;
    return kytest::runTlsClient(net.network, client);
}

// GoogleTest finds this overload through the namespace of BodyCase and prints it in place of the
// raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.size << " bytes";
}

// Keeps the first 12 faults, enough to see a pattern without flooding the output. The list is then
// not a count of failures, but it is non-empty as soon as there is one, and that is what the tests
// check.
void noteFault(std::vector<std::string>& faults, const std::string& fault) {
    if (faults.size() < 12) {
        faults.push_back(fault);
    }
}

// Nothing received counts as a prefix. A string longer than the body does not: compare() stops at
// the body's end and the lengths differ, so bytes delivered twice are caught.
bool isPrefixOfBody(const std::string& got) {
    return std::string(kFaultBody).compare(0, got.size(), got) == 0;
}

// One run and 49 repeats for each exchange. A handshake contains random values, and a length that
// depended on them might differ only now and then, so a single comparison would not be enough.
TEST(TlsFaultMatrix, CleanRunsAreWholeAndAlwaysTheSameLength) {
    constexpr int kRuns = 50;
    for (const FaultExchange& exchange : kFaultExchanges) {
        const KyTlsRun first = faultRun(exchange, [](KyMemoryNetwork&) {});
        EXPECT_EQ(first.got, kFaultBody) << exchange.name;
        EXPECT_EQ(first.endCode, 0) << exchange.name;
        // The matrix below relies on it: every byte offset means the same
        // place of the exchange in every run.
        for (int i = 1; i < kRuns; ++i) {
            const KyTlsRun again = faultRun(exchange, [](KyMemoryNetwork&) {});
            ASSERT_EQ(again.delivered, first.delivered) << exchange.name;
            ASSERT_EQ(again.handshakeBytes, first.handshakeBytes) << exchange.name;
        }
    }
}

// One exchange and one kind of cut per case, so that the cases run in parallel.
struct CutCase {
    const FaultExchange* exchange;
    KyMemoryCut how;
};

std::string cutCaseName(const testing::TestParamInfo<CutCase>& info) {
    // Indexed by the value of KyMemoryCut, so the order must match its enumerators. A name reads,
    // for example, Tls13Stall.
    const char* kinds[] = {"Close", "Reset", "Stall"};
    return std::string(info.param.exchange->version == TLS1_3_VERSION ? "Tls13" : "Tls12") +
           kinds[static_cast<int>(info.param.how)];
}

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.exchange->name << ", cut " << static_cast<int>(c.how);
}

class TlsCutMatrix : public testing::TestWithParam<CutCase> {};

// A clean run measures the exchange, then one run for each byte offset cuts the peer's output
// there. Faults are gathered and not asserted one by one, so a failure shows several offsets at
// once.
TEST_P(TlsCutMatrix, CutAfterEveryByteEndsWithTheCodeOfItsPhase) {
    const FaultExchange& exchange = *GetParam().exchange;
    const KyMemoryCut how = GetParam().how;
    const KyTlsRun clean = faultRun(exchange, [](KyMemoryNetwork&) {});
    ASSERT_EQ(clean.got, kFaultBody);
    const uint64_t total = clean.delivered;
    const uint64_t handshake = clean.handshakeBytes;
    ASSERT_GT(handshake, 0u);
    std::vector<std::string> faults;
    // Offset 0 cuts before the peer's first byte. The total itself is left out, since a cut after
    // the last byte would take nothing away.
    for (uint64_t offset = 0; offset < total; ++offset) {
        const KyTlsRun run = faultRun(
            exchange, [&](KyMemoryNetwork& network) { network.cutOutputAfter(offset, how); });
        // Were the handshake 1000 bytes long, a cut after 999 would have to fail the connect,
        // while a cut after 1000 would let it succeed and fail the read. Each phase has its own
        // code for a lost connection.
        const bool inHandshake = offset < handshake;
        const int32_t expected =
            how == KyMemoryCut::Stall
                ? kTimedOut
                : (inHandshake ? LW_HTTP::kTlsHandshakeFailed : LW_HTTP::kTlsClosedWithoutNotify);
        // The phase also decides where to look: a failed connect leaves its code in connectCode, a
        // broken read in endCode. A cut just before the close_notify must fail as well, although
        // the whole body has arrived.
        const int32_t code = inHandshake ? run.connectCode : run.endCode;
        const bool sound = run.connected == (inHandshake ? 0 : 1) && code == expected &&
                           isPrefixOfBody(run.got) && !run.hung && run.openHandles == 0 &&
                           run.startupBalance == 0;
        if (!sound) {
            noteFault(faults, "cut after " + std::to_string(offset) + " of " +
                                  std::to_string(total) + ": connect " +
                                  std::to_string(run.connectCode) + ", end " +
                                  std::to_string(run.endCode) + ", " +
                                  std::to_string(run.got.size()) + " bytes");
        }
    }
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    std::printf("TLS fault matrix: %llu cut cases, %llu in the handshake\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(handshake));
}

// Two exchanges with three kinds of cut give six cases. They hold pointers into kFaultExchanges,
// which lives as long as the program.
std::vector<CutCase> cutCases() {
    std::vector<CutCase> cases;
    for (size_t i = 0; i < kCutExchanges; ++i) {
        for (KyMemoryCut how : {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall}) {
            cases.push_back({&kFaultExchanges[i], how});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryByte, TlsCutMatrix, testing::ValuesIn(cutCases()), cutCaseName);

// For every kind of platform call, a clean run tells how often it is made, and each of those calls
// then fails once in a run of its own. Either the answer is whole or the run reports a failure;
// the test does not ask for one particular code.
TEST(TlsFaultMatrix, FailingEveryPlatformCallInTurnIsNeverACutSuccess) {
    const KyMemoryCall kinds[] = {KyMemoryCall::Open, KyMemoryCall::Connect, KyMemoryCall::Send,
                                  KyMemoryCall::Recv, KyMemoryCall::Wait,    KyMemoryCall::Resolve,
                                  KyMemoryCall::Bind};
    uint64_t cases = 0;
    std::vector<std::string> faults;
    for (const FaultExchange& exchange : kFaultExchanges) {
        const KyTlsRun clean = faultRun(exchange, [](KyMemoryNetwork&) {});
        ASSERT_EQ(clean.got, kFaultBody);
        for (KyMemoryCall kind : kinds) {
            // nth counts from 1 as failCall does, up to and including the clean run's count. A
            // kind that the exchange does not use has the count 0 and adds no case.
            for (uint64_t nth = 1; nth <= clean.calls[static_cast<int>(kind)]; ++nth) {
                ++cases;
                const KyTlsRun run = faultRun(
                    exchange, [&](KyMemoryNetwork& network) { network.failCall(kind, nth); });
                // Only the close_notify of the close may fail unnoticed.
                const bool whole = run.endCode == 0 && run.got == kFaultBody;
                // Without a connection the connect must have left a code; with one, the read must
                // have ended in a negative code. An endCode still at its initial 1, when no read
                // ended, is neither whole nor failed and so counts as a fault.
                const bool failed = run.connected == 0 ? run.connectCode != 0 : run.endCode < 0;
                if (!(whole || failed) || !isPrefixOfBody(run.got) || run.hung ||
                    run.openHandles != 0) {
                    noteFault(faults, std::string(exchange.name) + ", call kind " +
                                          std::to_string(static_cast<int>(kind)) + " #" +
                                          std::to_string(nth) + ": connect " +
                                          std::to_string(run.connectCode) + ", end " +
                                          std::to_string(run.endCode));
                }
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    std::printf("TLS fault matrix: %llu failed-call cases\n",
                static_cast<unsigned long long>(cases));
}

} // namespace
