// The bare limits of the machine that the library's figures are set
// against, made with no library at all:
//
//   kybench_bare repeat URL COUNT SIZE   the limit of a small fetch: COUNT rounds
//                                        of the library's exchange by bare socket
//                                        calls (connect, send the request text
//                                        the library sends, read the answer to
//                                        the peer's close), up to SIZE body bytes
//                                        kept; the line of kybench_kyhttp repeat
//   kybench_bare gather SIZE             the memory floor of the 4-argument fetch:
//                                        a block of SIZE bytes the process never
//                                        had (large pages offered, as the library
//                                        does) written in 1 MiB pieces, then
//                                        copied once into a destination touched
//                                        beforehand; prints seconds=
//
// Exit status 0 on success (every answer a 200), 1 otherwise, 2 for bad usage.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
// Room for the header block and a small body in one receive.
constexpr size_t kReceiveBytes = 64 * 1024;
// The gathered block is written in pieces of this size, as receives write it.
constexpr size_t kGatherPieceBytes = 1024 * 1024;
constexpr uintptr_t kLargePageBytes = uintptr_t{2} * 1024 * 1024;
// The destination is touched as kybench_kyhttp touches it.
constexpr int kTouchByte = 0xEE;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// http://A.B.C.D:PORT/PATH, the only form the benchmark uses.
struct Target {
    sockaddr_in address{};
    std::string host; // A.B.C.D:PORT, as the Host line carries it
    std::string path;
};

bool parseURL(const std::string& url, Target& target) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    const std::string::size_type slash = url.find('/', scheme.size());
    const std::string::size_type colon = url.find(':', scheme.size());
    if (slash == std::string::npos || colon == std::string::npos || colon > slash) {
        return false;
    }
    const std::string name = url.substr(scheme.size(), colon - scheme.size());
    target.address.sin_family = AF_INET;
    target.address.sin_port = htons(static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, name.c_str(), &target.address.sin_addr) != 1) {
        return false;
    }
    target.host = url.substr(scheme.size(), slash - scheme.size());
    target.path = url.substr(slash);
    return true;
}

// The text the library's request writer sends for this URL with a
// configuration at its defaults.
std::string requestFor(const Target& target) {
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
           "\r\nUser-Agent: Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)\r\n"
           "Accept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache,no-store\r\n"
           "Proxy-Connection: Keep-Alive\r\nConnection: Close\r\n\r\n";
}

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One exchange; the bytes of body kept (at most keep), or -1 when it failed.
long long exchange(const Target& target, const std::string& request, std::vector<char>& answer,
                   std::vector<char>& kept) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    size_t length = 0;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target.address),
                        sizeof target.address) == 0 &&
              sendAll(fd, request);
    while (ok) {
        if (length == answer.size()) {
            answer.resize(answer.size() * 2);
        }
        const ssize_t n = ::recv(fd, answer.data() + length, answer.size() - length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    const std::string head(answer.data(), length < 12 ? length : 12);
    const char* end = static_cast<const char*>(memmem(answer.data(), length, "\r\n\r\n", 4));
    if (!ok || head != "HTTP/1.1 200" || end == nullptr) {
        return -1;
    }
    const size_t bodyStart = static_cast<size_t>(end - answer.data()) + 4;
    const size_t body = length - bodyStart;
    const size_t keep = body < kept.size() ? body : kept.size();
    std::memcpy(kept.data(), answer.data() + bodyStart, keep);
    return static_cast<long long>(keep);
}

int runRepeat(const char* url, long long count, long long size) {
    Target target;
    if (!parseURL(url, target)) {
        std::fprintf(stderr, "kybench_bare: %s is not http://A.B.C.D:PORT/PATH\n", url);
        return kUsageStatus;
    }
    const std::string request = requestFor(target);
    std::vector<char> answer(kReceiveBytes);
    std::vector<char> kept(static_cast<size_t>(size));
    long long failures = 0;
    long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        const long long got = exchange(target, request, answer, kept);
        if (got < 0) {
            ++failures;
        } else {
            bytes += got;
        }
    }
    const double seconds = secondsSince(start);
    std::printf("fetches=%lld failures=%lld bytes=%lld seconds=%.6f\n", count, failures, bytes,
                seconds);
    return failures == 0 ? 0 : 1;
}

// What the library's gathered block costs without any network: fresh
// memory written as receives would write it, and the one copy at the end.
int runGather(long long size) {
    const size_t bytes = static_cast<size_t>(size);
    std::vector<char> destination(bytes, static_cast<char>(kTouchByte));
    const std::vector<char> piece(kGatherPieceBytes, static_cast<char>(kTouchByte ^ 0x5A));
    const auto start = std::chrono::steady_clock::now();
    char* block = new char[bytes];
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (first + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t end = (first + bytes) & ~(kLargePageBytes - 1);
    if (end > aligned) {
        ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
    }
    for (size_t at = 0; at < bytes; at += kGatherPieceBytes) {
        const size_t length = bytes - at < kGatherPieceBytes ? bytes - at : kGatherPieceBytes;
        std::memcpy(block + at, piece.data(), length);
    }
    std::memcpy(destination.data(), block, bytes);
    const double seconds = secondsSince(start);
    const bool same = destination[bytes / 2] == piece[0];
    delete[] block;
    std::printf("bytes=%lld seconds=%.6f\n", size, seconds);
    return same ? 0 : 1;
}

int usage() {
    std::fputs("usage: kybench_bare repeat URL COUNT SIZE\n"
               "       kybench_bare gather SIZE\n",
               stderr);
    return kUsageStatus;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "repeat" && argc >= 5) {
        const long long count = std::atoll(argv[3]);
        const long long size = std::atoll(argv[4]);
        return count < 1 || size < 1 ? usage() : runRepeat(argv[2], count, size);
    }
    if (mode == "gather" && argc >= 3) {
        const long long size = std::atoll(argv[2]);
        return size < 1 ? usage() : runGather(size);
    }
    return usage();
}
