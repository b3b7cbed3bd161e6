// The baseline side of the benchmark: the same fetches as kybench_kyhttp,
// made with libcurl, with the same output line.
//
//   kybench_libcurl buffer URL SIZE          one transfer into a SIZE-byte buffer
//   kybench_libcurl stream URL FILE          one transfer written to FILE
//   kybench_libcurl repeat URL COUNT SIZE    COUNT transfers, a new easy handle each
//   kybench_libcurl reuse URL[,URL2] COUNT SIZE  COUNT transfers on one easy handle,
//                                            alternately to URL and URL2
//   kybench_libcurl resume URL COUNT SIZE    the same, no connection reused (FORBID_REUSE):
//                                            new connections, resumed TLS sessions
//
// --cacert FILE before the mode verifies https servers against the
// certificates of FILE (CURLOPT_CAINFO), as curl --cacert does.
//
// Exit status 0 when every transfer ended with a 200, 1 otherwise, 2 for bad usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kUsageStatus = 2;
constexpr long kStatusOK = 200;
constexpr int kTouchByte = 0xEE;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the first size bytes, counts them all: what the library's buffer fetch does.
struct BufferTarget {
    char* bytes;
    size_t size;
    size_t kept = 0;
    size_t body = 0;
};

size_t keepInBuffer(char* data, size_t one, size_t count, void* context) {
    BufferTarget& target = *static_cast<BufferTarget*>(context);
    const size_t length = one * count;
    const size_t room = target.size - target.kept;
    const size_t take = length < room ? length : room;
    std::memcpy(target.bytes + target.kept, data, take);
    target.kept += take;
    target.body += length;
    return length;
}

struct DescriptorTarget {
    int fd;
    size_t body = 0;
};

size_t writeToDescriptor(char* data, size_t one, size_t count, void* context) {
    DescriptorTarget& target = *static_cast<DescriptorTarget*>(context);
    const size_t length = one * count;
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::write(target.fd, data + done, length - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return 0; // libcurl ends the transfer with a write error
        }
        done += static_cast<size_t>(wrote);
    }
    target.body += length;
    return length;
}

// One transfer on a new easy handle; true when it ended with a 200.
bool transfer(const char* url, curl_write_callback write, void* context, const char* caFile) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return false;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, context);
    if (caFile != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    }
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    return code == CURLE_OK && status == kStatusOK;
}

int runBuffer(const char* url, long long size, const char* caFile) {
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(size)]);
    // Touched as kybench_kyhttp touches it: with bytes other than zeros.
    std::memset(destination.get(), kTouchByte, static_cast<size_t>(size));
    BufferTarget target{destination.get(), static_cast<size_t>(size)};
    const auto start = std::chrono::steady_clock::now();
    const bool ok = transfer(url, keepInBuffer, &target, caFile);
    const double seconds = secondsSince(start);
    std::printf("result=%d bytes=%zu body=%zu seconds=%.6f\n", ok ? 0 : 1, target.kept, target.body,
                seconds);
    return ok ? 0 : 1;
}

int runStream(const char* url, const char* path, const char* caFile) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    DescriptorTarget target{fd};
    const auto start = std::chrono::steady_clock::now();
    const bool ok = transfer(url, writeToDescriptor, &target, caFile);
    const double seconds = secondsSince(start);
    const bool closed = ::close(fd) == 0;
    std::printf("result=%d bytes=%zu seconds=%.6f\n", ok ? 0 : 1, target.body, seconds);
    return ok && closed ? 0 : 1;
}

int runRepeat(const char* url, long long count, long long size, const char* caFile) {
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(size)]);
    std::memset(destination.get(), kTouchByte, static_cast<size_t>(size));
    long long failures = 0;
    long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        BufferTarget target{destination.get(), static_cast<size_t>(size)};
        if (!transfer(url, keepInBuffer, &target, caFile)) {
            ++failures;
        }
        bytes += static_cast<long long>(target.kept);
    }
    const double seconds = secondsSince(start);
    std::printf("fetches=%lld failures=%lld bytes=%lld seconds=%.6f\n", count, failures, bytes,
                seconds);
    return failures == 0 ? 0 : 1;
}

// One easy handle for every transfer: libcurl keeps its connections and
// TLS sessions; with forbidReuse each transfer closes its connection.
int runKept(const std::string& urls, long long count, long long size, bool forbidReuse,
            const char* caFile) {
    std::unique_ptr<char[]> destination(new char[static_cast<size_t>(size)]);
    const size_t comma = urls.find(',');
    const std::string first = urls.substr(0, comma);
    const std::string second = comma == std::string::npos ? first : urls.substr(comma + 1);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return 1;
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepInBuffer);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, forbidReuse ? 1L : 0L);
    if (caFile != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    }
    long long failures = 0;
    long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        BufferTarget target{destination.get(), static_cast<size_t>(size)};
        curl_easy_setopt(easy, CURLOPT_URL, (i % 2 == 0 ? first : second).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &target);
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != kStatusOK) {
            ++failures;
        }
        bytes += static_cast<long long>(target.kept);
    }
    const double seconds = secondsSince(start);
    curl_easy_cleanup(easy);
    std::printf("fetches=%lld failures=%lld bytes=%lld seconds=%.6f\n", count, failures, bytes,
                seconds);
    return failures == 0 ? 0 : 1;
}

int usage() {
    std::fputs("usage: kybench_libcurl [--cacert FILE] buffer URL SIZE\n"
               "       kybench_libcurl [--cacert FILE] stream URL FILE\n"
               "       kybench_libcurl [--cacert FILE] repeat URL COUNT SIZE\n"
               "       kybench_libcurl [--cacert FILE] reuse URL[,URL2] COUNT SIZE\n"
               "       kybench_libcurl [--cacert FILE] resume URL COUNT SIZE\n",
               stderr);
    return kUsageStatus;
}

int dispatch(int argc, char** argv, const char* caFile) {
    const std::string mode = argv[1];
    if (mode == "buffer") {
        const long long size = std::atoll(argv[3]);
        return size < 1 ? usage() : runBuffer(argv[2], size, caFile);
    }
    if (mode == "stream") {
        return runStream(argv[2], argv[3], caFile);
    }
    if (mode == "repeat" && argc >= 5) {
        const long long count = std::atoll(argv[3]);
        const long long size = std::atoll(argv[4]);
        return count < 1 || size < 1 ? usage() : runRepeat(argv[2], count, size, caFile);
    }
    if ((mode == "reuse" || mode == "resume") && argc >= 5) {
        const long long count = std::atoll(argv[3]);
        const long long size = std::atoll(argv[4]);
        return count < 1 || size < 1 ? usage()
                                     : runKept(argv[2], count, size, mode == "resume", caFile);
    }
    return usage();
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
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("kybench_libcurl: libcurl did not start\n", stderr);
        return 1;
    }
    const int status = dispatch(argc, argv, caFile);
    curl_global_cleanup();
    return status;
}
