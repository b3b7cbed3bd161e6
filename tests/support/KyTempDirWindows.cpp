// The Windows form of KyTempDir (the POSIX form is in KyTempDir.cpp), over
// std::filesystem with error codes: nothing here throws.
#include "KyTempDir.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kytest {

namespace {

namespace fs = std::filesystem;

// Names tried before the constructor gives up (another run may hold some).
constexpr int kNameAttempts = 100;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string parentOf(const std::string& relative) {
    std::string::size_type slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

} // namespace

KyTempDir::KyTempDir(const char* label) {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        return;
    const unsigned long process = ::GetCurrentProcessId();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = std::string(label) + "-" + std::to_string(process) + "-" +
                                 std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt);
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate, error) && !error) {
            root = candidate.generic_string();
            return;
        }
    }
}

KyTempDir::~KyTempDir() {
    if (!root.empty()) {
        std::error_code error;
        fs::remove_all(root, error);
    }
}

bool KyTempDir::makeDir(const std::string& relative) const {
    if (root.empty())
        return false;
    std::error_code error;
    fs::create_directories(file(relative), error);
    return fs::is_directory(file(relative), error);
}

bool KyTempDir::writeFile(const std::string& relative, const std::string& content) const {
    if (root.empty())
        return false;
    const std::string parent = parentOf(relative);
    if (!parent.empty() && !makeDir(parent))
        return false;
    File out(std::fopen(file(relative).c_str(), "wb"));
    if (!out)
        return false;
    const bool written =
        std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
    return std::fclose(out.release()) == 0 && written;
}

bool KyTempDir::writeSizedFile(const std::string& relative, std::size_t size) const {
    return writeFile(relative, patternBytes(size));
}

std::string KyTempDir::readFile(const std::string& relative, bool* found) const {
    std::string content;
    File in(root.empty() ? nullptr : std::fopen(file(relative).c_str(), "rb"));
    if (found)
        *found = in != nullptr;
    if (!in)
        return content;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        content.append(chunk, got);
    return content;
}

} // namespace kytest

#endif
