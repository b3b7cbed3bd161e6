// 32 threads of the host at once, each with its own configuration and
// downloader, 500 fetches each, straight to nginx and through squid, with
// new connections and with the downloader's kept ones: every body arrives
// whole and correct. The library shares nothing between
// fetches, so this also runs clean under ThreadSanitizer (preset tsan).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KyLoadBodies.h"
#include "KyProcessUsage.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"

namespace {

using kytest::KyLoadBodies;
using kytest::KyLoadFetch;

constexpr int kThreads = 32;
constexpr int kFetchesPerThread = 500;
constexpr int kReportedFailures = 5;
constexpr int64_t kDescriptorSlack = 2;

const KyLoadFetch kKinds[] = {
    {"/small.bin", KyLoadBodies::kSmall, KyLoadFetch::Form::buffer, 0},
    {"/chunked/medium.bin", KyLoadBodies::kMedium, KyLoadFetch::Form::buffer, 0},
    {"/large.bin", KyLoadBodies::kLarge, KyLoadFetch::Form::stream, 0},
    {"/medium.bin", KyLoadBodies::kMedium, KyLoadFetch::Form::stream, 0},
    {"/chunked/large.bin", KyLoadBodies::kLarge, KyLoadFetch::Form::buffer, 0},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// Holds every thread until all of them exist, so that the fetches overlap.
class StartLine {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        if (++arrived == kThreads) {
            open.notify_all();
        }
        open.wait(lock, [this] { return arrived >= kThreads; });
    }

private:
    std::mutex mutex;
    std::condition_variable open;
    int arrived = 0;
};

// What one thread found; written by that thread only, read after join.
struct ThreadOutcome {
    int failures = 0;
    std::vector<std::string> problems;
};

struct Proxy {
    bool use = false;
    int port = 0;
    // Each downloader keeps its connections between its fetches.
    bool reuseConnections = false;
};

void fetchMany(int index, const std::string& base, Proxy proxy, const KyLoadBodies& bodies,
               StartLine& start, ThreadOutcome& outcome) {
    LW_HTTP::KyDownloaderConfig config;
    if (proxy.use) {
        config.setUseProxy(1);
        config.setProxyType(0);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(proxy.port);
    }
    config.setReuseConnections(proxy.reuseConnections ? 1 : 0);
    LW_HTTP::KyDownloader downloader(&config);
    std::vector<char> destination(KyLoadBodies::kLarge + 1);
    start.wait();
    for (int i = 0; i < kFetchesPerThread; ++i) {
        // Threads start at different kinds, so every kind is under way at once.
        const KyLoadFetch& kind = kKinds[(i + index) % kKindCount];
        std::string problem = kytest::checkedFetch(downloader, base, kind, bodies, destination);
        if (!problem.empty() && ++outcome.failures <= kReportedFailures) {
            outcome.problems.push_back("thread " + std::to_string(index) + ", fetch " +
                                       std::to_string(i) + ": " + problem);
        }
    }
}

// Runs the threads to their end; the failures of all of them.
int runThreads(const std::string& base, Proxy proxy, const KyLoadBodies& bodies) {
    StartLine start;
    std::vector<ThreadOutcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(fetchMany, i, std::cref(base), proxy, std::cref(bodies),
                             std::ref(start), std::ref(outcomes[i]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int failures = 0;
    for (const ThreadOutcome& outcome : outcomes) {
        failures += outcome.failures;
        for (const std::string& problem : outcome.problems) {
            ADD_FAILURE() << problem;
        }
    }
    return failures;
}

class KyLoadThreads : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(KyLoadBodies::serve(nginx));
        ASSERT_TRUE(nginx.start());
        base = "http://127.0.0.1:" + std::to_string(nginx.port());
    }

    kytest::KyNginxPeer nginx;
    KyLoadBodies bodies;
    std::string base;
};

} // namespace

TEST_F(KyLoadThreads, ThirtyTwoThreadsStraightToNginxGetEveryBodyWhole) {
    const int64_t descriptorsBefore = kytest::openDescriptorCount();
    EXPECT_EQ(0, runThreads(base, Proxy(), bodies))
        << "of " << kThreads * kFetchesPerThread << " fetches";
    EXPECT_LE(kytest::openDescriptorCount(), descriptorsBefore + kDescriptorSlack);
}

TEST_F(KyLoadThreads, ThirtyTwoThreadsThroughSquidGetEveryBodyWhole) {
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    const int64_t descriptorsBefore = kytest::openDescriptorCount();
    EXPECT_EQ(0, runThreads(base, Proxy{true, squid.port()}, bodies))
        << "of " << kThreads * kFetchesPerThread << " fetches";
    EXPECT_LE(kytest::openDescriptorCount(), descriptorsBefore + kDescriptorSlack);
}

TEST_F(KyLoadThreads, ThirtyTwoThreadsKeepingTheirConnectionsGetEveryBodyWhole) {
    const int64_t descriptorsBefore = kytest::openDescriptorCount();
    EXPECT_EQ(0, runThreads(base, Proxy{false, 0, true}, bodies))
        << "of " << kThreads * kFetchesPerThread << " fetches";
    // Each downloader closed what it kept when its thread ended.
    EXPECT_LE(kytest::openDescriptorCount(), descriptorsBefore + kDescriptorSlack);
}

TEST_F(KyLoadThreads, ThirtyTwoThreadsKeepingTheirConnectionsToSquidGetEveryBodyWhole) {
    kytest::KySquidPeer squid;
    ASSERT_TRUE(squid.start());
    const int64_t descriptorsBefore = kytest::openDescriptorCount();
    EXPECT_EQ(0, runThreads(base, Proxy{true, squid.port(), true}, bodies))
        << "of " << kThreads * kFetchesPerThread << " fetches";
    EXPECT_LE(kytest::openDescriptorCount(), descriptorsBefore + kDescriptorSlack);
}
