#include "TempFolder.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <ftw.h>
#include <unistd.h>
#endif

namespace kytest {

namespace {

#ifdef _WIN32
// Tries fresh names in the user's temporary folder until one can be made.
std::string makeFolder() {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH)
        return std::string();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = std::string(base) + "kyhttp-foundation-" +
                                std::to_string(_getpid()) + "-" + std::to_string(attempt);
        if (_mkdir(candidate.c_str()) == 0)
            return candidate;
    }
    return std::string();
}

// The tests make plain files only, so one level is enough.
void removeFolder(const std::string& root) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((root + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                std::remove((root + "\\" + entry.cFileName).c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    _rmdir(root.c_str());
}
#else
std::string makeFolder() {
    char pattern[] = "/tmp/kyhttp-foundation-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void removeFolder(const std::string& root) {
    ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
#endif

} // namespace

TempFolder::TempFolder() : root(makeFolder()) {}

TempFolder::~TempFolder() {
    if (!root.empty())
        removeFolder(root);
}

std::string TempFolder::write(const char* name, const std::string& content) const {
    std::string path = file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    return path;
}

std::string TempFolder::read(const char* name) const {
    std::FILE* f = std::fopen(file(name).c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content.append(chunk, got);
    std::fclose(f);
    return content;
}

} // namespace kytest
