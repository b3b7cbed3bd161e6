#include "TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

namespace kytest {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

} // namespace

TempFolder::TempFolder() {
    char pattern[] = "/tmp/kyhttp-foundation-XXXXXX";
    if (::mkdtemp(pattern))
        root = pattern;
}

TempFolder::~TempFolder() {
    if (!root.empty())
        ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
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
