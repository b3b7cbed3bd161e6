// Texts of the caller that a request carries must not bring CR, LF or a
// zero byte onto the wire: such a fetch fails with 15 before any connection.
#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyURL.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTestStrings.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kNul(1, '\0');

struct Setting {
    const char* name;
    void (*change)(KyDownloaderConfig& config, uint16_t peerPort);
    int32_t result; // 15: nothing may reach the peer; 0: one request does
};

void viaHttpProxy(KyDownloaderConfig& config, uint16_t port) {
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(port);
}

const Setting kSettings[] = {
    {"User-Agent with CR LF and a header after it",
     [](KyDownloaderConfig& c, uint16_t) { c.setUserAgent("agent\r\nX-Injected: 1"); }, 15},
    {"User-Agent with CR alone", [](KyDownloaderConfig& c, uint16_t) { c.setUserAgent("a\rb"); },
     15},
    {"User-Agent with LF alone", [](KyDownloaderConfig& c, uint16_t) { c.setUserAgent("a\nb"); },
     15},
    {"server user name with CR LF",
     [](KyDownloaderConfig& c, uint16_t) { c.setWwwUserName("alice\r\nX-Injected: 1"); }, 15},
    {"server user name with LF", [](KyDownloaderConfig& c, uint16_t) { c.setWwwUserName("a\nb"); },
     15},
    // The zero byte would cut the name short in every answer.
    {"server user name with a zero byte",
     [](KyDownloaderConfig& c, uint16_t) {
         c.setWwwUserName(kytest::simpleBytes("alice" + kNul + "evil"));
     },
     15},
    {"proxy user name with CR LF, through the HTTP proxy",
     [](KyDownloaderConfig& c, uint16_t port) {
         viaHttpProxy(c, port);
         c.setProxyUserName("pat\r\nX-Injected: 1");
     },
     15},
    {"proxy user name with a zero byte, through the HTTP proxy",
     [](KyDownloaderConfig& c, uint16_t port) {
         viaHttpProxy(c, port);
         c.setProxyUserName(kytest::simpleBytes("pat" + kNul));
     },
     15},
    // Without an HTTP proxy the proxy's user name goes into no request.
    {"proxy user name with CR LF, direct",
     [](KyDownloaderConfig& c, uint16_t) { c.setProxyUserName("pat\r\nX-Injected: 1"); }, 0},
    // Passwords are only hashed or encoded, never written as text.
    {"password with CR LF", [](KyDownloaderConfig& c, uint16_t) { c.setWwwPassword("se\r\ncret"); },
     0},
    {"User-Agent with a tab and bytes from 128 up",
     [](KyDownloaderConfig& c, uint16_t) { c.setUserAgent("agent\t\xC3\xA9"); }, 0},
    {"header line with CR LF and a header after it",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine("X-A: 1\r\nX-Injected: 1"); }, 15},
    {"header line with LF alone",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine("X-A: 1\nX-Injected: 1"); }, 15},
    {"header line with a zero byte",
     [](KyDownloaderConfig& c, uint16_t) {
         c.addHeaderLine(kytest::simpleBytes("X-A: 1" + kNul + "X-Injected: 1"));
     },
     15},
    // Each line must read as one header line of its own name.
    {"header line without a colon",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine("X-Injected"); }, 15},
    {"header line with a blank before the colon",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine("X-Injected : 1"); }, 15},
    {"header line starting with a blank, as a folded line would",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine(" X-Injected: 1"); }, 15},
    {"header line without a name",
     [](KyDownloaderConfig& c, uint16_t) { c.addHeaderLine(": X-Injected"); }, 15},
    {"a good header line after a bad one",
     [](KyDownloaderConfig& c, uint16_t) {
         c.addHeaderLine("X-Fine: 1");
         c.addHeaderLine("X-Injected");
     },
     15},
    {"header line with a value and one without",
     [](KyDownloaderConfig& c, uint16_t) {
         c.addHeaderLine("X-Fine: tab\tand \xC3\xA9");
         c.addHeaderLine("Accept:");
     },
     0},
};

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// Regression: a User-Agent or user name holding CR LF went out as it was, so
// a caller's text could end its line and add header lines of its own.
TEST(KyUnsafeRequestText, CallerTextWithCrLfOrZeroFailsWith15BeforeAnyConnection) {
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        KyScriptedPeer peer({KyPeerScript::answer(kOk)});
        ASSERT_TRUE(peer.isListening());
        KyDownloaderConfig config;
        s.change(config, peer.port());
        KyDownloader downloader(&config);
        char body[2] = {};
        EXPECT_EQ(s.result, downloader.fetch(urlOf(peer, "/a.txt").c_str(), body, 2, 10));
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(s.result == 0 ? 1u : 0u, peer.acceptedCount());
        EXPECT_EQ(std::string::npos, peer.received(0).find("X-Injected"));
    }
}

// A caller that drives the connection itself meets the same check in connect.
TEST(KyUnsafeRequestText, ConnectionUsedDirectlyRefusesTheSameTexts) {
    for (const Setting& s : kSettings) {
        if (s.result == 0) {
            continue;
        }
        SCOPED_TRACE(s.name);
        KyScriptedPeer peer({KyPeerScript::answer(kOk)});
        KyDownloaderConfig config;
        s.change(config, peer.port());
        std::unique_ptr<KyURL> url(createURL(urlOf(peer, "/a.txt").c_str(), 1));
        ASSERT_NE(nullptr, url);
        std::unique_ptr<KyURLConnection> connection(openURLConnection(url.get(), &config));
        ASSERT_NE(nullptr, connection);
        EXPECT_EQ(0, connection->connect());
        EXPECT_EQ(kFetchUnsafeRequestText, connection->getResultCode());
        EXPECT_EQ(nullptr, connection->getInputStream());
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(0u, peer.acceptedCount());
    }
}

// The URL needs no check of its own: without escaping the parser refuses
// every byte that is no URL character (CR, LF and 0 among them), and with
// escaping they go out percent-escaped.
TEST(KyUnsafeRequestText, UrlCannotCarryALineBreakOntoTheWire) {
    const std::string paths[] = {"/a\r\nX-Injected: 1", "/a\rb", "/a\nb", "/a" + kNul + "b"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(testing::PrintToString(path));
        KyScriptedPeer peer({KyPeerScript::answer(kOk)});
        KyDownloaderConfig config;
        config.setEscapeURLFlag(0);
        KyDownloader downloader(&config);
        char body[2] = {};
        const std::string url = urlOf(peer, path);
        EXPECT_EQ(kFetchBadURL, downloader.fetch(kytest::simpleBytes(url), body, 2, 10));
        const std::string host = "http://127.0.0.1" + path + ":" + std::to_string(peer.port());
        EXPECT_EQ(kFetchBadURL, downloader.fetch(kytest::simpleBytes(host + "/a"), body, 2, 10));
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(0u, peer.acceptedCount());
    }
    KyScriptedPeer peer({KyPeerScript::answer(kOk)});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    char body[2] = {};
    EXPECT_EQ(0, downloader.fetch(urlOf(peer, "/a\r\nX-Injected: 1").c_str(), body, 2, 10));
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(0u, peer.received(0).find("GET /a%0D%0AX-Injected:%201 HTTP/1.1\r\n"))
        << peer.received(0);
}

} // namespace
} // namespace LW_HTTP
