// The opt-in settings of what a fetch asks for and accepts: the body of any
// final answer (setAcceptAnyStatus), HEAD (setRequestMethod) and a byte
// range (setByteRange), each off by default.
#include <gtest/gtest.h>

#include <string>

#include "foundation/KySimpleOStream.h"
#include "http/KyByteRange.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

namespace LW_HTTP {
namespace {

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

std::string answer(const std::string& statusLine, const std::string& lines,
                   const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + lines +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A sink that keeps what it is given.
class Collected : public KyBodySink {
public:
    int32_t write(const char* bytes, int32_t length) override {
        text.append(bytes, static_cast<size_t>(length));
        return 1;
    }
    std::string text;
};

struct Fetched {
    int32_t result = -1;
    std::string body;
    int32_t status = 0;
};

Fetched fetch(KyDownloaderConfig& config, const std::string& url) {
    KyDownloader downloader(&config);
    Collected sink;
    KyFetchInfo info;
    Fetched fetched;
    fetched.result = downloader.fetch(url.c_str(), sink, 10, &info);
    fetched.body = sink.text;
    fetched.status = info.statusCode;
    return fetched;
}

TEST(KyAcceptAnyStatus, EveryFinalAnswerBringsItsBodyAnd2xxIsASuccess) {
    struct Case {
        const char* statusLine;
        int32_t result;
    };
    const Case cases[] = {
        {"201 Created", 0}, {"206 Partial", 0}, {"299 Odd", 0},  {"404 Not Found", 404},
        {"500 Oops", 500},  {"302 Found", 302}, {"401 No", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        KyScriptedPeer peer({KyPeerScript::answer(answer(c.statusLine, "", "its body"))});
        KyDownloaderConfig config;
        config.setAcceptAnyStatus(1);
        const Fetched fetched = fetch(config, urlOf(peer, "/a"));
        EXPECT_EQ(c.result, fetched.result);
        EXPECT_EQ("its body", fetched.body);
        EXPECT_EQ(std::stoi(c.statusLine), fetched.status);
    }
    // Off, the default: the status ends the fetch unread.
    KyScriptedPeer peer({KyPeerScript::answer(answer("201 Created", "", "its body"))});
    KyDownloaderConfig config;
    const Fetched fetched = fetch(config, urlOf(peer, "/a"));
    EXPECT_EQ(201, fetched.result);
    EXPECT_EQ("", fetched.body);
}

TEST(KyAcceptAnyStatus, TheBufferFormGetsTheBodyOfAStatusToo) {
    KyScriptedPeer peer({KyPeerScript::answer(answer("404 Not Found", "", "gone"))});
    KyDownloaderConfig config;
    config.setAcceptAnyStatus(1);
    KyDownloader downloader(&config);
    char buffer[16] = {};
    KyFetchInfo info;
    EXPECT_EQ(404, downloader.fetch(urlOf(peer, "/a").c_str(), buffer, sizeof buffer, 10, &info));
    EXPECT_EQ("gone", std::string(buffer));
    EXPECT_EQ(4, info.bytesCopied);
}

// A followed redirect's body is dropped, the last answer's delivered.
TEST(KyAcceptAnyStatus, AFollowedRedirectsBodyIsNotDelivered) {
    KyScriptedPeer peer({KyPeerScript::answer(answer("301 Moved", "Location: /b\r\n", "moved")),
                         KyPeerScript::answer(answer("200 OK", "", "final"))});
    KyDownloaderConfig config;
    config.setAcceptAnyStatus(1);
    config.setMaxRedirects(3);
    const Fetched fetched = fetch(config, urlOf(peer, "/a"));
    EXPECT_EQ(0, fetched.result);
    EXPECT_EQ("final", fetched.body);
}

// A redirect one too many, or to a scheme not fetched, ends the fetch with
// its code; the body stream its answer left is released (the sanitizer
// build shows a leak otherwise).
TEST(KyAcceptAnyStatus, ARedirectThatEndsTheFetchDeliversNothing) {
    struct Case {
        const char* location;
        int32_t result;
    };
    const Case cases[] = {{"/again", kFetchTooManyRedirects},
                          {"ftp://srv/f", kFetchRedirectSchemeUnsupported}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string redirect =
            answer("302 Found", std::string("Location: ") + c.location + "\r\n", "moved");
        KyScriptedPeer peer;
        peer.setDefaultScript(KyPeerScript::answer(redirect));
        KyDownloaderConfig config;
        config.setAcceptAnyStatus(1);
        config.setMaxRedirects(1);
        const Fetched fetched = fetch(config, urlOf(peer, "/a"));
        EXPECT_EQ(c.result, fetched.result);
        EXPECT_EQ("", fetched.body);
    }
}

// RFC 9110: a HEAD answer (like a 204 or 304) ends with its header, so a
// peer that keeps the connection open does not hold the fetch.
TEST(KyRequestMethod, HeadSendsHeadAndItsAnswerHasNoBody) {
    KyScriptedPeer peer({KyPeerScript()
                             .expectHeaderBlock()
                             .send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n")
                             .silent()});
    KyDownloaderConfig config;
    EXPECT_EQ(1, config.setRequestMethod("HEAD"));
    EXPECT_STREQ("HEAD", config.getRequestMethod());
    const Fetched fetched = fetch(config, urlOf(peer, "/h"));
    EXPECT_EQ(0, fetched.result);
    EXPECT_EQ("", fetched.body);
    peer.stop();
    EXPECT_EQ(0u, peer.received(0).find("HEAD /h HTTP/1.1\r\n"));
}

TEST(KyRequestMethod, OnlyGetAndHeadAreTaken) {
    KyDownloaderConfig config;
    EXPECT_STREQ("GET", config.getRequestMethod());
    for (const char* refused : {"POST", "head", "", "PUT"}) {
        EXPECT_EQ(0, config.setRequestMethod(refused)) << refused;
    }
    EXPECT_EQ(0, config.setRequestMethod(nullptr));
    EXPECT_STREQ("GET", config.getRequestMethod());
    EXPECT_EQ(1, config.setRequestMethod("HEAD"));
    EXPECT_EQ(1, config.setRequestMethod("GET"));
    EXPECT_STREQ("GET", config.getRequestMethod());
}

TEST(KyByteRange, A206MustStartAtTheAskedByte) {
    struct Case {
        const char* name;
        std::string answer;
        int32_t result;
        const char* body;
    };
    const Case cases[] = {
        {"from the offset", answer("206 Partial", "Content-Range: bytes 5-9/10\r\n", "56789"), 0,
         "56789"},
        {"unknown total", answer("206 Partial", "Content-Range: bytes 5-9/*\r\n", "56789"), 0,
         "56789"},
        {"another start", answer("206 Partial", "Content-Range: bytes 0-9/10\r\n", "0123456789"),
         kFetchRangeNotHonoured, ""},
        {"no Content-Range", answer("206 Partial", "", "56789"), kFetchRangeNotHonoured, ""},
        {"the whole body", answer("200 OK", "", "0123456789"), kFetchRangeNotHonoured, ""},
        {"another status", answer("404 Not Found", "", "no"), 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        KyDownloaderConfig config;
        config.setByteRange(5, -1);
        const Fetched fetched = fetch(config, urlOf(peer, "/r"));
        EXPECT_EQ(c.result, fetched.result);
        EXPECT_EQ(c.body, fetched.body);
        ASSERT_TRUE(peer.finish());
        EXPECT_NE(std::string::npos, peer.received(0).find("\r\nRange: bytes=5-\r\n"));
    }
}

TEST(KyByteRange, ContentRangeIsReadStrictly) {
    struct Case {
        const char* value;
        int64_t first;
        bool starts;
    };
    const Case cases[] = {
        {"bytes 100-199/200", 100, true},
        {"Bytes 100-199/*", 100, true},
        {"bytes 100-199/200", 0, false},
        {"bytes */200", 0, false},
        {"bytes 100-/200", 100, false},
        {"bytes 100-99/200", 100, false},
        {"items 100-199/200", 100, false},
        {"bytes 100-199", 100, false},
        {"", 0, false},
        {"bytes 99999999999999999999-1/2", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.starts, contentRangeStartsAt(c.value, c.first)) << c.value;
    }
    EXPECT_EQ("Range: bytes=2-4\r\n", std::string(rangeLine(2, 4).cStr()));
    EXPECT_EQ("Range: bytes=7-\r\n", std::string(rangeLine(7, -1).cStr()));
}

// The dump of config, as it reaches a file.
std::string dumpText(const KyDownloaderConfig& config) {
    kytest::KyTempDir folder("kyfetchkind");
    {
        KySimpleOStream out(folder.file("dump.txt").c_str(), ios_base::out | ios_base::binary);
        config.dump(out);
    }
    return folder.readFile("dump.txt");
}

// Each setting shows in the dump only once changed.
TEST(KyFetchKindSettings, DumpedOnlyOnceChanged) {
    KyDownloaderConfig config;
    const std::string unchanged = dumpText(config);
    for (const char* label : {"accept any status", "request method", "byte range"}) {
        EXPECT_EQ(std::string::npos, unchanged.find(label)) << label;
    }
    config.setAcceptAnyStatus(1);
    config.setRequestMethod("HEAD");
    config.setByteRange(10, 19);
    const std::string text = dumpText(config);
    EXPECT_NE(std::string::npos, text.find("accept any status : 1\n"));
    EXPECT_NE(std::string::npos, text.find("request method : HEAD\n"));
    EXPECT_NE(std::string::npos, text.find("byte range : 10-19\n"));
}

} // namespace
} // namespace LW_HTTP
