#include "KyBenchFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kybench {

namespace {

// Large enough that writing and comparing cost few calls, small enough to
// keep this process's memory low.
constexpr size_t kPieceBytes = 1 << 20;

uint64_t mix(uint64_t x) {
    // splitmix64 finaliser
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// Fills as much as the file holds; the count, or -1 on an error.
ssize_t readFull(int fd, char* bytes, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, bytes + got, length - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

bool writeBodyFile(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, 0644);
    std::vector<uint64_t> piece(kPieceBytes / sizeof(uint64_t));
    for (size_t i = 0; i < piece.size(); ++i) {
        piece[i] = mix(i);
    }
    bool ok = true;
    for (uint64_t offset = 0, index = 0; ok && offset < size; offset += kPieceBytes, ++index) {
        // The piece's number in its first word makes every piece unique.
        piece[0] = mix(index ^ 0x5bd1e995ULL);
        const uint64_t left = size - offset;
        const size_t length = left < kPieceBytes ? static_cast<size_t>(left) : kPieceBytes;
        ok = writeAll(fd, reinterpret_cast<const char*>(piece.data()), length);
    }
    return ::close(fd) == 0 && ok;
}

bool sameFileContent(const std::string& left, const std::string& right) {
    const int a = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open(right.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = a >= 0 && b >= 0;
    std::vector<char> pieceA(kPieceBytes), pieceB(kPieceBytes);
    while (same) {
        const ssize_t na = readFull(a, pieceA.data(), kPieceBytes);
        const ssize_t nb = readFull(b, pieceB.data(), kPieceBytes);
        if (na < 0 || na != nb ||
            std::memcmp(pieceA.data(), pieceB.data(), static_cast<size_t>(na)) != 0) {
            same = false;
        } else if (na == 0) {
            break;
        }
    }
    if (a >= 0) {
        ::close(a);
    }
    if (b >= 0) {
        ::close(b);
    }
    return same;
}

int64_t fileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool writeFramedResponse(const std::string& bodyPath, const std::string& framedPath,
                         uint64_t chunkBytes) {
    const int64_t size = fileSize(bodyPath);
    const int in = ::open(bodyPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(framedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = size >= 0 && in >= 0 && out >= 0;
    std::string header = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    header += chunkBytes > 0 ? "Transfer-Encoding: chunked\r\n\r\n"
                             : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    ok = ok && writeAll(out, header.data(), header.size());
    const size_t piece = chunkBytes > 0 ? static_cast<size_t>(chunkBytes) : kPieceBytes;
    std::vector<char> bytes(piece);
    for (int64_t left = size; ok && left > 0;) {
        const size_t want = left < static_cast<int64_t>(piece) ? static_cast<size_t>(left) : piece;
        ok = readFull(in, bytes.data(), want) == static_cast<ssize_t>(want);
        char line[32];
        const int lineLength = std::snprintf(line, sizeof line, "%zx\r\n", want);
        ok = ok && (chunkBytes == 0 || writeAll(out, line, static_cast<size_t>(lineLength)));
        ok = ok && writeAll(out, bytes.data(), want);
        ok = ok && (chunkBytes == 0 || writeAll(out, "\r\n", 2));
        left -= static_cast<int64_t>(want);
    }
    ok = ok && (chunkBytes == 0 || writeAll(out, "0\r\n\r\n", 5));
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0 && ::close(out) != 0) {
        ok = false;
    }
    return ok;
}

} // namespace kybench
