#include "http/KyDownloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/KyDownloaderConfig.h"
#include "support/KyNothrowFailure.h"
#include "support/KyScriptedPeer.h"

using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;

namespace {

// Fills destinations before a fetch, so that a byte written where none belongs stands out.
constexpr char kUntouched = '\xEE';

// The declared length is taken from the body, so tests that need a body shorter than its length
// cut the finished answer with substr.
std::string okAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The chunks passed in must not be empty: one of size 0 would be written as "0" and end the body
// early.
std::string chunkedAnswer(const std::vector<std::string>& chunks) {
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& chunk : chunks) {
        char size[16];
        // Chunk sizes go on the wire in hex, so 4096 bytes are announced as "1000".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        answer += size + chunk + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

// Bytes that differ at every offset, so a shifted or lost piece shows.
std::string sample(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // i * 31 alone repeats every 256 bytes. Adding i >> 8 moves each following block by one:
        // offset 0 holds 0 and offset 256 holds 1. A longer sample starts with the same bytes as a
        // shorter one.
        bytes[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

// The numeric address needs no name lookup, and the port is whichever one the peer listens on.
std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// Collects the pieces of a streaming fetch; refuses the piece numbered
// refuseAt (1 = the first) when set.
class RecordingSink : public LW_HTTP::KyBodySink {
public:
    // The default 0 refuses nothing, because the count is already at least 1 when it is compared.
    explicit RecordingSink(int refuseAt = 0) : refuseAt(refuseAt) {}
    void begin(int64_t length) override {
        ++begins;
        declared = length;
    }
    int32_t write(const char* bytes, int32_t length) override {
        // The refused piece is counted but not stored, so pieces can be larger than what body
        // shows. Returning 0 tells the fetch to stop, 1 to go on.
        ++pieces;
        if (pieces == refuseAt) {
            return 0;
        }
        body.append(bytes, static_cast<size_t>(length));
        return 1;
    }
    int refuseAt;
    int begins = 0;
    int pieces = 0;
    // Starts at -2 because begin is passed -1 when no length is known, so a begin that was not
    // called can be told apart.
    int64_t declared = -2;
    std::string body;
};

// The steady clock does not jump when the system time is set, so the measured waits hold.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The cases cover the three ways a body can end: a declared length, the close of the connection
// and the last chunk. Some fill the destination exactly and others leave room.
TEST(KyDownloader, DeliversTheBodyAndReportsWhatItCopied) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        int32_t size;
    };
    const std::string big = sample(70000);
    const Case cases[] = {
        {"3000 bytes into 4096", okAnswer(sample(3000)), sample(3000), 4096},
        {"exactly the destination", okAnswer(sample(2048)), sample(2048), 2048},
        {"a multiple of the piece", okAnswer(sample(3072)), sample(3072), 5000},
        {"empty body", okAnswer(""), "", 16},
        {"by close", "HTTP/1.0 200 OK\r\n\r\n" + big, big, 80000},
        {"chunked", chunkedAnswer({sample(5), sample(4096), sample(1)}),
         sample(5) + sample(4096) + sample(1), 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::vector<char> destination(static_cast<size_t>(c.size), kUntouched);
        KyFetchInfo info;
        ASSERT_EQ(0, downloader.fetch(urlOf(peer, "/b.bin").c_str(), destination.data(), c.size, 10,
                                      &info));
        // Both counts are equal here because each body fits. They part once a body is longer than
        // its destination.
        EXPECT_EQ(static_cast<int64_t>(c.body.size()), info.bytesCopied);
        EXPECT_EQ(static_cast<int64_t>(c.body.size()), info.bodyLength);
        EXPECT_EQ(c.body, std::string(destination.data(), c.body.size()));
        // What lies behind the body keeps its fill, so no terminating NUL is added: 3000 bytes
        // into 4096 leave 1096 untouched.
        EXPECT_EQ(
            std::string(destination.size() - c.body.size(), kUntouched),
            std::string(destination.data() + c.body.size(), destination.size() - c.body.size()));
    }
}

// The rest of a body longer than the destination is read and dropped.
TEST(KyDownloader, KeepsOnlyTheDestinationSizeOfALongerBody) {
    struct Case {
        int32_t size;
        bool nullDestination;
    };
    const Case cases[] = {{4, false}, {0, false}, {-5, false}, {100, true}};
    const std::string body = sample(10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer(body))});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string destination(8, kUntouched);
        KyFetchInfo info;
        ASSERT_EQ(0, downloader.fetch(urlOf(peer, "/long").c_str(),
                                      c.nullDestination ? nullptr : &destination[0], c.size, 10,
                                      &info));
        // Null and negative sizes keep nothing. The sign is tested before the cast, since -5 as a
        // size_t would be a huge number.
        const size_t kept = c.nullDestination || c.size < 0 ? 0 : static_cast<size_t>(c.size);
        // bytesCopied tells what was kept and bodyLength what the peer sent: for size 4 they are 4
        // and 10000, and the fetch still returns 0. A caller finds a cut body by comparing the
        // two.
        EXPECT_EQ(static_cast<int64_t>(kept), info.bytesCopied);
        EXPECT_EQ(static_cast<int64_t>(body.size()), info.bodyLength);
        EXPECT_EQ(body.substr(0, kept) + std::string(8 - kept, kUntouched), destination);
        ASSERT_TRUE(peer.finish());
        // One connection is enough; the longer body does not make the downloader ask again.
        EXPECT_EQ(1u, peer.acceptedCount());
    }
}

TEST(KyDownloader, FailuresLeaveTheDestinationUnwritten) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int32_t result;
    };
    // The cuts fall inside the body. The header for 100 bytes is 40 long, so 90 bytes carry 50 of
    // the body. The chunked header is 47 long and the first chunk 8, so 60 bytes end after "de" of
    // "defg". Missing bytes give 7 whether the peer closes or resets, and a missing header gives
    // 24.
    const Case cases[] = {
        {"short body", KyPeerScript().expectHeaderBlock().send(okAnswer(sample(100)).substr(0, 90)),
         7},
        {"reset inside the body",
         KyPeerScript().expectHeaderBlock().send(okAnswer(sample(5000)).substr(0, 3000)).reset(),
         7},
        {"negative length", KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"),
         5},
        {"404", KyPeerScript::answer("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"), 404},
        {"no header", KyPeerScript().expectHeaderBlock().close(), 24},
        {"bad status line", KyPeerScript::answer("HTTP/1.1 200\r\n\r\nbody"), 25},
        {"chunked body cut before its last chunk",
         KyPeerScript().expectHeaderBlock().send(chunkedAnswer({"abc", "defg"}).substr(0, 60)), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string destination(200, kUntouched);
        KyFetchInfo info;
        // Starts at a wrong value to prove that a failed fetch sets it to 0 and does not leave it
        // as the caller had it.
        info.bytesCopied = 99;
        EXPECT_EQ(c.result,
                  downloader.fetch(urlOf(peer, "/f").c_str(), &destination[0], 200, 10, &info));
        EXPECT_EQ(std::string(200, kUntouched), destination);
        EXPECT_EQ(0, info.bytesCopied);
    }
}

TEST(KyDownloader, BodyThatStopsComingGives13WithinTheTimeout) {
    KyScriptedPeer peer(
        {KyPeerScript().expectHeaderBlock().send(okAnswer(sample(100)).substr(0, 80)).silent()});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    std::string destination(200, kUntouched);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(13, downloader.fetch(urlOf(peer, "/slow").c_str(), &destination[0], 200, 2));
    const double elapsed = secondsSince(start);
    // Never early; late on a loaded machine, but well before the silence ends.
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LE(elapsed, 15.0);
    EXPECT_EQ(std::string(200, kUntouched), destination);
}

TEST(KyDownloader, RefusesWhatCannotBeFetchedBeforeAnyConnection) {
    struct Case {
        const char* url;
        int32_t escape;
        int32_t result;
    };
    // Code 2 refuses the URL's form: empty after trimming, without a file name, or with bytes that
    // may not be sent as they are when escaping is off. Code 3 stands for a scheme this config
    // does not allow, https included until setAllowHttps is used, and 22 for a port that is not a
    // number.
    const Case cases[] = {
        {"", 1, 2},
        {"   \r\n", 1, 2},
        {"srv", 1, 2},
        {"srv/dir/", 1, 2},
        {"http://srv/a b.txt", 0, 2},
        {"http://srv/a#b.txt", 0, 2},
        {"http://srv/\xC3\xA9.txt", 0, 2},
        {"https://127.0.0.1/a.txt", 1, 3},
        {"ftp://127.0.0.1/a.txt", 1, 3},
        {"http://127.0.0.1:abc/a.txt", 1, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        KyDownloaderConfig config;
        config.setEscapeURLFlag(c.escape);
        KyDownloader downloader(&config);
        char destination[8] = {};
        EXPECT_EQ(c.result, downloader.fetch(c.url, destination, sizeof destination, 5));
    }
    // Without a config even a well-formed http URL gives 3.
    KyDownloader withoutConfig(nullptr);
    char destination[8] = {};
    EXPECT_EQ(3, withoutConfig.fetch("http://127.0.0.1/a.txt", destination, 8, 5));
}

TEST(KyDownloader, TrimsTheURLAndEscapesItWhenAsked) {
    struct Case {
        const char* name;
        std::string path;
        int32_t escape;
        std::string target;
    };
    // Escaping treats everything after the host as a file name, so "?" and "=" turn into %3F and
    // %3D and the server sees no query. A URL with a query needs the flag at 0.
    const Case cases[] = {
        {"surrounding blanks and CR LF", "/a.txt", 1, "/a.txt"},
        {"a blank escaped", "/a b.txt", 1, "/a%20b.txt"},
        {"the query escaped into the name", "/a.cgi?x=1", 1, "/a.cgi%3Fx%3D1"},
        {"the query kept without escaping", "/a.cgi?x=1", 0, "/a.cgi?x=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("hi"))});
        KyDownloaderConfig config;
        config.setEscapeURLFlag(c.escape);
        KyDownloader downloader(&config);
        // Two bytes for a body of two: no room for a NUL, which is why the text is built with its
        // length below.
        char destination[2] = {};
        ASSERT_EQ(0, downloader.fetch(("  \t" + urlOf(peer, c.path) + " \r\n").c_str(), destination,
                                      2, 10));
        EXPECT_EQ("hi", std::string(destination, 2));
        ASSERT_TRUE(peer.finish());
        // The 15 is "GET " with 4 bytes plus " HTTP/1.1" and its CR LF with 11. Comparing up to
        // the line end proves that the trimmed blanks did not reach the request.
        EXPECT_EQ("GET " + c.target + " HTTP/1.1\r\n",
                  peer.received(0).substr(0, c.target.size() + 15));
    }
}

TEST(KyDownloader, EveryFetchClearsTheCacheFlagAndTheDownloaderRunsAgain) {
    // One script for each connection, played in order, so the three fetches get 200, 500 and 200.
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("one")),
                         KyPeerScript::answer("HTTP/1.1 500 No\r\n\r\n"),
                         KyPeerScript::answer(okAnswer("three"))});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    char destination[8] = {};
    const int32_t expected[] = {0, 500, 0};
    for (int32_t result : expected) {
        // Set again in each round, because the fetch before has left it at 0 and the check below
        // would then prove nothing. The flag is cleared after a failed fetch too.
        config.setUseCache(1);
        EXPECT_EQ(result, downloader.fetch(urlOf(peer, "/r").c_str(), destination, 8, 10));
        EXPECT_EQ(0, config.getUseCache());
    }
    EXPECT_EQ("three", std::string(destination, 5));
}

TEST(KyDownloader, StreamsEveryPieceToTheSink) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        int64_t declared;
    };
    const std::string big = sample(300000);
    // begin receives the declared length, or -1 when there is none. An empty body with
    // "Content-Length: 0" is also reported as -1, so a sink cannot tell it from an unknown length.
    const Case cases[] = {
        {"by length", okAnswer(big), big, 300000},
        {"by close", "HTTP/1.0 200 OK\r\n\r\n" + big, big, -1},
        {"chunked", chunkedAnswer({big.substr(0, 70000), big.substr(70000)}), big, -1},
        {"empty", okAnswer(""), "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        RecordingSink sink;
        // Starts at -1 so that the 0 of the empty body is seen to be written by the fetch.
        int64_t length = -1;
        ASSERT_EQ(0, downloader.fetch(urlOf(peer, "/s").c_str(), sink, 10, &length));
        // begin is called once even when no piece follows, so a sink can prepare its target there.
        EXPECT_EQ(1, sink.begins);
        EXPECT_EQ(c.declared, sink.declared);
        EXPECT_EQ(static_cast<int64_t>(c.body.size()), length);
        // Compared as a plain truth value, so a failure does not print 300000 bytes.
        EXPECT_TRUE(c.body == sink.body);
    }
}

TEST(KyDownloader, SinkThatRefusesAPieceEndsTheFetchWith14) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(sample(200000)))});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    // Refusing the second piece relies on 200000 bytes being handed over in more than one piece.
    // The first has been taken by then, so a sink must expect a partial body when the fetch ends
    // with 14.
    RecordingSink sink(2);
    EXPECT_EQ(LW_HTTP::kFetchSinkRefused, downloader.fetch(urlOf(peer, "/s").c_str(), sink, 10));
    EXPECT_EQ(2, sink.pieces) << "nothing is handed over after the refusal";
}

TEST(KyDownloader, StreamingFailuresKeepTheirCodes) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int32_t result;
    };
    // The header is 42 bytes long, so 39958 of the 50000 body bytes arrive. Pieces can reach the
    // sink before the shortage is known, so the result code is what tells a caller to discard
    // them.
    const Case cases[] = {
        {"short body",
         KyPeerScript().expectHeaderBlock().send(okAnswer(sample(50000)).substr(0, 40000)), 7},
        {"404", KyPeerScript::answer("HTTP/1.1 404 Not Found\r\n\r\n"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({c.script});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        RecordingSink sink;
        EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/s").c_str(), sink, 10));
    }
}

// The gathered body grows in a block of its own; when that block cannot be
// had the fetch reports running out of memory and writes nothing.
TEST(KyDownloader, GatheredBodyOutOfMemoryGives1) {
    const std::string body = sample(300000);
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(body))});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    std::string destination(body.size(), kUntouched);
    int32_t result = 0;
    {
        // Refuses large blocks and lets small ones through, so the fetch can connect and read the
        // header, and fails when the gathered body, 300000 bytes in the end, needs a block beyond
        // the mark.
        kytest::RefuseLargeNothrowAllocations refuse(128 * 1024);
        result = downloader.fetch(urlOf(peer, "/big").c_str(), &destination[0],
                                  static_cast<int32_t>(destination.size()), 10);
        // Without a refusal the test would say nothing about memory, so the count is checked as
        // well.
        EXPECT_GT(refuse.refusals(), 0);
    }
    EXPECT_EQ(LW_HTTP::kFetchNoMemory, result);
    // The bytes gathered before the failure are not copied out.
    EXPECT_EQ(std::string(body.size(), kUntouched), destination);
}

// Bytes past the destination are received and dropped in an area of the
// fetch's own; without memory for a larger one, a small one still takes them
// all, so a long body into a short destination never fails for memory.
TEST(KyDownloader, BytesPastTheDestinationNeedNoMemory) {
    const std::string body = sample(300000);
    // The same body once with a length and once in chunks of 1000 and 299000 bytes, since the two
    // are read by different rules.
    for (const std::string& answer :
         {okAnswer(body), chunkedAnswer({body.substr(0, 1000), body.substr(1000)})}) {
        KyScriptedPeer peer({KyPeerScript::answer(answer)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string destination(4, kUntouched);
        KyFetchInfo info;
        {
            kytest::RefuseLargeNothrowAllocations refuse(16 * 1024);
            ASSERT_EQ(
                0, downloader.fetch(urlOf(peer, "/long").c_str(), &destination[0], 4, 10, &info));
            // Proves that a larger area was asked for and refused, so the success above was
            // reached with the small one.
            EXPECT_GT(refuse.refusals(), 0);
        }
        EXPECT_EQ(body.substr(0, 4), destination);
        EXPECT_EQ(static_cast<int64_t>(body.size()), info.bodyLength);
    }
}

// Regression: an explicit "Content-Length: 0" on a connection the peer keeps
// open (as after an NTLM handshake) was read to the close, so the fetch waited
// for the time-out and failed with 13. A header without any length still
// reads to the close.
TEST(KyDownloader, DeclaredEmptyBodyEndsWithoutWaitingForTheClose) {
    struct Case {
        const char* answer;
        int32_t result;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 000\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\n\r\n", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(c.answer).silent()});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string destination(8, kUntouched);
        KyFetchInfo info;
        // 0, not the time-out's 13: the body ended without waiting for the
        // close. Only the body read to the close waits out its time-out; the
        // others get time to spare for a loaded machine.
        // The peer stays silent, so a wait for the close would end with 13.
        const int32_t timeoutSeconds = c.result == 0 ? 30 : 2;
        EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/empty").c_str(), &destination[0], 8,
                                             timeoutSeconds, &info));
        if (c.result == 0) {
            EXPECT_EQ(0, info.bodyLength);
        }
    }
}

namespace {

// The fetch of an answer the peer ends with a reset (SO_LINGER 0), by the
// buffer form or the streaming form, with a time-out or without one.
int32_t fetchEndedByReset(const std::string& answer, int32_t timeout, bool streaming) {
    SCOPED_TRACE(testing::Message()
                 << "time-out " << timeout << (streaming ? ", streaming" : ", buffer"));
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(answer).reset()});
    KyDownloaderConfig config;
    KyDownloader downloader(&config);
    if (streaming) {
        RecordingSink sink;
        // The sink's bytes are not checked: "hello" may have been handed over before the reset was
        // noticed, and the code alone marks the body as incomplete.
        return downloader.fetch(urlOf(peer, "/r").c_str(), sink, timeout);
    }
    std::string destination(8, kUntouched);
    const int32_t result = downloader.fetch(urlOf(peer, "/r").c_str(), &destination[0], 8, timeout);
    // The buffer form can promise more, as it copies nothing until the body has ended properly.
    EXPECT_EQ(std::string(8, kUntouched), destination);
    return result;
}

// There is no length and no chunking, so these five bytes are a complete body just if an orderly
// close follows.
const char* const kBodyThenReset = "HTTP/1.1 200 OK\r\n\r\nhello";

} // namespace

// Regression: a body without a declared length that ended in a reset was
// taken as complete (0 with "hello", or with an empty body), although the
// reset may have cut it. Only an orderly close ends such a body.
TEST(KyDownloader, ResetEndingABodyWithoutLengthGives7) {
    struct Case {
        const char* name;
        std::string answer;
        int32_t timeout;
        bool streaming;
    };
    const std::string atOnce = "HTTP/1.1 200 OK\r\n\r\n";
    // The two answers, both time-out settings and both forms make eight cases. They differ in when
    // the reset is met, with five body bytes already read or with none, and the result must be the
    // same 7 as for a short body.
    const Case cases[] = {
        {"after some body", kBodyThenReset, 0, false},
        {"after some body", kBodyThenReset, 0, true},
        {"after some body", kBodyThenReset, 10, true},
        // A timed receive meets the reset after "hello" and returns the five
        // bytes; Linux tells a reset once, so the socket must keep it for
        // its next receive.
        {"after some body", kBodyThenReset, 10, false},
        {"right after the blank line", atOnce, 0, false},
        {"right after the blank line", atOnce, 0, true},
        {"right after the blank line", atOnce, 10, false},
        {"right after the blank line", atOnce, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(7, fetchEndedByReset(c.answer, c.timeout, c.streaming));
    }
}

// Regression: a size line that was not hex read as 0, the last chunk, and the
// two bytes after chunk data were taken without a look, so these bodies gave
// 0 with "hello" and "hel". A trailer after the last chunk is read and
// dropped.
TEST(KyDownloader, ChunkedFramingIsCheckedByBothForms) {
    struct Case {
        const char* name;
        std::string chunks;
        int32_t result;
        std::string body;
    };
    // The first fault follows a good chunk and the second lies in the two bytes after the data,
    // where "lo" stands in place of CR LF. Both give 7, as a cut body does, and not the 25 of a
    // bad header.
    const Case cases[] = {
        {"a size line that is not hex", "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", 7, ""},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", 7, ""},
        {"a trailer", "5\r\nhello\r\n0\r\nX-Checksum: 1\r\n\r\n", 0, "hello"},
    };
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const Case& c : cases) {
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (streaming ? ", streaming" : ", buffer"));
            // The peer keeps the connection open: the chunks alone must end the body.
            KyScriptedPeer peer(
                {KyPeerScript().expectHeaderBlock().send(header + c.chunks).silent()});
            KyDownloaderConfig config;
            KyDownloader downloader(&config);
            std::string body;
            if (streaming) {
                RecordingSink sink;
                EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/c").c_str(), sink, 5));
                // For a failed case the sink's bytes are set aside, since "hello" may have come
                // through before the bad size line. What counts is the result.
                body = c.result == 0 ? sink.body : "";
            } else {
                std::string destination(16, kUntouched);
                KyFetchInfo info;
                EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/c").c_str(), &destination[0], 16,
                                                     5, &info));
                // The count is 0 after a failure, so this yields an empty text without a look at
                // the result.
                body = destination.substr(0, static_cast<size_t>(info.bytesCopied));
            }
            EXPECT_EQ(c.body, body);
        }
    }
}

// The request said Connection: Close, so the stream may take bytes past
// the last chunk: it must take only what has arrived, never wait for more
// of them, and drop them.
TEST(KyDownloader, BytesAfterTheLastChunkOfAClosingConnectionAreDroppedWithoutAWait) {
    const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n";
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "buffer");
        KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().send(answer).silent()});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string body;
        // A wait for more would end with the time-out's code.
        if (streaming) {
            RecordingSink sink;
            EXPECT_EQ(0, downloader.fetch(urlOf(peer, "/c").c_str(), sink, 5));
            body = sink.body;
        } else {
            std::string destination(16, kUntouched);
            KyFetchInfo info;
            EXPECT_EQ(0, downloader.fetch(urlOf(peer, "/c").c_str(), &destination[0], 16, 5, &info));
            body = destination.substr(0, static_cast<size_t>(info.bytesCopied));
        }
        EXPECT_EQ("hello", body);
        EXPECT_NE(std::string::npos, peer.received(0).find("Connection: Close\r\n"));
    }
}

// Regression: only a Transfer-Encoding of exactly "chunked" was decoded, so
// "identity, chunked" handed the raw chunks over as the body and "gzip" coded
// bytes; Content-Length was read as atoi reads it, so "5abc" framed 5 bytes
// and differing values went unseen.
TEST(KyDownloader, TransferEncodingAndContentLengthFrameTheBody) {
    struct Case {
        const char* name;
        std::string fields;
        std::string body;
        int32_t result;
        std::string delivered;
    };
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    const std::string te = "Transfer-Encoding: ";
    const std::string cl = "Content-Length: ";
    // Code 25 refuses a header whose framing cannot be relied on: a coding other than identity or
    // chunked, chunked not standing once at the end, or a length that is not digits or has
    // conflicting values. A negative length has its own code, 5. Lengths compare as numbers, so
    // "5" and "05" agree.
    const Case cases[] = {
        // Transfer-Encoding is a list over all its fields.
        {"identity, chunked", te + "identity, chunked\r\n", chunks, 0, "hello"},
        {"chunked in capitals", te + "CHUNKED\r\n", chunks, 0, "hello"},
        {"identity and chunked on two lines", te + "identity\r\n" + te + "chunked\r\n", chunks, 0,
         "hello"},
        {"gzip, chunked", te + "gzip, chunked\r\n", chunks, 25, ""},
        {"gzip and chunked on two lines", te + "gzip\r\n" + te + "chunked\r\n", chunks, 25, ""},
        {"chunked, gzip", te + "chunked, gzip\r\n", chunks, 25, ""},
        {"chunked twice", te + "chunked, chunked\r\n", chunks, 25, ""},
        {"gzip alone", te + "gzip\r\n", "hello", 25, ""},
        {"chunked with a parameter", te + "chunked;x=1\r\n", chunks, 25, ""},
        // It takes precedence over Content-Length, whatever that says.
        {"chunked over a length", te + "chunked\r\n" + cl + "3\r\n", chunks, 0, "hello"},
        {"chunked over a broken length", cl + "abc\r\n" + te + "chunked\r\n", chunks, 0, "hello"},
        {"chunked over a negative length", cl + "-5\r\n" + te + "chunked\r\n", chunks, 0, "hello"},
        {"identity alone leaves the length", te + "identity\r\n" + cl + "5\r\n", "helloEXTRA", 0,
         "hello"},
        // Content-Length is one number of digits.
        {"a plus sign", cl + "+5\r\n", "hello", 25, ""},
        {"hex", cl + "0x5\r\n", "hello", 25, ""},
        {"letters after the digits", cl + "5abc\r\n", "hello", 25, ""},
        {"an empty value", cl + "\r\n", "hello", 25, ""},
        {"a blank inside", cl + "5 5\r\n", "hello", 25, ""},
        {"an empty list element", cl + "5,\r\n", "hello", 25, ""},
        {"a negative value", cl + "-5\r\n", "hello", 5, ""},
        {"blanks around", cl + " \t5 \r\n", "helloEXTRA", 0, "hello"},
        {"equal values in one list", cl + "5, 5\r\n", "helloEXTRA", 0, "hello"},
        {"equal values on two lines", cl + "5\r\n" + cl + "05\r\n", "helloEXTRA", 0, "hello"},
        {"values that differ in one list", cl + "5, 6\r\n", "hello!", 25, ""},
        {"values that differ on two lines", cl + "5\r\n" + cl + "6\r\n", "hello!", 25, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer(
            {KyPeerScript::answer("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n" + c.body)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        std::string destination(16, kUntouched);
        KyFetchInfo info;
        EXPECT_EQ(c.result,
                  downloader.fetch(urlOf(peer, "/t").c_str(), &destination[0], 16, 5, &info));
        // Cutting by bytesCopied makes a refused case compare as empty, while a case that copied
        // too much shows its surplus.
        EXPECT_EQ(c.delivered, destination.substr(0, static_cast<size_t>(info.bytesCopied)));
    }
}

// Regression: only 100 was skipped, so a "103 Early Hints" before the 200
// ended the fetch with 103. Every interim answer but 101 is skipped, within
// the header budget.
TEST(KyDownloader, InterimAnswersBeforeTheFinalOneAreSkipped) {
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    std::string endless;
    // 300 KiB of interim answers exceed the budget of 256 KiB although each is just 61 bytes long.
    // The budget therefore has to run across all the header blocks of a fetch; counted anew for
    // each block, the skipping could go on for as long as the peer sends.
    while (endless.size() < 300 * 1024) {
        endless += "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
    }
    struct Case {
        const char* name;
        std::string answer;
        int32_t result;
    };
    // The last two cases mark where skipping stops. 101 is handed back as the result although a
    // 200 follows it, and the endless row ends with 24 before its final answer is reached.
    const Case cases[] = {
        {"102", "HTTP/1.1 102 Processing\r\n\r\n" + final, 0},
        {"103 with a field",
         "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" + final, 0},
        {"199", "HTTP/1.1 199 Odd\r\n\r\n" + final, 0},
        {"several kinds",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\n\r\n"
         "HTTP/1.1 102 Processing\r\n\r\n" +
             final,
         0},
        {"101 is final", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + final, 101},
        {"past the header budget", endless + final, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        char destination[8] = {};
        EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/i").c_str(), destination, 8, 5));
        if (c.result == 0) {
            EXPECT_EQ("hello", std::string(destination, 5));
        }
    }
}

namespace {

// "HTTP/1.1 200 OK" with a body of two bytes and padding fields, whose
// header block (its blank line included) is exactly size bytes.
std::string answerWithHeaderOf(size_t size) {
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    const std::string blankLine = "\r\n";
    // The five bytes that a field needs with no padding at all.
    const size_t shortest = std::string("X: \r\n").size();
    while (header.size() + blankLine.size() < size) {
        size_t left = size - header.size() - blankLine.size();
        size_t line = left < 1000 ? left : 1000;
        // Keeps the rest fillable. With 1003 bytes left, a line of 1000 would leave 3, too few for
        // a field, so it shrinks to 995 and the last line gets 8.
        if (left - line != 0 && left - line < shortest) {
            line -= shortest; // leave room for one more field
        }
        // line counts the whole field with its name and CR LF, so the padding is five bytes less.
        header += "X: " + std::string(line - shortest, 'p') + "\r\n";
    }
    return header + blankLine + "ok";
}

} // namespace

// The header budget at both sides of its edge: 256 KiB of header bytes are
// read, one more ends the fetch with 24.
TEST(KyDownloader, HeaderBudgetIs256KiB) {
    struct Case {
        size_t headerBytes;
        int32_t result;
    };
    // The first size is well inside the budget, the second uses it up to the last byte of the
    // blank line, and the third is one byte over. An off-by-one in the count would fail one of the
    // last two.
    const Case cases[] = {{200 * 1024, 0}, {256 * 1024, 0}, {256 * 1024 + 1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerBytes);
        const std::string answer = answerWithHeaderOf(c.headerBytes);
        // Checks the helper itself: the first blank line, with its four bytes, must end at the
        // size asked for, or the edge would be tested at the wrong place.
        ASSERT_EQ(c.headerBytes, answer.find("\r\n\r\n") + 4);
        KyScriptedPeer peer({KyPeerScript::answer(answer)});
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        char destination[2] = {};
        EXPECT_EQ(c.result, downloader.fetch(urlOf(peer, "/h").c_str(), destination, 2, 5));
    }
}
