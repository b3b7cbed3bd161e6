// Bad input from the caller: the public entry points with null pointers,
// negative sizes, empty texts and oversized ones (a URL of 10,000 bytes, a
// user name of 100,000) return their documented failure and touch nothing
// they were not given, also under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auth/KyBasicAuthenticator.h"
#include "auth/KyDigestAuthenticator.h"
#include "auth/KyNTLMAuthenticator.h"
#include "crypto/KyBase64.h"
#include "foundation/KySimpleOStream.h"
#include "foundation/KySimpleString.h"
#include "http/KyChunkedInputSocketStream.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpResponseHeader.h"
#include "http/KyInputSocketStream.h"
#include "http/KyURL.h"
#include "http/KyURLConnection.h"
#include "http/KyURLEscape.h"
#include "net/KySocket.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTestStrings.h"

using namespace LW_HTTP;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

namespace {

constexpr int32_t kTimeoutSeconds = 5;
constexpr size_t kLongURLBytes = 10000;
constexpr size_t kLongUserBytes = 100000;
constexpr char kCanary = '#';

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

TEST(BadInput, FetchWithoutAConfigurationHasNoConnection) {
    KyDownloader downloader(nullptr);
    char destination[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(downloader.fetch(KySimpleString("http://127.0.0.1:9/a"), destination, 4, 1), 3);
    EXPECT_EQ(std::string(destination, 4), "####");
}

TEST(BadInput, FetchOfURLsThatDoNotParse) {
    const std::string nul("http://127.0.0.1:9/a\0b.txt", 26);
    const std::string longEscaped = "http://127.0.0.1:9/" + std::string(kLongURLBytes, ' ');
    const std::vector<std::string> texts = {"",  " \t\r\n",   "http://127.0.0.1:9/",          "srv",
                                            nul, longEscaped, std::string(kLongURLBytes, '/')};
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    for (const std::string& text : texts) {
        char destination[4] = {kCanary, kCanary, kCanary, kCanary};
        EXPECT_EQ(downloader.fetch(kytest::simpleBytes(text), destination, 4, 1), 2)
            << text.substr(0, 40);
        EXPECT_EQ(std::string(destination, 4), "####");
    }
    EXPECT_EQ(downloader.fetch(KySimpleString("https://127.0.0.1:9/a"), nullptr, 0, 1), 3);
}

TEST(BadInput, FetchIntoNoDestinationOrANegativeSizeReadsTheBodyAndCopiesNothing) {
    for (int32_t size : {0, -1, INT32_MIN}) {
        KyScriptedPeer peer(
            {KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
        ASSERT_TRUE(peer.isListening());
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        char destination[4] = {kCanary, kCanary, kCanary, kCanary};
        KyFetchInfo info;
        EXPECT_EQ(downloader.fetch(KySimpleString(urlOf(peer, "/a").c_str()), destination, size,
                                   kTimeoutSeconds, &info),
                  0);
        EXPECT_EQ(info.bytesCopied, 0);
        EXPECT_EQ(info.bodyLength, 5);
        EXPECT_EQ(std::string(destination, 4), "####");
    }
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    EXPECT_EQ(
        downloader.fetch(KySimpleString(urlOf(peer, "/a").c_str()), nullptr, 100, kTimeoutSeconds),
        0);
}

TEST(BadInput, UnescapedURLOfTenThousandBytesGoesOutWhole) {
    const std::string path = "/" + std::string(kLongURLBytes, 'a');
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    ASSERT_TRUE(peer.isListening());
    KyDownloaderConfig config;
    config.setEscapeURLFlag(0);
    KyDownloader downloader(&config);
    char destination[2];
    EXPECT_EQ(downloader.fetch(KySimpleString(urlOf(peer, path).c_str()), destination, 2,
                               kTimeoutSeconds),
              0);
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.received(0).find("GET " + path + " HTTP/1.1\r\n"), 0u);
}

TEST(BadInput, UserNameOfAHundredThousandBytes) {
    const std::string user(kLongUserBytes, 'u');
    // Basic carries it whole; the server refuses, and the fetch ends with 401.
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\""
                                  "\r\nContent-Length: 0\r\n\r\n";
    KyScriptedPeer peer({KyPeerScript::answer(challenge), KyPeerScript::answer(challenge)});
    ASSERT_TRUE(peer.isListening());
    KyDownloaderConfig config;
    config.setWwwUserName(KySimpleString(user.c_str()));
    config.setWwwPassword("pw");
    KyDownloader downloader(&config);
    char destination[2];
    EXPECT_EQ(downloader.fetch(KySimpleString(urlOf(peer, "/a").c_str()), destination, 2,
                               kTimeoutSeconds),
              401);
    ASSERT_TRUE(peer.finish());
    EXPECT_GT(peer.received(1).size(), kLongUserBytes);

    // NTLM cannot put it in a 16-bit length field: no message rather than a broken one.
    KyNTLMAuthenticator ntlm;
    KySimpleString out("x");
    EXPECT_TRUE(ntlm.createNegotiateMessage(KySimpleString(user.c_str()), "", out).isEmpty());
    out = "x";
    EXPECT_TRUE(ntlm.createAuthenticateMessage("", "", KySimpleString(user.c_str()), "pw",
                                               "TlRMTVNTUAACAAAA", out)
                    .isEmpty());
    // Digest answers with it.
    KyDigestAuthenticator digest;
    KySimpleString answer;
    EXPECT_GT(digest.authenticate("Digest realm=\"r\", nonce=\"n\"", user.c_str(), "pw", "GET", "/",
                                  answer),
              static_cast<int32_t>(kLongUserBytes));
}

TEST(BadInput, SocksUserNameTooLongForItsLengthByteIsNeverSent) {
    const std::string user(kLongUserBytes, 'u');
    KyScriptedPeer proxy({KyPeerScript().expect(9).send(std::string("\0\x5b\0\0\0\0\0\0", 8)),
                          KyPeerScript().expect(3).send(std::string("\x05\x02", 2)).drain()});
    ASSERT_TRUE(proxy.isListening());
    KySocket* socket = newSocket("127.0.0.1", proxy.port(), user.c_str(), "pw");
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    socket->setTimeout(kTimeoutSeconds);
    EXPECT_EQ(socket->connect("127.0.0.1", 9), 0);
    EXPECT_EQ(socket->getLastError(), -63);
    socket->release();
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(proxy.received(1).size(), 3u); // the greeting alone
}

TEST(BadInput, SocketCallsWithNullAndNegativeArguments) {
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(socket, nullptr);
    char buffer[4] = {kCanary, kCanary, kCanary, kCanary};
    // Nothing is open: the calls fail with their codes and write nothing.
    EXPECT_EQ(socket->recv(buffer, 4, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -11);
    EXPECT_EQ(socket->send(buffer, 4, 1, 0), 0);
    EXPECT_EQ(socket->getLastError(), -10);
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    EXPECT_EQ(socket->connect(nullptr, 80), 0);
    EXPECT_EQ(socket->getLastError(), -5);
    EXPECT_EQ(socket->connect(std::string(kLongURLBytes, 'h').c_str(), 80), 0);
    EXPECT_EQ(socket->getLastError(), -5);
    socket->setTimeout(1);
    EXPECT_EQ(socket->recv(buffer, -4, 1, 0), 0);
    EXPECT_EQ(socket->send(buffer, -4, 1, 0), 0);
    EXPECT_EQ(socket->timedSend(buffer, 0, 0), 0);
    EXPECT_EQ(socket->setOption(7, nullptr, 0), 0);
    EXPECT_EQ(std::string(buffer, 4), "####");
    socket->release();
    KySocket* empty = newSocket("", 1080, nullptr, nullptr); // an empty proxy host: plain
    ASSERT_NE(empty, nullptr);
    empty->release();
}

TEST(BadInput, ConnectionFactoryRefusesWhatItCannotServe) {
    KyDownloaderConfig config;
    EXPECT_EQ(openURLConnection(nullptr, &config), nullptr);
    KyURL* url = createURL(KySimpleString("http://127.0.0.1:9/a"), 1);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(openURLConnection(url, nullptr), nullptr);
    KyURL invalid;
    EXPECT_EQ(openURLConnection(&invalid, &config), nullptr);
    delete url;
    EXPECT_EQ(createURL(KySimpleString(), 1), nullptr);
    EXPECT_EQ(createURL(KySimpleString(std::string(kLongURLBytes, 'a').c_str()), 0), nullptr);
}

TEST(BadInput, EscapingWithNullOutputsAndSizesBelowOne) {
    char output[8];
    std::memset(output, kCanary, sizeof output);
    EXPECT_EQ(escapeURL(nullptr, output, 8, kURLClassColon), 0);
    EXPECT_EQ(escapeURL("a", nullptr, 8, kURLClassColon), 0);
    EXPECT_EQ(escapeURL("a", output, -1, kURLClassColon), 0);
    EXPECT_EQ(escapeURL("a", output, 0, kURLClassColon), 0);
    for (int32_t size : {0, -1, INT32_MIN}) {
        EXPECT_EQ(escapeReserved("a b", output, size), -1);
        EXPECT_EQ(unescapeURL("%41", output, size), -1);
    }
    EXPECT_EQ(escapeReserved("a", nullptr, 8), -1);
    EXPECT_EQ(unescapeURL("a", nullptr, 8), -1);
    EXPECT_EQ(std::string(output, 8), "########");
    EXPECT_EQ(escapeReserved(nullptr, output, 8), 0);
    EXPECT_EQ(unescapeURL(nullptr, output, 8), 0);
    EXPECT_EQ(hexDigit(0xAB, 2), 0);
    EXPECT_EQ(hexDigit(0xAB, -1), 0);
    const std::string longText(kLongURLBytes, ' ');
    std::vector<char> big(4096);
    EXPECT_EQ(escapeURL(longText.c_str(), big.data(), 4096, kURLClassColon), 0);
    EXPECT_EQ(escapeReserved(longText.c_str(), big.data(), 4096), -1);
}

TEST(BadInput, Base64WithNegativeLengthsAndNoBytes) {
    char text[4] = {kCanary, kCanary, kCanary, kCanary};
    uint8_t data[4] = {1, 2, 3, 4};
    base64Encode(data, text, -1);
    base64Encode(data, text, 0);
    EXPECT_EQ(std::string(text, 4), "####");
    EXPECT_EQ(base64Decode("TWE=", data, -4), 0);
    EXPECT_EQ(base64Decode("TWE=", data, 0), 0);
    EXPECT_EQ(base64EncodedLength(-5), 0);
    EXPECT_TRUE(base64EncodeBytes(nullptr, 0).isEmpty());
}

TEST(BadInput, AuthenticatorsWithAbsentInputs) {
    KyBasicAuthenticator basic;
    KySimpleString out;
    // Absent user and password read as empty: the text of ":".
    EXPECT_EQ(basic.authenticate(nullptr, nullptr, nullptr, nullptr, nullptr, out), 4);
    EXPECT_EQ(out, "Og==");
    KyDigestAuthenticator digest;
    KySimpleString untouched("keep");
    EXPECT_EQ(digest.authenticate(nullptr, "u", "p", "GET", "/", untouched), 0);
    EXPECT_EQ(
        digest.authenticate("Digest realm=\"r\", nonce=\"n\"", "u", "p", nullptr, "/", untouched),
        0);
    EXPECT_EQ(digest.authenticate("", "u", "p", "GET", "/", untouched), 0);
    EXPECT_EQ(digest.authenticate("Dig", "u", "p", "GET", "/", untouched), 0);
    EXPECT_EQ(untouched, "keep");
    KyNTLMAuthenticator ntlm;
    EXPECT_EQ(ntlm.authenticate(nullptr, nullptr, nullptr, nullptr, nullptr, untouched), 0);
    KySimpleString message;
    EXPECT_FALSE(ntlm.createAuthenticateMessage("", "", "", "", "", message).isEmpty());
}

TEST(BadInput, StreamsWithoutASocketOrWithBadArguments) {
    for (int32_t length : {0, -1}) {
        KyInputSocketStream plain(nullptr, length, 4096);
        KyChunkedInputSocketStream chunked(nullptr, length, 4096);
        for (KyInputStream* stream :
             {static_cast<KyInputStream*>(&plain), static_cast<KyInputStream*>(&chunked)}) {
            EXPECT_TRUE(stream->bad() && stream->fail() && stream->eof());
            char piece[4] = {kCanary, kCanary, kCanary, kCanary};
            stream->read(piece, 4);
            EXPECT_EQ(stream->gcount(), 0);
            EXPECT_EQ(stream->get(), -1);
            stream->getline(piece, 4, '\n');
            EXPECT_EQ(std::string(piece, 4), "####");
        }
    }
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    {
        KyInputSocketStream stream(socket, 0, -5);
        EXPECT_TRUE(stream.bad());
        KyInputSocketStream negative(socket, -1, 4096);
        EXPECT_TRUE(negative.bad());
        KyInputSocketStream usable(socket, 10, 4096);
        usable.read(nullptr, 4);
        EXPECT_TRUE(usable.bad());
        EXPECT_FALSE(usable.fail());
        KyInputSocketStream reads(socket, 10, 4096);
        char piece[4];
        reads.read(piece, -1);
        reads.getline(nullptr, 4, '\n');
        reads.getline(piece, 0, '\n');
        reads.ignore(-1, '\n');
        EXPECT_TRUE(reads.bad());
    }
    EXPECT_EQ(socket->release(), 0);
}

TEST(BadInput, ResponseHeaderLookupsOutOfRange) {
    KyHttpResponseHeader header{KySimpleString("HTTP/1.1 401 x\r\nA: b\r\n\r\n")};
    EXPECT_TRUE(header.getHeader(nullptr).isEmpty());
    EXPECT_TRUE(header.getHeader("").isEmpty());
    for (int32_t scheme : {-1, 0, 4, INT32_MAX, INT32_MIN}) {
        EXPECT_TRUE(header.getWwwAuthenticate(scheme).isEmpty());
        EXPECT_TRUE(header.getProxyAuthenticate(scheme).isEmpty());
    }
    EXPECT_TRUE(header.getFieldName(UINT64_MAX).isEmpty());
    EXPECT_TRUE(header.getFieldValue(1).isEmpty());
    header.parse(kytest::simpleBytes(std::string(kLongUserBytes, '\0')));
    EXPECT_EQ(header.isValid(), 0);
}

TEST(BadInput, ConfigurationSettersWithNullAndOversizedTexts) {
    KyDownloaderConfig config;
    EXPECT_EQ(config.setAuxiliaryText(nullptr), 0);
    config.setUserAgent(nullptr);
    config.setUserAgent("");
    EXPECT_STREQ(config.getUserAgent(), "Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)");
    config.setCacheFolder(nullptr);
    EXPECT_STREQ(config.getCacheFolder(), "qvcache/");
    const std::string huge(kLongUserBytes, 'x');
    config.setUserAgent(huge.c_str());
    EXPECT_EQ(std::strlen(config.getUserAgent()), kLongUserBytes);
    config.setWwwUserName(KySimpleString(nullptr));
    EXPECT_TRUE(config.getWwwUserName().isEmpty());
    config.setProxyPort(-1);
    config.setFetchDeadlineSeconds(-5);
    EXPECT_EQ(config.getFetchDeadlineSeconds(), -5); // stored; 0 or less means none
    // A dump to a stream without a file writes nothing and says so.
    KySimpleOStream nowhere;
    config.dump(nowhere);
    EXPECT_NE(nowhere.bad(), 0);
}

} // namespace
