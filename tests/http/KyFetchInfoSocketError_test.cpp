// KyFetchInfo::socketError: the socket's own code behind a failed fetch,
// which tells apart what one result (22, 7) covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

// The outcome of one fetch. The -1 matches no result the tests expect, so a value that was never
// filled in fails the checks.
struct Fetched {
    int32_t result = -1;
    KyFetchInfo info;
};

class Discard : public LW_HTTP::KyBodySink {
public:
    // Drops the bytes, because the tests judge a fetch only by its result and socket code.
    int32_t write(const char*, int32_t) override { return 1; }
};

// A streaming fetch of url (the form kyfetch uses), through the SOCKS proxy
// at socksPort when it is not 0; info starts with a stale code, which the
// fetch must replace.
Fetched fetch(const std::string& url, int socksPort = 0) {
    KyDownloaderConfig config;
    if (socksPort != 0) {
        config.setUseProxy(1);
        config.setProxyType(1);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(socksPort);
    }
    // A new downloader for each call, so no case inherits connection state from the one before. It
    // is given the config by pointer, so config is declared first and outlives it.
    KyDownloader downloader(&config);
    Discard sink;
    Fetched fetched;
    // Differs from every code expected below, 0 included, so a fetch that leaves the field
    // untouched fails even where no socket error is expected.
    fetched.info.socketError = -99;
    fetched.result = downloader.fetch(url.c_str(), sink, 10, &fetched.info);
    return fetched;
}

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

} // namespace

TEST(KyFetchInfoSocketError, TellsApartWhatResult22Covers) {
    KyScriptedPeer closed;
    // The URL is built while the peer still holds its port. Once it is stopped nothing listens
    // there, and the connect is refused.
    const std::string refusedUrl = urlOf(closed, "/a");
    closed.stop();
    // SOCKS 4 refused, then SOCKS 5 whose CONNECT the proxy answers
    // "connection refused" (reply 5).
    KyScriptedPeer socks({KyPeerScript().expect(9).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})),
                          KyPeerScript()
                              .expect(3)
                              .send(peerBytes({5, 0}))
                              .expect(10)
                              .send(peerBytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))});
    struct Case {
        const char* name;
        Fetched fetched;
        int32_t socketError;
    };
    // The fetches run here, in order, before the loop checks them. The .invalid domain is reserved
    // and never resolves. In the SOCKS case the target address only travels inside the request to
    // the scripted proxy, so nothing has to listen on port 9.
    const Case cases[] = {
        {"refused", fetch(refusedUrl), -7},
        {"not resolved", fetch("http://no-such-host.invalid/a"), -5},
        {"SOCKS reply", fetch("http://127.0.0.1:9/a", socks.port()), -58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(22, c.fetched.result);
        EXPECT_EQ(c.socketError, c.fetched.info.socketError);
    }
}

TEST(KyFetchInfoSocketError, TellsAResetBodyFromOneCutShort) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n";
    // Both peers promise 9000 bytes and send 3000, leaving 6000 missing. The pause gives the
    // client time to read what was sent, since a reset can discard data still waiting to be
    // received.
    KyScriptedPeer reset({KyPeerScript()
                              .expectHeaderBlock()
                              .send(head + std::string(3000, 'r'))
                              .pause(200)
                              .reset()});
    KyScriptedPeer closed(
        {KyPeerScript().expectHeaderBlock().send(head + std::string(3000, 'c')).close()});
    const Fetched wasReset = fetch(urlOf(reset, "/r"));
    EXPECT_EQ(7, wasReset.result);
    EXPECT_EQ(-14, wasReset.info.socketError);
    // An orderly close is no error at the socket, so the code is 0 while the result is the same 7
    // as for the reset.
    const Fetched wasClosed = fetch(urlOf(closed, "/c"));
    EXPECT_EQ(7, wasClosed.result);
    EXPECT_EQ(0, wasClosed.info.socketError);
}

TEST(KyFetchInfoSocketError, IsZeroAfterAFetchThatGotAnAnswer) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                         KyPeerScript::answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n")});
    const Fetched ok = fetch(urlOf(peer, "/a"));
    EXPECT_EQ(0, ok.result);
    EXPECT_EQ(0, ok.info.socketError);
    // An HTTP error status becomes the result itself, yet the socket did its work, so its code
    // stays 0.
    const Fetched missing = fetch(urlOf(peer, "/b"));
    EXPECT_EQ(404, missing.result);
    EXPECT_EQ(0, missing.info.socketError);
}
