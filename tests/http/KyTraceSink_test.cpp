// The trace sink sees every line of every exchange: requests as sent with
// their credentials masked (or in clear when asked), and every header block
// received, interim answers and the proxy's included.
#include "http/KyTraceSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;

namespace {

// "> " and "< " before each line, as a terminal trace shows them.
class RecordingTrace : public LW_HTTP::KyTraceSink {
public:
    // The text is copied by its length, so the bytes need no terminating zero and the record
    // outlives the call.
    void lineSent(const char* bytes, uint64_t length) override {
        lines.push_back("> " + std::string(bytes, length));
    }
    void lineReceived(const char* bytes, uint64_t length) override {
        lines.push_back("< " + std::string(bytes, length));
    }
    void redirectFollowed(const char* url, uint64_t length, int32_t hop) override {
        lines.push_back("* hop " + std::to_string(hop) + " " + std::string(url, length));
    }
    // Both directions and the hops share one list in the order of the calls, so comparing it whole
    // also checks how requests and answers interleave.
    std::vector<std::string> lines;
};

// The "> " is already part of this text, so requestLines adds it without a prefix.
const char* const kAgent = "> User-Agent: Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)";

// The request's lines for path on host, with extra lines before the last two.
std::vector<std::string> requestLines(const std::string& target, const std::string& host,
                                      const std::vector<std::string>& credentials) {
    // Credentials come without a prefix and land between Cache-Control and Proxy-Connection; with
    // an empty list the result is nine lines, the last being the empty line that ends the header
    // block. The tests compare by position, so a header that moves in the request has to move here
    // too.
    std::vector<std::string> lines = {"> GET " + target + " HTTP/1.1",
                                      "> Host: " + host,
                                      kAgent,
                                      "> Accept: */*",
                                      "> Pragma: no-cache",
                                      "> Cache-Control: no-cache,no-store"};
    for (const std::string& line : credentials) {
        lines.push_back("> " + line);
    }
    lines.insert(lines.end(), {"> Proxy-Connection: Keep-Alive", "> Connection: Close", "> "});
    return lines;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string address(const KyScriptedPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.port());
}

// These are the lines of kChallenge without their CR LF and with the prefix added, so the two have
// to change together.
const std::vector<std::string> kChallengeLines = {"< HTTP/1.1 401 Unauthorized",
                                                  "< WWW-Authenticate: Basic realm=\"r\"",
                                                  "< Content-Length: 0", "< "};
const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
// An interim answer, then the body's header; the line ends before it are
// the reader's, not a block of their own.
const std::string kContinuedAnswer =
    "HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// Neither the extra CR LF between the blocks nor the body "ok" has an entry here.
const std::vector<std::string> kContinuedLines = {"< HTTP/1.1 100 Continue", "< ",
                                                  "< HTTP/1.1 200 OK", "< Content-Length: 2", "< "};

} // namespace

// The first request goes out without credentials, the 401 asks for Basic, and the second request
// carries them, so a single fetch gives four blocks of lines.
TEST(KyTraceSink, SeesEveryAuthenticationRoundWithCredentialsMaskedUnlessAsked) {
    for (const bool inClear : {false, true}) {
        SCOPED_TRACE(inClear ? "in clear" : "masked");
        KyScriptedPeer peer(
            {KyPeerScript::answer(kChallenge), KyPeerScript::answer(kContinuedAnswer)});
        RecordingTrace trace;
        KyDownloaderConfig config;
        config.setWwwUserName("bob");
        config.setWwwPassword("secret");
        config.setTraceSink(&trace);
        config.setTraceCredentials(inClear ? 1 : 0);
        KyDownloader downloader(&config);
        char body[2];
        ASSERT_EQ(0, downloader.fetch(("http://" + address(peer) + "/a.txt").c_str(), body, 2, 10));
        // In clear this is "bob:secret" in Base64. Masked, the scheme name stays and five
        // asterisks replace the rest, so the trace does not give away its length.
        const std::string credentials = inClear ? "Ym6lCpNlV4YugF==" : "*****";
        EXPECT_EQ(
            joined({requestLines("/a.txt", address(peer), {}), kChallengeLines,
                    requestLines("/a.txt", address(peer), {"Authorization: Basic " + credentials}),
                    kContinuedLines}),
            trace.lines);
    }
}

TEST(KyTraceSink, SeesTheHttpProxysAnswersAndMasksItsCredentials) {
    KyScriptedPeer proxy({KyPeerScript::answer("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                               "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                               "Content-Length: 0\r\n\r\n"),
                          KyPeerScript::answer(kContinuedAnswer)});
    RecordingTrace trace;
    KyDownloaderConfig config;
    config.setUseProxy(1);
    config.setProxyType(0);
    config.setProxyHost("127.0.0.1");
    config.setProxyPort(proxy.port());
    config.setProxyUserName("pat");
    config.setProxyPassword("proxysecret");
    // setTraceCredentials is not called here, so the test also pins masking as the default.
    config.setTraceSink(&trace);
    KyDownloader downloader(&config);
    char body[2];
    // Names under .invalid do not resolve, so this fetch can succeed only by leaving the origin's
    // name to the proxy.
    ASSERT_EQ(0, downloader.fetch("http://origin.invalid/p.txt", body, 2, 10));
    // Through the proxy the request line carries the whole URL, and port 80 is written out though
    // the caller's URL left it off.
    const std::string target = "http://origin.invalid:80/p.txt";
    EXPECT_EQ(
        joined({requestLines(target, "origin.invalid:80", {}),
                {"< HTTP/1.1 407 Proxy Authentication Required",
                 "< Proxy-Authenticate: Basic realm=\"p\"", "< Content-Length: 0", "< "},
                requestLines(target, "origin.invalid:80", {"Proxy-Authorization: Basic *****"}),
                kContinuedLines}),
        trace.lines);
}

// A hand-written line is masked like the negotiation's (and stands where
// the negotiation's would), and a header block that never ended shows nothing.
TEST(KyTraceSink, MasksHandWrittenCredentialsAndShowsNoUnfinishedHeader) {
    // The status line is complete, but the next line breaks off at "Conte" and no empty line ends
    // the block.
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\nConte")});
    RecordingTrace trace;
    KyDownloaderConfig config;
    config.addHeaderLine("authorization: Bearer handwritten");
    config.setTraceSink(&trace);
    KyDownloader downloader(&config);
    char body[2];
    EXPECT_EQ(24, downloader.fetch(("http://" + address(peer) + "/t").c_str(), body, 2, 10));
    // The lower-case name is recognised, "Bearer" stays and "handwritten" is masked. No "< " entry
    // is expected, not even for the status line that arrived whole.
    EXPECT_EQ(requestLines("/t", address(peer), {"authorization: Bearer *****"}), trace.lines);
}
