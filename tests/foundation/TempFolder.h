#ifndef KYHTTP_TESTS_FOUNDATION_TEMPFOLDER_H
#define KYHTTP_TESTS_FOUNDATION_TEMPFOLDER_H

#include <string>

namespace kytest {

// A fresh temporary folder (mkdtemp under /tmp on POSIX), removed with everything in it on
// destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return root; }
    // path()/name, not created.
    std::string file(const char* name) const { return root + "/" + name; }
    // Creates path()/name holding exactly content; returns its path.
    std::string write(const char* name, const std::string& content) const;
    // The whole content of path()/name, or "<missing>" when it cannot be read.
    std::string read(const char* name) const;

private:
    std::string root;
};

} // namespace kytest

#endif
