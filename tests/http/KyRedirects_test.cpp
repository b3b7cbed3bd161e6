// Redirects, followed only when the configuration asks: which answers are
// followed, how a Location resolves, where it may lead, how many hops, and
// that the server's credentials never leave the first origin.
#include "http/KyDownloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/KyDownloaderConfig.h"
#include "http/KyTraceSink.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTestStrings.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::peerBytes;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

constexpr char kUntouched = '\xEE';

std::string okAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A redirect with a body of its own, which must never reach the caller.
std::string redirectTo(const std::string& location, int status = 302) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 10\r\n\r\nmoved-body";
}

const std::string kBasicChallenge = "HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                    "Content-Length: 0\r\n\r\n";
// bob:secret
const std::string kBobsCredentials = "\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n";

std::string address(const KyScriptedPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.port());
}

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://" + address(peer) + path;
}

// text with its "{peer}", if any, replaced by the peer's address.
std::string withAddressOf(const KyScriptedPeer& peer, std::string text) {
    const std::string mark = "{peer}";
    const size_t at = text.find(mark);
    if (at != std::string::npos) {
        text.replace(at, mark.size(), address(peer));
    }
    return text;
}

// The request line of what connection index of peer received.
std::string requestLine(const KyScriptedPeer& peer, size_t index) {
    const std::string request = peer.received(index);
    return request.substr(0, request.find("\r\n"));
}

struct Fetched {
    int32_t result = -1;
    std::string body;
    KyFetchInfo info;
};

Fetched fetch(KyDownloaderConfig& config, const std::string& url) {
    Fetched fetched;
    std::vector<char> destination(64, kUntouched);
    KyDownloader downloader(&config);
    fetched.result = downloader.fetch(kytest::simpleBytes(url), destination.data(),
                                      static_cast<int32_t>(destination.size()), 10, &fetched.info);
    fetched.body.assign(destination.data(), static_cast<size_t>(fetched.info.bytesCopied));
    if (fetched.result != 0) {
        EXPECT_EQ(std::string(destination.size(), kUntouched),
                  std::string(destination.data(), destination.size()))
            << "a failed fetch wrote the destination";
    }
    return fetched;
}

KyDownloaderConfig& following(KyDownloaderConfig& config, int32_t hops) {
    config.setMaxRedirects(hops);
    return config;
}

} // namespace

TEST(KyRedirects, FollowsTheFiveRedirectStatusesWithGet) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        KyScriptedPeer peer({KyPeerScript::answer(redirectTo("/next.txt", status)),
                             KyPeerScript::answer(okAnswer("final"))});
        KyDownloaderConfig config;
        const Fetched fetched = fetch(following(config, 5), urlOf(peer, "/first.txt"));
        EXPECT_EQ(0, fetched.result);
        EXPECT_EQ("final", fetched.body);
        EXPECT_EQ(1, fetched.info.redirectCount);
        EXPECT_EQ("http://" + address(peer) + "/next.txt", kytest::stdBytes(fetched.info.finalURL));
        EXPECT_TRUE(fetched.info.redirectURL.isEmpty());
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(2u, peer.acceptedCount());
        EXPECT_EQ("GET /next.txt HTTP/1.1", requestLine(peer, 1));
    }
}

// By default, and for answers that are no redirect to follow, the fetch
// ends with the status, as it always did; the target of an unfollowed
// redirect is told.
TEST(KyRedirects, EndsWithTheStatusUnlessARedirectIsFollowed) {
    struct Case {
        const char* name;
        int32_t maxRedirects;
        std::string answer;
        int32_t result;
        std::string redirectURL; // {peer} for the peer's address
    };
    const Case cases[] = {
        {"not following", 0, redirectTo("/next.txt", 301), 301, "http://{peer}/next.txt"},
        {"not following, a scheme not fetched", 0, redirectTo("ftp://srv/f", 302), 302,
         "ftp://srv/f"},
        {"not following, a Location that is no URL", 0, redirectTo("/a\tb"), 302, ""},
        {"300", 5, redirectTo("/next.txt", 300), 300, ""},
        {"304", 5, redirectTo("/next.txt", 304), 304, ""},
        {"305", 5, redirectTo("/next.txt", 305), 305, ""},
        {"306", 5, redirectTo("/next.txt", 306), 306, ""},
        {"no Location", 5, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 302, ""},
        {"empty Location", 5, "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n", 302,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        peer.setDefaultScript(KyPeerScript::answer(okAnswer("never")));
        KyDownloaderConfig config;
        const Fetched fetched = fetch(following(config, c.maxRedirects), urlOf(peer, "/a.txt"));
        EXPECT_EQ(c.result, fetched.result);
        EXPECT_EQ(0, fetched.info.redirectCount);
        EXPECT_EQ(urlOf(peer, "/a.txt"), kytest::stdBytes(fetched.info.finalURL));
        const std::string redirectURL = withAddressOf(peer, c.redirectURL);
        EXPECT_EQ(redirectURL, kytest::stdBytes(fetched.info.redirectURL));
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, peer.acceptedCount());
    }
}

// Each Location resolves against the URL that answered with it (RFC 3986,
// section 5.2) and is used as the server wrote it, but for the bytes that
// no URL holds, which are percent-encoded, and the fragment, which is cut.
TEST(KyRedirects, LocationResolvesAgainstTheCurrentURL) {
    struct Case {
        const char* location; // {peer} for the peer's address
        const char* requestLine;
        int32_t directoryURLs;
    };
    const Case cases[] = {
        {"d.txt", "GET /a/b/d.txt HTTP/1.1", 0},
        {"../x.txt", "GET /a/x.txt HTTP/1.1", 0},
        {"../../../../x.txt", "GET /x.txt HTTP/1.1", 0},
        {"?q=2", "GET /a/b/c.txt?q=2 HTTP/1.1", 0},
        {"/abs.txt#frag", "GET /abs.txt HTTP/1.1", 0},
        {"//{peer}/network-path.txt", "GET /network-path.txt HTTP/1.1", 0},
        {"http://{peer}/absolute.txt?x=1&y=%41", "GET /absolute.txt?x=1&y=%41 HTTP/1.1", 0},
        {"HTTP://{peer}/capitals.txt", "GET /capitals.txt HTTP/1.1", 0},
        {"http://{peer}?only-query", "GET /?only-query HTTP/1.1", 0},
        {"/a b/\xC3\xA9<x>.txt", "GET /a%20b/%C3%A9%3Cx%3E.txt HTTP/1.1", 0},
        {"./", "GET /a/b/ HTTP/1.1", 1},
        {"http://{peer}", "GET / HTTP/1.1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        KyScriptedPeer peer;
        peer.add(KyPeerScript::answer(redirectTo(withAddressOf(peer, c.location))));
        peer.add(KyPeerScript::answer(okAnswer("there")));
        KyDownloaderConfig config;
        config.setDirectoryURLs(c.directoryURLs);
        // The caller's URL escaping does not touch a Location.
        config.setEscapeURLFlag(1);
        const Fetched fetched = fetch(following(config, 1), urlOf(peer, "/a/b/c.txt"));
        EXPECT_EQ(0, fetched.result);
        EXPECT_EQ("there", fetched.body);
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(c.requestLine, requestLine(peer, 1));
    }
}

TEST(KyRedirects, ALocationThatCannotBeFetchedEndsTheFetchWithItsOwnCode) {
    struct Case {
        std::string location;
        int32_t result;
        const char* redirectURL;
    };
    const Case cases[] = {
        {"https://127.0.0.1/a.txt", 17, "https://127.0.0.1/a.txt"},
        {"ftp://127.0.0.1/a.txt", 17, "ftp://127.0.0.1/a.txt"},
        {"mailto:someone@example.com", 17, "mailto:someone@example.com"},
        {"/a\tb.txt", 18, ""},
        {std::string("/a\0b.txt", 8), 18, ""},
        // A bare LF inside the field value: no header line of its own.
        {"/a\nX-Injected: 1", 18, ""},
        {"http://bob:pw@127.0.0.1/a.txt", 18, ""},
        {"http:///a.txt", 18, ""},
        {"http:a.txt", 18, ""},
        {"http://127.0.0.1/dir/", 18, ""}, // directory URLs not allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.location));
        KyScriptedPeer peer({KyPeerScript::answer(redirectTo(c.location))});
        peer.setDefaultScript(KyPeerScript::answer(okAnswer("never")));
        KyDownloaderConfig config;
        const Fetched fetched = fetch(following(config, 5), urlOf(peer, "/a.txt"));
        EXPECT_EQ(c.result, fetched.result);
        EXPECT_EQ(c.redirectURL, kytest::stdBytes(fetched.info.redirectURL));
        EXPECT_EQ(0, fetched.info.redirectCount);
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(1u, peer.acceptedCount());
    }
}

TEST(KyRedirects, OneHopMoreThanAllowedGives16) {
    for (int32_t allowed : {1, 3}) {
        SCOPED_TRACE(allowed);
        KyScriptedPeer peer;
        for (int32_t hop = 1; hop <= allowed; ++hop) {
            peer.add(KyPeerScript::answer(redirectTo("/hop" + std::to_string(hop))));
        }
        peer.add(KyPeerScript::answer(okAnswer("last")));
        KyDownloaderConfig config;
        Fetched fetched = fetch(following(config, allowed), urlOf(peer, "/start"));
        EXPECT_EQ(0, fetched.result);
        EXPECT_EQ("last", fetched.body);
        EXPECT_EQ(allowed, fetched.info.redirectCount);
        ASSERT_TRUE(peer.finish());

        // A loop: every answer redirects again.
        KyScriptedPeer loop;
        loop.setDefaultScript(KyPeerScript::answer(redirectTo("/again")));
        fetched = fetch(following(config, allowed), urlOf(loop, "/start"));
        EXPECT_EQ(LW_HTTP::kFetchTooManyRedirects, fetched.result);
        EXPECT_EQ(allowed, fetched.info.redirectCount);
        EXPECT_EQ(urlOf(loop, "/again"), kytest::stdBytes(fetched.info.finalURL));
        EXPECT_EQ(urlOf(loop, "/again"), kytest::stdBytes(fetched.info.redirectURL));
        ASSERT_TRUE(loop.finish());
        EXPECT_EQ(static_cast<size_t>(allowed + 1), loop.acceptedCount());
    }
}

// CVE-2018-1000007 and CVE-2022-27776: the credentials of the first origin
// (scheme, host, port) must not reach another host or another port. Here
// the other origin is another port of the same host.
TEST(KyRedirects, ServerCredentialsNeverLeaveTheFirstOrigin) {
    KyScriptedPeer other({KyPeerScript::answer(kBasicChallenge)});
    KyScriptedPeer first({KyPeerScript::answer(kBasicChallenge),
                          KyPeerScript::answer(redirectTo(urlOf(other, "/elsewhere.txt")))});
    KyDownloaderConfig config;
    config.setWwwUserName("bob");
    config.setWwwPassword("secret");
    config.addHeaderLine("Cookie: session=first");
    config.addHeaderLine("Host: first.example");
    config.addHeaderLine("X-Everywhere: 1");
    const Fetched fetched = fetch(following(config, 5), urlOf(first, "/private.txt"));
    EXPECT_EQ(401, fetched.result) << "the other origin's challenge was answered";
    EXPECT_EQ(0, fetched.info.serverAuthScheme);
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(other.finish());
    EXPECT_NE(std::string::npos, first.received(1).find(kBobsCredentials));
    EXPECT_NE(std::string::npos, first.received(1).find("\r\nCookie: session=first\r\n"));
    EXPECT_NE(std::string::npos, first.received(1).find("\r\nHost: first.example\r\n"));
    ASSERT_EQ(1u, other.acceptedCount());
    const std::string elsewhere = other.received(0);
    EXPECT_EQ(std::string::npos, elsewhere.find("Authorization")) << elsewhere;
    EXPECT_EQ(std::string::npos, elsewhere.find("Cookie")) << elsewhere;
    EXPECT_NE(std::string::npos, elsewhere.find("\r\nHost: " + address(other) + "\r\n"));
    EXPECT_NE(std::string::npos, elsewhere.find("\r\nX-Everywhere: 1\r\n"));
}

// A hand-written Authorization line goes with the first origin alone too.
TEST(KyRedirects, HandWrittenAuthorizationStaysWithTheFirstOrigin) {
    KyScriptedPeer other({KyPeerScript::answer(okAnswer("other"))});
    KyScriptedPeer first({KyPeerScript::answer(redirectTo(urlOf(other, "/o.txt")))});
    KyDownloaderConfig config;
    config.addHeaderLine("Authorization: Bearer handwritten");
    const Fetched fetched = fetch(following(config, 5), urlOf(first, "/f.txt"));
    EXPECT_EQ(0, fetched.result);
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(other.finish());
    EXPECT_NE(std::string::npos,
              first.received(0).find("\r\nAuthorization: Bearer handwritten\r\n"));
    EXPECT_EQ(std::string::npos, other.received(0).find("Authorization")) << other.received(0);
}

// Back at the first origin, after a hop elsewhere, the credentials are its
// own again; a host is the same in any case.
TEST(KyRedirects, AHopBackToTheFirstOriginGetsItsCredentialsAgain) {
    KyScriptedPeer first;
    KyScriptedPeer other;
    other.add(KyPeerScript::answer(
        redirectTo("http://LOCALHOST:" + std::to_string(first.port()) + "/back.txt")));
    first.add(KyPeerScript::answer(redirectTo(urlOf(other, "/away.txt"))));
    first.add(KyPeerScript::answer(kBasicChallenge));
    first.add(KyPeerScript::answer(okAnswer("welcome back")));
    KyDownloaderConfig config;
    config.setWwwUserName("bob");
    config.setWwwPassword("secret");
    const Fetched fetched =
        fetch(following(config, 5), "http://localhost:" + std::to_string(first.port()) + "/a.txt");
    EXPECT_EQ(0, fetched.result);
    EXPECT_EQ("welcome back", fetched.body);
    EXPECT_EQ(2, fetched.info.redirectCount);
    EXPECT_EQ(3, fetched.info.serverAuthScheme);
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(other.finish());
    EXPECT_EQ(3u, first.acceptedCount());
    EXPECT_NE(std::string::npos, first.received(2).find(kBobsCredentials));
    EXPECT_EQ(std::string::npos, other.received(0).find("Authorization"));
}

// Through an HTTP proxy every hop goes to the same proxy, which gets its
// own credentials on each; through SOCKS every hop opens its own tunnel.
TEST(KyRedirects, EveryHopTakesTheSameRoute) {
    const std::string proxyChallenge = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                       "Content-Length: 0\r\n\r\n";
    KyScriptedPeer proxy({KyPeerScript::answer(proxyChallenge),
                          KyPeerScript::answer(redirectTo("http://second.invalid:8080/b.txt")),
                          KyPeerScript::answer(proxyChallenge),
                          KyPeerScript::answer(okAnswer("proxied"))});
    KyDownloaderConfig config;
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(proxy.port());
    config.setProxyUserName("pat");
    config.setProxyPassword("psecret");
    Fetched fetched = fetch(following(config, 5), "http://first.invalid/a.txt");
    EXPECT_EQ(0, fetched.result);
    EXPECT_EQ("proxied", fetched.body);
    EXPECT_EQ(3, fetched.info.proxyAuthScheme);
    ASSERT_TRUE(proxy.finish());
    ASSERT_EQ(4u, proxy.acceptedCount());
    // base64 of pat:psecret
    const std::string proxyCredentials = "\r\nProxy-Authorization: Basic cGF0OnBzZWNyZXQ=\r\n";
    EXPECT_EQ("GET http://first.invalid:80/a.txt HTTP/1.1", requestLine(proxy, 1));
    EXPECT_NE(std::string::npos, proxy.received(1).find(proxyCredentials));
    EXPECT_EQ("GET http://second.invalid:8080/b.txt HTTP/1.1", requestLine(proxy, 3));
    EXPECT_NE(std::string::npos, proxy.received(3).find("\r\nHost: second.invalid:8080\r\n"));
    EXPECT_NE(std::string::npos, proxy.received(3).find(proxyCredentials));

    // SOCKS 4 granted on both connections, each to its own target.
    const std::string granted = peerBytes({0, 0x5A, 0, 0, 0, 0, 0, 0});
    KyScriptedPeer socks({KyPeerScript()
                              .expect(9)
                              .send(granted)
                              .expectHeaderBlock()
                              .send(redirectTo("http://127.0.0.2:4568/t.txt"))
                              .close(),
                          KyPeerScript()
                              .expect(9)
                              .send(granted)
                              .expectHeaderBlock()
                              .send(okAnswer("tunnelled"))
                              .close()});
    KyDownloaderConfig socksConfig;
    socksConfig.setUseProxy(1);
    socksConfig.setProxyType(1);
    socksConfig.setProxyHost("127.0.0.1");
    socksConfig.setProxyPort(socks.port());
    fetched = fetch(following(socksConfig, 5), "http://127.0.0.1:4567/s.txt");
    EXPECT_EQ(0, fetched.result);
    EXPECT_EQ("tunnelled", fetched.body);
    ASSERT_TRUE(socks.finish());
    EXPECT_EQ(peerBytes({4, 1, 0x11, 0xD7, 127, 0, 0, 1, 0}), socks.received(0).substr(0, 9));
    EXPECT_EQ(peerBytes({4, 1, 0x11, 0xD8, 127, 0, 0, 2, 0}), socks.received(1).substr(0, 9));
    EXPECT_NE(std::string::npos, socks.received(1).find("GET /t.txt HTTP/1.1\r\n"));
}

// The whole-fetch deadline counts from the start of the fetch, not from
// each hop: a hop after a slow redirect has only what is left. The second
// hop answers 3 s after it began: within a deadline begun again at the hop,
// so only a deadline counted from the start ends the fetch with 30.
TEST(KyRedirects, TheDeadlineCoversEveryHop) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().pause(5000).send(redirectTo("/slow")),
                         KyPeerScript().expectHeaderBlock().pause(3000).send(okAnswer("late"))});
    KyDownloaderConfig config;
    config.setFetchDeadlineSeconds(6);
    config.setMaxRedirects(5);
    KyDownloader downloader(&config);
    char body[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(30, downloader.fetch(urlOf(peer, "/a").c_str(), body, 4, 0));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never before the deadline; how late a loaded machine ends it, the 30
    // rather than the late answer already tells.
    EXPECT_GE(seconds, 6.0);
    peer.stop();
}

// The redirect's own body never reaches the destination, which holds the
// final body alone, or nothing when the last hop fails.
TEST(KyRedirects, TheDestinationHoldsOnlyTheFinalBody) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(redirectTo("/gone")),
         KyPeerScript::answer("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope")});
    KyDownloaderConfig config;
    const Fetched fetched = fetch(following(config, 5), urlOf(peer, "/a"));
    EXPECT_EQ(404, fetched.result);
    EXPECT_EQ(0, fetched.info.bytesCopied);
    EXPECT_EQ(1, fetched.info.redirectCount);
    ASSERT_TRUE(peer.finish());
}

// The trace sees both exchanges, with the hop between them.
TEST(KyRedirects, TheTraceSeesEveryHop) {
    class HopTrace : public LW_HTTP::KyTraceSink {
    public:
        void lineSent(const char* bytes, uint64_t length) override {
            const std::string line(bytes, length);
            if (line.compare(0, 4, "GET ") == 0) {
                events.push_back("> " + line);
            }
        }
        void lineReceived(const char* bytes, uint64_t length) override {
            const std::string line(bytes, length);
            if (line.compare(0, 5, "HTTP/") == 0 || line.compare(0, 9, "Location:") == 0) {
                events.push_back("< " + line);
            }
        }
        void redirectFollowed(const char* url, uint64_t length, int32_t hop) override {
            events.push_back("* " + std::to_string(hop) + " " + std::string(url, length));
        }
        std::vector<std::string> events;
    };
    KyScriptedPeer peer({KyPeerScript::answer(redirectTo("/b", 301)),
                         KyPeerScript::answer(redirectTo("/c", 307)),
                         KyPeerScript::answer(okAnswer("c"))});
    HopTrace trace;
    KyDownloaderConfig config;
    config.setTraceSink(&trace);
    const Fetched fetched = fetch(following(config, 5), urlOf(peer, "/a"));
    EXPECT_EQ(0, fetched.result);
    const std::vector<std::string> expected = {
        "> GET /a HTTP/1.1", "< HTTP/1.1 301 Moved", "< Location: /b", "* 1 " + urlOf(peer, "/b"),
        "> GET /b HTTP/1.1", "< HTTP/1.1 307 Moved", "< Location: /c", "* 2 " + urlOf(peer, "/c"),
        "> GET /c HTTP/1.1", "< HTTP/1.1 200 OK"};
    EXPECT_EQ(expected, trace.events);
    ASSERT_TRUE(peer.finish());
}
