/*
 * Gives tests a temporary folder that is removed with its object, plus repeatable file content to
 * put in it. The constructor sets root only when the folder is ready, and an empty root is the
 * sign of failure that the methods check before touching the disk. Writing a file first creates
 * its missing parent folders.
 */
#include "KyTempDir.h"

#include <cstdint>

namespace kytest {

// Portable: the body tests of the Windows build use it too.
std::string patternBytes(std::size_t size) {
    // Each byte depends only on its offset, so patternBytes(10) equals the first 10 bytes of
    // patternBytes(100), and a test can work out any expected range again.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // splitmix64 finaliser of the offset
        std::uint64_t x = static_cast<std::uint64_t>(i) + 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        x ^= x >> 31;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

// The empty string stands for a failed write.
std::string KyTempDir::writtenFile(const std::string& relative, const std::string& content) const {
    return writeFile(relative, content) ? file(relative) : std::string();
}

} // namespace kytest

#ifndef _WIN32

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kytest {

namespace {

// Folders and files must be readable by daemon workers that run as another user.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// Open descriptors nftw may hold while walking; deeper trees are still removed.
constexpr int kRemoveWalkDescriptors = 16;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0; // keep going: a left-over entry must not stop the rest from going
}

// "a/b/c.txt" gives "a/b"; a name without a slash gives the empty string.
std::string parentOf(const std::string& relative) {
    std::string::size_type slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

KyTempDir::KyTempDir(const char* label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + label + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards. It creates the
    // folder for its owner only, hence the chmod.
    if (!::mkdtemp(&pattern[0]))
        return;
    if (::chmod(pattern.c_str(), kFolderMode) != 0) {
        ::rmdir(pattern.c_str());
        return;
    }
    root = pattern;
}

KyTempDir::~KyTempDir() {
    // FTW_DEPTH visits a folder after its contents, so it is empty when removed. FTW_PHYS removes
    // symbolic links themselves without following them.
    if (!root.empty())
        ::nftw(root.c_str(), removeEntry, kRemoveWalkDescriptors, FTW_DEPTH | FTW_PHYS);
}

// Creates one level per turn: "a/b/c" makes "a", "a/b" and then the whole path. An existing entry
// is accepted on the way, so the stat at the end checks that the result is a folder.
bool KyTempDir::makeDir(const std::string& relative) const {
    if (root.empty())
        return false;
    std::string::size_type at = 0;
    while (at != std::string::npos) {
        at = relative.find('/', at + 1);
        std::string path = file(relative.substr(0, at));
        if (::mkdir(path.c_str(), kFolderMode) == 0) {
            if (::chmod(path.c_str(), kFolderMode) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat info;
    return ::stat(file(relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool KyTempDir::writeFile(const std::string& relative, const std::string& content) const {
    if (root.empty())
        return false;
    std::string parent = parentOf(relative);
    if (!parent.empty() && !makeDir(parent))
        return false;
    std::string path = file(relative);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, content.data(), content.size());
    bool closed = ::close(fd) == 0;
    // The umask can narrow the mode given to open, and an existing file keeps its old one, so
    // chmod sets it in both cases.
    return written && closed && ::chmod(path.c_str(), kFileMode) == 0;
}

bool KyTempDir::writeSizedFile(const std::string& relative, std::size_t size) const {
    return writeFile(relative, patternBytes(size));
}

std::string KyTempDir::readFile(const std::string& relative, bool* found) const {
    std::string content;
    int fd = root.empty() ? -1 : ::open(file(relative).c_str(), O_RDONLY | O_CLOEXEC);
    // Lets the caller tell a file that could not be opened from an empty one, as both give an
    // empty string.
    if (found)
        *found = fd >= 0;
    if (fd < 0)
        return content;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

} // namespace kytest

#endif
