// 10,000 fetches in a row against nginx: the process's descriptors and heap
// are the same after them as before, so nothing leaks per fetch on any of
// the paths taken (both body streams, both fetch forms, a refusal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyLoadBodies.h"
#include "KyProcessUsage.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"

namespace {

using kytest::KyLoadBodies;
using kytest::KyLoadFetch;

constexpr int kFetches = 10000;
// Lets the allocator and the process settle before the first measurement.
constexpr int kWarmUpFetches = 200;
// A leak of one descriptor per fetch would show as 10,000; this allows for
// a descriptor of the test framework or the C library opened on the way.
constexpr int64_t kDescriptorSlack = 2;
// A leak of even 8 bytes per fetch would show as 80,000 bytes.
constexpr uint64_t kHeapSlackBytes = 32 * 1024;
// The resident size also holds the allocator's free lists and stacks.
constexpr uint64_t kResidentSlackBytes = 4 * 1024 * 1024;
// Failures reported in full; the rest are only counted.
constexpr int kReportedFailures = 5;

const KyLoadFetch kRound[] = {
    {"/small.bin", KyLoadBodies::kSmall, KyLoadFetch::Form::buffer, 0},
    {"/chunked/medium.bin", KyLoadBodies::kMedium, KyLoadFetch::Form::buffer, 0},
    {"/medium.bin", KyLoadBodies::kMedium, KyLoadFetch::Form::stream, 0},
    {"/chunked/small.bin", KyLoadBodies::kSmall, KyLoadFetch::Form::stream, 0},
    {"/missing.bin", 0, KyLoadFetch::Form::buffer, 404},
};
constexpr int kRoundLength = sizeof kRound / sizeof kRound[0];

// Runs count fetches, round after round; the failures, the first ones told.
int runFetches(LW_HTTP::KyDownloader& downloader, const std::string& base,
               const KyLoadBodies& bodies, int count) {
    std::vector<char> destination(KyLoadBodies::kLarge + 1);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::string problem =
            kytest::checkedFetch(downloader, base, kRound[i % kRoundLength], bodies, destination);
        if (!problem.empty() && ++failures <= kReportedFailures) {
            ADD_FAILURE() << "fetch " << i << ": " << problem;
        }
    }
    return failures;
}

std::string base(const kytest::KyNginxPeer& nginx) {
    return "http://127.0.0.1:" + std::to_string(nginx.port());
}

} // namespace

TEST(KyLoadSeries, TenThousandFetchesLeaveDescriptorsAndHeapAsTheyWere) {
    kytest::KyNginxPeer nginx;
    ASSERT_TRUE(KyLoadBodies::serve(nginx));
    ASSERT_TRUE(nginx.start());
    const KyLoadBodies bodies;
    LW_HTTP::KyDownloaderConfig config;
    LW_HTTP::KyDownloader downloader(&config);
    ASSERT_EQ(0, runFetches(downloader, base(nginx), bodies, kWarmUpFetches));

    const int64_t descriptorsBefore = kytest::openDescriptorCount();
    const uint64_t heapBefore = kytest::heapBytesInUse();
    const uint64_t residentBefore = kytest::residentBytes();
    ASSERT_GT(descriptorsBefore, 0);

    EXPECT_EQ(0, runFetches(downloader, base(nginx), bodies, kFetches));

    const int64_t descriptorsAfter = kytest::openDescriptorCount();
    const uint64_t heapAfter = kytest::heapBytesInUse();
    const uint64_t residentAfter = kytest::residentBytes();
    EXPECT_LE(descriptorsAfter, descriptorsBefore + kDescriptorSlack)
        << "descriptors before " << descriptorsBefore << ", after " << descriptorsAfter;
    EXPECT_LE(heapAfter, heapBefore + kHeapSlackBytes)
        << "heap in use before " << heapBefore << " bytes, after " << heapAfter;
    if (!kytest::sanitizerAllocator()) {
        EXPECT_LE(residentAfter, residentBefore + kResidentSlackBytes)
            << "resident before " << residentBefore << " bytes, after " << residentAfter;
    }
    std::printf("[ figures  ] %d fetches: descriptors %lld -> %lld, heap %llu -> %llu bytes, "
                "resident %llu -> %llu KiB\n",
                kFetches, static_cast<long long>(descriptorsBefore),
                static_cast<long long>(descriptorsAfter),
                static_cast<unsigned long long>(heapBefore),
                static_cast<unsigned long long>(heapAfter),
                static_cast<unsigned long long>(residentBefore / 1024),
                static_cast<unsigned long long>(residentAfter / 1024));
}
