// The caller's extra header lines in the request: in place of the request's
// own line of their name, removing it with "Name:", after the request's own
// lines otherwise, and never to another origin when they are bound to the
// first.
#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyURL.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTestStrings.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyHttpURLConnection;

namespace {

// Expected requests are compared byte for byte, so this line carries its own "\r\n". It stands
// apart because the full lists written out in the case table need it as well as ownLines().
const char* const kAgentLine = "User-Agent: Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)\r\n";

// The request's own lines in their order, for http://srv/a.txt.
std::vector<std::string> ownLines() {
    // The order matters to callers: replaced() addresses these lines by index, 0 for Host, 2 for
    // Accept, 4 for Cache-Control. A line inserted or moved here shifts the indices used in the
    // case table.
    return {"Host: srv:80\r\n",
            kAgentLine,
            "Accept: */*\r\n",
            "Pragma: no-cache\r\n",
            "Cache-Control: no-cache,no-store\r\n",
            "Proxy-Connection: Keep-Alive\r\n",
            "Connection: Close\r\n"};
}

std::string requestOf(const std::vector<std::string>& lines) {
    // Each element must already end in "\r\n", since nothing is added between lines.
    std::string request = "GET /a.txt HTTP/1.1\r\n";
    for (const std::string& line : lines) {
        request += line;
    }
    // The extra "\r\n" is the empty line that ends the header block.
    return request + "\r\n";
}

// The request of a connection to http://srv/a.txt with these lines added.
std::string builtWith(const std::vector<std::string>& added, bool atAnotherOrigin = false) {
    // The connection is given plain pointers to the config and the URL, so both are declared
    // before it and are destroyed after it.
    KyDownloaderConfig config;
    for (const std::string& line : added) {
        config.addHeaderLine(line.c_str());
    }
    std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL("http://srv/a.txt", 0));
    KyHttpURLConnection connection(url.get(), &config);
    // This has to be set before buildRequest(), whose choice of lines depends on it.
    connection.setAtAnotherOrigin(atAnotherOrigin);
    return kytest::stdBytes(connection.buildRequest());
}

// The port is asked of the peer, so no test relies on a fixed one.
std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// "Content-Length: 0" makes the answer complete at its empty line, so the client has no body to
// wait for.
const char* const kBasicChallenge = "HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                    "Content-Length: 0\r\n\r\n";

} // namespace

TEST(KyRequestHeaderLines, ReplaceRemoveOrFollowTheRequestsOwnLines) {
    struct Case {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> expected; // the lines after the request line
    };
    std::vector<std::string> own = ownLines();
    auto replaced = [&own](size_t index, std::vector<std::string> lines) {
        std::vector<std::string> result = own;
        result.erase(result.begin() + static_cast<long>(index));
        result.insert(result.begin() + static_cast<long>(index), lines.begin(), lines.end());
        return result;
    };
    auto appended = [&own](std::vector<std::string> lines) {
        std::vector<std::string> result = own;
        result.insert(result.end(), lines.begin(), lines.end());
        return result;
    };
    // Two cases spell out the whole list because neither helper yields it alone. The connection
    // case changes one line and removes another. Authorization is not among ownLines(), yet is
    // expected between Cache-Control and Proxy-Connection rather than at the end.
    const Case cases[] = {
        {"none", {}, own},
        {"other names follow in their order",
         {"X-One: 1", "X-Two:two", "X-One: again"},
         appended({"X-One: 1\r\n", "X-Two:two\r\n", "X-One: again\r\n"})},
        {"a name of the request's own, in any case, takes its place as written",
         {"accept: text/plain"},
         replaced(2, {"accept: text/plain\r\n"})},
        {"two lines of one such name both take its place",
         {"Accept: a", "X-Other: o", "ACCEPT: b"},
         [&]() {
             // X-Other was added between the two Accept lines but belongs after all of the
             // request's own lines, while the Accept pair stays together at index 2.
             std::vector<std::string> lines = replaced(2, {"Accept: a\r\n", "ACCEPT: b\r\n"});
             lines.push_back("X-Other: o\r\n");
             return lines;
         }()},
        {"Name: alone removes the line", {"Pragma:"}, replaced(3, {})},
        {"blanks alone count as no value", {"Cache-Control:  \t"}, replaced(4, {})},
        {"a name the request does not carry, without value, adds nothing", {"X-Gone:"}, own},
        {"Host", {"Host: virtual.example"}, replaced(0, {"Host: virtual.example\r\n"})},
        {"User-Agent", {"User-Agent: kytest/3"}, replaced(1, {"User-Agent: kytest/3\r\n"})},
        {"Connection and Proxy-Connection",
         {"Connection: keep-alive", "Proxy-Connection:"},
         {"Host: srv:80\r\n", kAgentLine, "Accept: */*\r\n", "Pragma: no-cache\r\n",
          "Cache-Control: no-cache,no-store\r\n", "Connection: keep-alive\r\n"}},
        {"Authorization takes the place of the negotiation's",
         {"Authorization: Bearer tok"},
         {"Host: srv:80\r\n", kAgentLine, "Accept: */*\r\n", "Pragma: no-cache\r\n",
          "Cache-Control: no-cache,no-store\r\n", "Authorization: Bearer tok\r\n",
          "Proxy-Connection: Keep-Alive\r\n", "Connection: Close\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestOf(c.expected), builtWith(c.added));
    }
}

// A redirect to another origin must not carry credentials, cookies or a
// Host line meant for the first one; the request's own Host names the new
// origin instead.
TEST(KyRequestHeaderLines, LinesBoundToTheFirstOriginStayOutElsewhere) {
    // The mixed spellings "cookie" and "HOST" check that bound names are recognised in any case.
    // X-Kept shows that other lines still go to the new origin.
    const std::vector<std::string> added = {"Authorization: Bearer tok", "cookie: id=1",
                                            "HOST: first.example", "X-Kept: 1"};
    std::vector<std::string> elsewhere = ownLines();
    elsewhere.push_back("X-Kept: 1\r\n");
    EXPECT_EQ(requestOf(elsewhere), builtWith(added, true));
    // The counterpart with the same lines: they do appear at the first origin, so their absence
    // above is due to the origin alone.
    const std::string atFirst = builtWith(added, false);
    // The leading "\r\n" ties each match to the start of a line.
    for (const char* line : {"\r\nAuthorization: Bearer tok\r\n", "\r\ncookie: id=1\r\n",
                             "\r\nHOST: first.example\r\n"}) {
        EXPECT_NE(std::string::npos, atFirst.find(line)) << line;
    }
}

// The caller who writes Authorization (or removes it with "Authorization:")
// answers for the server's credentials: a 401 ends the fetch unanswered, and
// likewise Proxy-Authorization for a 407 of the HTTP proxy.
TEST(KyRequestHeaderLines, HandWrittenAuthorizationLeavesTheChallengeUnanswered) {
    struct Case {
        const char* line;
        bool viaProxy;
        const char* challenge;
        int32_t result;
        const char* sent; // what the request carries, "" for none of that name
    };
    const char* const proxyChallenge = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                       "Content-Length: 0\r\n\r\n";
    const Case cases[] = {
        {"Authorization: Bearer tok", false, kBasicChallenge, 401, "Authorization: Bearer tok"},
        {"Authorization:", false, kBasicChallenge, 401, ""},
        {"Proxy-Authorization: Basic cGF0OmhhbmQ=", true, proxyChallenge, 407,
         "Proxy-Authorization: Basic cGF0OmhhbmQ="},
        {"Proxy-Authorization:", true, proxyChallenge, 407, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        KyScriptedPeer peer({KyPeerScript::answer(c.challenge)});
        KyDownloaderConfig config;
        // Credentials for both server and proxy are configured, so the library has something to
        // answer the challenge with. Without them, an unanswered challenge would prove nothing
        // about the added line.
        config.setWwwUserName("bob");
        config.setWwwPassword("secret");
        config.setProxyUserName("pat");
        config.setProxyPassword("secret");
        // The peer itself plays the proxy, so the request for its own address still arrives at the
        // same port.
        if (c.viaProxy) {
            config.setUseProxy(1);
            config.setProxyType(0);
            config.setProxyHost("127.0.0.1");
            config.setProxyPort(peer.port());
        }
        config.addHeaderLine(c.line);
        KyDownloader downloader(&config);
        char body[4];
        EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/a").c_str(), body, 4, 10));
        // The peer has to finish before its connection count and received bytes are examined; an
        // assertion stops the test here if it does not.
        ASSERT_TRUE(peer.finish());
        // One connection means one request: a retry with credentials on a new connection would
        // make it two.
        EXPECT_EQ(1u, peer.acceptedCount()) << "the challenge was answered";
        const std::string request = peer.received(0);
        // The part before the colon, so "Authorization: Bearer tok" and "Authorization:" both give
        // "Authorization".
        const std::string name = std::string(c.line).substr(0, std::string(c.line).find(':'));
        if (*c.sent != 0) {
            EXPECT_NE(std::string::npos, request.find(std::string("\r\n") + c.sent + "\r\n"));
        }
        // Checks presence or absence by name alone, which also catches a line with the library's
        // own credentials where none is expected. The "\r\n" in front keeps "Authorization:" from
        // matching inside "Proxy-Authorization:".
        EXPECT_EQ(*c.sent != 0 ? 1u : 0u, request.find("\r\n" + name + ":") != std::string::npos);
    }
}
