// A body longer than 2^31 - 1 bytes from a real nginx, by Content-Length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"

namespace {

// 3 GiB and a few bytes: past both the int32 and the uint32 range of a length.
constexpr int64_t kBigBodyBytes = (int64_t(3) << 30) + 7;
const std::string kTail = "THE-END";

// Counts what it is handed and keeps the last bytes.
class CountingSink : public LW_HTTP::KyBodySink {
public:
    void begin(int64_t declaredLength) override { declared = declaredLength; }
    int32_t write(const char* bytes, int32_t length) override {
        count += length;
        tail.append(bytes, static_cast<size_t>(length));
        if (tail.size() > kTail.size()) {
            tail.erase(0, tail.size() - kTail.size());
        }
        return 1;
    }
    int64_t declared = -2;
    int64_t count = 0;
    std::string tail;
};

// A sparse file of zero bytes that ends in kTail, under nginx's root.
bool serveSparseFile(const kytest::KyNginxPeer& nginx, const std::string& name) {
    if (!nginx.serve(name, "")) {
        return false;
    }
    const std::string path = nginx.docRoot() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const off_t tailAt = static_cast<off_t>(kBigBodyBytes - static_cast<int64_t>(kTail.size()));
    const bool written =
        ::ftruncate(fd, static_cast<off_t>(kBigBodyBytes)) == 0 &&
        ::pwrite(fd, kTail.data(), kTail.size(), tailAt) == static_cast<ssize_t>(kTail.size());
    return ::close(fd) == 0 && written;
}

} // namespace

// Regression: the length was read into an int32 that saturated, so this body
// gave 0 after 2,147,483,647 bytes, cut without a word. The streams count a
// declared length in 64 bits: the streaming fetch delivers it whole.
TEST(KyLargeBody, ContentLengthPastTwoGibibytesIsDeliveredWhole) {
    kytest::KyNginxPeer nginx;
    ASSERT_TRUE(serveSparseFile(nginx, "big.bin"));
    ASSERT_TRUE(nginx.start());
    LW_HTTP::KyDownloaderConfig config;
    LW_HTTP::KyDownloader downloader(&config);
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, downloader.fetch(nginx.url("/big.bin").c_str(), sink, 30));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(kBigBodyBytes, sink.declared);
    EXPECT_EQ(kBigBodyBytes, sink.count);
    EXPECT_EQ(kTail, sink.tail);
    std::printf("%lld bytes streamed in %.1f s\n", static_cast<long long>(sink.count), seconds);

    // The buffer form reads it whole too and keeps what fits.
    char head[16] = {};
    LW_HTTP::KyFetchInfo info;
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(0, downloader.fetch(nginx.url("/big.bin").c_str(), head, sizeof head, 30, &info));
    std::printf("%lld bytes read into a buffer in %.1f s\n",
                static_cast<long long>(info.bodyLength),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count());
    EXPECT_EQ(kBigBodyBytes, info.bodyLength);
    EXPECT_EQ(static_cast<int64_t>(sizeof head), info.bytesCopied);
    EXPECT_EQ(std::string(sizeof head, '\0'), std::string(head, sizeof head));
}
