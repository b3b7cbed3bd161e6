// The library's side of the benchmark: fetches through KyDownloader and
// prints what it did and how long the fetching took, one line of
// name=value pairs on standard output.
//
//   kybench_kyhttp buffer URL SIZE [TIMEOUT [OFFSET]]
//                                                 one fetch into a SIZE-byte buffer that lies
//                                                 OFFSET bytes into a page (default: where
//                                                 new[] puts it)
//   kybench_kyhttp held URL SIZE [TIMEOUT]        the same with setHoldBodyInSocket: a body
//                                                 the socket holds whole lands straight in
//                                                 the buffer
//   kybench_kyhttp stream URL FILE [TIMEOUT]      the streaming fetch, written to FILE
//   kybench_kyhttp repeat URL COUNT SIZE [TIMEOUT] COUNT fetches into a SIZE-byte buffer
//   kybench_kyhttp reuse URL[,URL2] COUNT SIZE    COUNT fetches on one downloader keeping its
//                                                 connections, alternately to URL and URL2
//   kybench_kyhttp resume URL COUNT SIZE          the same, the connection closed after each
//                                                 fetch: new connections, resumed TLS sessions
//
// --cacert FILE before the mode admits https URLs and trusts the
// certificates of FILE in place of the system's store.
//
// Exit status 0 when every fetch returned 0, 1 otherwise, 2 for bad usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

namespace {

using LW_HTTP::KyBodySink;
using LW_HTTP::KyDownloader;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KyFetchInfo;
using LW_HTTP::KySimpleString;

constexpr int kUsageStatus = 2;
// What a host typically passes; it also puts every receive on the timed path.
constexpr int32_t kDefaultTimeoutSeconds = 30;
// What the destination is filled with before the fetch (see runBuffer).
constexpr int kTouchByte = 0xEE;
// The page size that a destination's offset is counted in.
constexpr size_t kPageBytes = 4096;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes every piece straight to a descriptor, as a program saving a
// download would.
class DescriptorSink : public KyBodySink {
public:
    explicit DescriptorSink(int fd) : fd(fd) {}

    int32_t write(const char* bytes, int32_t length) override {
        while (length > 0) {
            const ssize_t wrote = ::write(fd, bytes, static_cast<size_t>(length));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return 0;
            }
            bytes += wrote;
            length -= static_cast<int32_t>(wrote);
        }
        return 1;
    }

private:
    int fd;
};

// The configuration of every fetch: the library's defaults, and https
// against caFile's certificates when one is given.
void configure(KyDownloaderConfig& config, const char* caFile) {
    if (caFile != nullptr) {
        config.setAllowHttps(1);
        config.setCaFile(caFile);
    }
}

int32_t timeoutArgument(int argc, char** argv, int index) {
    return argc > index ? static_cast<int32_t>(std::atoi(argv[index])) : kDefaultTimeoutSeconds;
}

// offset < 0: the destination lies where new[] puts it.
int runBuffer(const char* url, long long size, int32_t timeout, long long offset,
              const char* caFile, bool hold) {
    const size_t slack = offset < 0 ? 0 : kPageBytes + static_cast<size_t>(offset);
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(size) + slack]);
    char* destination = block.get();
    if (offset >= 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(destination) % kPageBytes;
        destination += (kPageBytes - at) % kPageBytes + static_cast<size_t>(offset);
    }
    // Touch the destination first so that the fetch is not charged for its
    // page faults. Not with zeros: a virtual machine may take pages that hold
    // only zeros back after a while, and the fetch's first write to each
    // would then fault again, charging a late writer more than an early one.
    std::memset(destination, kTouchByte, static_cast<size_t>(size));
    KyDownloaderConfig config;
    configure(config, caFile);
    config.setHoldBodyInSocket(hold ? 1 : 0);
    KyDownloader downloader(&config);
    KyFetchInfo info;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = downloader.fetch(KySimpleString(url), destination,
                                            static_cast<int32_t>(size), timeout, &info);
    const double seconds = secondsSince(start);
    std::printf("result=%d bytes=%lld body=%lld held=%d seconds=%.6f\n", result,
                static_cast<long long>(info.bytesCopied), static_cast<long long>(info.bodyLength),
                info.bodyHeldBySocket, seconds);
    return result == 0 ? 0 : 1;
}

int runStream(const char* url, const char* path, int32_t timeout, const char* caFile) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    KyDownloaderConfig config;
    configure(config, caFile);
    KyDownloader downloader(&config);
    DescriptorSink sink(fd);
    int64_t body = 0;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = downloader.fetch(KySimpleString(url), sink, timeout, &body);
    const double seconds = secondsSince(start);
    const bool closed = ::close(fd) == 0;
    std::printf("result=%d bytes=%lld seconds=%.6f\n", result, static_cast<long long>(body),
                seconds);
    return result == 0 && closed ? 0 : 1;
}

int runRepeat(const char* url, long long count, long long size, int32_t timeout,
              const char* caFile) {
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(size)]);
    // Touched as runBuffer touches it.
    std::memset(destination.get(), kTouchByte, static_cast<size_t>(size));
    KyDownloaderConfig config;
    configure(config, caFile);
    const KySimpleString text(url);
    long long failures = 0;
    long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        // A downloader per fetch, as a host that fetches now and then would do.
        KyDownloader downloader(&config);
        KyFetchInfo info;
        if (downloader.fetch(text, destination.get(), static_cast<int32_t>(size), timeout, &info) !=
            0) {
            ++failures;
        }
        bytes += info.bytesCopied;
    }
    const double seconds = secondsSince(start);
    std::printf("fetches=%lld failures=%lld bytes=%lld seconds=%.6f\n", count, failures, bytes,
                seconds);
    return failures == 0 ? 0 : 1;
}

// One downloader keeping its connections, as a host that fetches one
// manifest part after the other does; with closeEach every fetch makes a
// new connection, which resumes the TLS session of the one before.
int runKept(const std::string& urls, long long count, long long size, bool closeEach,
            const char* caFile) {
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(size)]);
    KyDownloaderConfig config;
    configure(config, caFile);
    config.setReuseConnections(1);
    const size_t comma = urls.find(',');
    const KySimpleString first(urls.substr(0, comma).c_str());
    const KySimpleString second(comma == std::string::npos ? first.cStr()
                                                           : urls.substr(comma + 1).c_str());
    KyDownloader downloader(&config);
    long long failures = 0;
    long long bytes = 0;
    long long reused = 0;
    long long resumed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        KyFetchInfo info;
        if (downloader.fetch(i % 2 == 0 ? first : second, destination.get(),
                             static_cast<int32_t>(size), 30, &info) != 0) {
            ++failures;
        }
        bytes += info.bytesCopied;
        reused += info.connectionReused;
        // A kept connection reports the session its handshake made.
        resumed += info.connectionReused == 0 ? info.tls.resumed : 0;
        if (closeEach) {
            downloader.closeConnections();
        }
    }
    const double seconds = secondsSince(start);
    std::printf("fetches=%lld failures=%lld bytes=%lld seconds=%.6f reused=%lld resumed=%lld\n",
                count, failures, bytes, seconds, reused, resumed);
    return failures == 0 ? 0 : 1;
}

int usage() {
    std::fputs("usage: kybench_kyhttp [--cacert FILE] buffer URL SIZE [TIMEOUT [OFFSET]]\n"
               "       kybench_kyhttp [--cacert FILE] held URL SIZE [TIMEOUT [OFFSET]]\n"
               "       kybench_kyhttp [--cacert FILE] stream URL FILE [TIMEOUT]\n"
               "       kybench_kyhttp [--cacert FILE] repeat URL COUNT SIZE [TIMEOUT]\n"
               "       kybench_kyhttp [--cacert FILE] reuse URL[,URL2] COUNT SIZE\n"
               "       kybench_kyhttp [--cacert FILE] resume URL COUNT SIZE\n",
               stderr);
    return kUsageStatus;
}

} // namespace

int main(int argc, char** argv) {
    const char* caFile = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--cacert") == 0) {
        caFile = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4) {
        return usage();
    }
    const std::string mode = argv[1];
    if (mode == "buffer" || mode == "held") {
        const long long size = std::atoll(argv[3]);
        if (size < 1 || size > INT32_MAX) {
            return usage();
        }
        const long long offset = argc > 5 ? std::atoll(argv[5]) : -1;
        if (offset >= static_cast<long long>(kPageBytes)) {
            return usage();
        }
        return runBuffer(argv[2], size, timeoutArgument(argc, argv, 4), offset, caFile,
                         mode == "held");
    }
    if (mode == "stream") {
        return runStream(argv[2], argv[3], timeoutArgument(argc, argv, 4), caFile);
    }
    if (mode == "repeat" && argc >= 5) {
        const long long count = std::atoll(argv[3]);
        const long long size = std::atoll(argv[4]);
        if (count < 1 || size < 1 || size > INT32_MAX) {
            return usage();
        }
        return runRepeat(argv[2], count, size, timeoutArgument(argc, argv, 5), caFile);
    }
    if ((mode == "reuse" || mode == "resume") && argc >= 5) {
        const long long count = std::atoll(argv[3]);
        const long long size = std::atoll(argv[4]);
        if (count < 1 || size < 1 || size > INT32_MAX) {
            return usage();
        }
        return runKept(argv[2], count, size, mode == "resume", caFile);
    }
    return usage();
}
