// Silent and trickling peers on the virtual clock of the in-memory network:
// at every phase of a fetch a silent peer ends it with the time-out's code
// after exactly the time-out, and the whole-fetch deadline ends what the
// per-call time-out alone would let run for ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KySimpleString;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

const std::string kSocks4Grant("\0\x5a\0\0\0\0\0\0", 8);
const char* const kChallenge = "TlRMTVNTUAACAAAAAAAAAAAAAAAFggAAASNFZ4mrze8AAAAAAAAAAA==";

enum class Route { Direct, Socks };

struct Phase {
    const char* name;
    Route route;
    std::vector<KyMemoryScript> scripts;
    int32_t code;         // the fetch's result
    int32_t waitsPerCall; // time-outs met on the way: the fetch ends after that many
};

std::vector<Phase> silentPhases() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    return {
        {"SOCKS 4 reply, SOCKS 5 refused",
         Route::Socks,
         {KyMemoryScript().expect(9).stall()},
         22,
         1},
        {"SOCKS 4 reply and SOCKS 5 method choice",
         Route::Socks,
         {KyMemoryScript().expect(9).stall(), KyMemoryScript().expect(3).stall()},
         22,
         2},
        {"SOCKS 5 reply",
         Route::Socks,
         {KyMemoryScript().expect(9).send(std::string("\0\x5b", 2) + std::string(6, '\0')),
          KyMemoryScript().expect(3).send(std::string("\x05\x00", 2)).expect(10).stall()},
         22,
         1},
        {"status line", Route::Direct, {KyMemoryScript().expectHeaderBlock().stall()}, 30, 1},
        {"status line through SOCKS",
         Route::Socks,
         {KyMemoryScript().expect(9).send(kSocks4Grant).expectHeaderBlock().stall()},
         30,
         1},
        {"mid-header",
         Route::Direct,
         {KyMemoryScript().expectHeaderBlock().send(ok + "Content-Le").stall()},
         30,
         1},
        {"mid-body",
         Route::Direct,
         {KyMemoryScript().expectHeaderBlock().send(ok + "Content-Length: 10\r\n\r\nabcd").stall()},
         13,
         1},
        {"body by close",
         Route::Direct,
         {KyMemoryScript().expectHeaderBlock().send(ok + "\r\nabcd").stall()},
         13,
         1},
        {"mid-chunk-size line",
         Route::Direct,
         {KyMemoryScript()
              .expectHeaderBlock()
              .send(ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1")
              .stall()},
         13,
         1},
        {"mid-chunk",
         Route::Direct,
         {KyMemoryScript()
              .expectHeaderBlock()
              .send(ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel")
              .stall()},
         13,
         1},
        {"after the last chunk",
         Route::Direct,
         {KyMemoryScript()
              .expectHeaderBlock()
              .send(ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n")
              .stall()},
         13,
         1},
        // The challenge body times out while it is drained; the answer then
        // goes out on that socket and meets the silence again.
        {"NTLM challenge body",
         Route::Direct,
         {KyMemoryScript::answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                                 "Content-Length: 0\r\n\r\n"),
          KyMemoryScript()
              .expectHeaderBlock()
              .send(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM ") +
                    kChallenge + "\r\nContent-Length: 100\r\n\r\npart")
              .stall()},
         30,
         2},
    };
}

class StalledFetch : public ::testing::Test {
protected:
    // The fetch starts startMilliseconds into the virtual clock, so that the
    // start falls inside a second; deadlineMilliseconds, when not 0, is set
    // in its millisecond form.
    int32_t fetch(const Phase& phase, int32_t timeoutSeconds, int32_t deadlineSeconds,
                  int64_t startMilliseconds = 0, int32_t deadlineMilliseconds = 0) {
        KyMemoryNetwork network;
        network.advanceClock(startMilliseconds);
        network.addHost("srv", "10.0.0.1");
        network.addHost("proxy", "10.0.0.9");
        for (const KyMemoryScript& script : phase.scripts) {
            if (phase.route == Route::Socks) {
                network.addScript("10.0.0.9", 1080, script);
            } else {
                network.addScript("10.0.0.1", 80, script);
            }
        }
        KyDownloaderConfig config;
        config.setWwwUserName("dom\\usr");
        config.setWwwPassword("pw");
        if (phase.route == Route::Socks) {
            config.setUseProxy(1);
            config.setProxyType(1);
            config.setProxyHost("proxy");
            config.setProxyPort(1080);
        }
        config.setFetchDeadlineSeconds(deadlineSeconds);
        config.setFetchDeadlineMilliseconds(deadlineMilliseconds);
        KyDownloader downloader(&config);
        char destination[64];
        const int32_t result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                                sizeof destination, timeoutSeconds);
        elapsed = network.now();
        elapsedMilliseconds = network.nowMilliseconds() - startMilliseconds;
        EXPECT_EQ(network.openHandles(), 0u);
        EXPECT_FALSE(network.blockedForever());
        return result;
    }
    int64_t elapsed = 0;
    int64_t elapsedMilliseconds = 0;
};

TEST_F(StalledFetch, SilentPeerAtEveryPhaseEndsAfterTheTimeOut) {
    for (const Phase& phase : silentPhases()) {
        EXPECT_EQ(fetch(phase, 2, 0), phase.code) << phase.name;
        EXPECT_EQ(elapsed, 2 * phase.waitsPerCall) << phase.name;
    }
}

TEST_F(StalledFetch, SocksNegotiationWaitsItsOwn120SecondsWithoutATimeOut) {
    const Phase phase = silentPhases()[0];
    EXPECT_EQ(fetch(phase, 0, 0), 22);
    EXPECT_EQ(elapsed, 120);
}

TEST_F(StalledFetch, DeadlineEndsEveryPhaseWhateverThePerCallTimeOut) {
    for (const Phase& phase : silentPhases()) {
        for (int32_t timeout : {0, 120}) {
            EXPECT_EQ(fetch(phase, timeout, 3), phase.code)
                << phase.name << ", time-out " << timeout;
            EXPECT_EQ(elapsed, 3) << phase.name << ", time-out " << timeout;
        }
    }
}

// The deadline is kept to the millisecond: a fetch that starts late in a
// second still gets all of its time (read in whole seconds, a 2-second
// deadline that began at 0.9 s ended at 2.0 s, 1.1 s after the start).
TEST_F(StalledFetch, DeadlineNeverEndsBeforeItsTimeWhereverTheFetchStarts) {
    struct Limit {
        const char* name;
        int32_t seconds;
        int32_t milliseconds;
        int64_t waited; // milliseconds from the start of the fetch
    };
    const Limit limits[] = {
        {"2 s", 2, 0, 2000},
        {"500 ms", 0, 500, 500},
        {"1500 ms", 0, 1500, 1500},
        {"milliseconds take the place of seconds", 5, 1500, 1500},
    };
    for (const Phase& phase : silentPhases()) {
        for (const Limit& limit : limits) {
            for (int64_t start : {0, 100, 900, 999}) {
                SCOPED_TRACE(testing::Message() << phase.name << ", " << limit.name << ", start at "
                                                << start << " ms");
                EXPECT_EQ(fetch(phase, 0, limit.seconds, start, limit.milliseconds), phase.code);
                EXPECT_EQ(elapsedMilliseconds, limit.waited);
            }
        }
    }
}

// The per-call time-out keeps its whole seconds, counted from the second in
// which the call began.
TEST_F(StalledFetch, PerCallTimeOutKeepsItsWholeSecondsFromALateStart) {
    for (const Phase& phase : silentPhases()) {
        SCOPED_TRACE(phase.name);
        EXPECT_EQ(fetch(phase, 2, 0, 900), phase.code);
        EXPECT_EQ(elapsedMilliseconds, 2000 * phase.waitsPerCall);
    }
}

// One byte a second keeps every one-byte receive of the header reader within
// a 2-second time-out, and a chunked body of one-byte chunks never ends.
struct Trickle {
    const char* name;
    KyMemoryScript script;
    int32_t codeAtDeadline;
};

std::vector<Trickle> trickles() {
    return {
        {"header fields",
         KyMemoryScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 200 OK\r\n")
             .trickleForever("X-Pad: a\r\n", 1),
         30},
        {"chunked body",
         KyMemoryScript()
             .expectHeaderBlock()
             .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
             .trickleForever("1\r\nx\r\n", 1),
         13},
    };
}

TEST(TricklingPeer, IsHeldOnlyByThePerCallTimeOut) {
    for (const Trickle& trickle : trickles()) {
        KyMemoryNetwork network;
        network.addHost("srv", "10.0.0.1");
        network.addScript("10.0.0.1", 80, trickle.script);
        constexpr int64_t kClockLimit = 20000;
        network.setClockLimit(kClockLimit);
        KyDownloaderConfig config;
        KyDownloader downloader(&config);
        char destination[16];
        const int32_t result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                                sizeof destination, 2);
        // Only the network's own clock limit stopped it.
        EXPECT_TRUE(network.clockLimitReached()) << trickle.name;
        EXPECT_EQ(network.now(), kClockLimit) << trickle.name;
        EXPECT_NE(result, 0) << trickle.name;
        EXPECT_EQ(network.openHandles(), 0u);
    }
}

TEST(TricklingPeer, EndsByTheFetchDeadline) {
    for (const Trickle& trickle : trickles()) {
        KyMemoryNetwork network;
        network.addHost("srv", "10.0.0.1");
        network.addScript("10.0.0.1", 80, trickle.script);
        KyDownloaderConfig config;
        config.setFetchDeadlineSeconds(30);
        KyDownloader downloader(&config);
        char destination[16];
        EXPECT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                   sizeof destination, 2),
                  trickle.codeAtDeadline)
            << trickle.name;
        EXPECT_EQ(network.now(), 30) << trickle.name;
        EXPECT_FALSE(network.clockLimitReached());
        EXPECT_EQ(network.openHandles(), 0u);
    }
}

TEST(FetchDeadline, IsOffByDefaultAndLeavesAFastFetchAlone) {
    KyDownloaderConfig config;
    EXPECT_EQ(config.getFetchDeadlineSeconds(), 0);
    KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addScript("10.0.0.1", 80,
                      KyMemoryScript::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    config.setFetchDeadlineSeconds(1);
    KyDownloader downloader(&config);
    char destination[2];
    EXPECT_EQ(downloader.fetch(KySimpleString("http://srv/a.txt"), destination, 2, 0), 0);
    EXPECT_EQ(std::string(destination, 2), "ok");
}

} // namespace

namespace {

struct SlowBody {
    const char* name;
    std::string header; // sent at once
    std::string body;   // then trickled, and the peer closes
    uint64_t secondsPerByte;
    int32_t result;
};

std::vector<SlowBody> slowBodies() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string byLength = ok + "Content-Length: 5\r\n\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n";
    return {
        {"by length, a byte a second", byLength, "hello", 1, 0},
        {"by close, a byte a second", ok + "\r\n", "hello", 1, 0},
        {"chunked, a byte a second", chunked, chunks, 1, 0},
        {"by length, a byte every 3 seconds", byLength, "hello", 3, 13},
        {"chunked, a byte every 3 seconds", chunked, chunks, 3, 13},
    };
}

} // namespace

// Both forms wait for the next byte of the body, within the time-out, never
// for a whole piece: a body that keeps coming arrives however slowly, and a
// silence longer than the time-out ends it with 13 (the buffer form once
// waited for 1024-byte pieces, and timed out on any slow body).
TEST(SlowBody, EachFormWaitsForTheNextByteWithinTheTimeOut) {
    for (const SlowBody& c : slowBodies()) {
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (streaming ? ", streaming" : ", buffer"));
            KyMemoryNetwork network;
            network.addHost("srv", "10.0.0.1");
            network.addScript("10.0.0.1", 80,
                              KyMemoryScript()
                                  .expectHeaderBlock()
                                  .send(c.header)
                                  .trickle(c.body, c.secondsPerByte)
                                  .close());
            KyDownloaderConfig config;
            KyDownloader downloader(&config);
            std::string body;
            int32_t result = -1;
            if (streaming) {
                struct Gathering : LW_HTTP::KyBodySink {
                    int32_t write(const char* bytes, int32_t length) override {
                        got.append(bytes, static_cast<size_t>(length));
                        return 1;
                    }
                    std::string got;
                } sink;
                result = downloader.fetch(KySimpleString("http://srv/a.txt"), sink, 2);
                body = sink.got;
            } else {
                char destination[16];
                LW_HTTP::KyFetchInfo info;
                result = downloader.fetch(KySimpleString("http://srv/a.txt"), destination,
                                          sizeof destination, 2, &info);
                body.assign(destination, static_cast<size_t>(info.bytesCopied));
            }
            EXPECT_EQ(c.result, result);
            if (c.result == 0) {
                EXPECT_EQ("hello", body);
                EXPECT_EQ(static_cast<int64_t>(c.body.size()), network.now());
            } else {
                EXPECT_EQ(2, network.now()) << "ends when the time-out runs out";
            }
            EXPECT_EQ(network.openHandles(), 0u);
        }
    }
}
