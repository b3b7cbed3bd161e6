#ifndef KYHTTP_TESTS_SUPPORT_KYTEMPDIR_H
#define KYHTTP_TESTS_SUPPORT_KYTEMPDIR_H

#include <cstddef>
#include <string>

namespace kytest {

// Deterministic bytes for body checks: byte i depends only on i, so a shorter
// file is a prefix of a longer one. Every byte value occurs, CR, LF and NUL
// included, and the sequence has no short period, so a lost, doubled or
// shifted piece shows up in a byte-for-byte comparison.
std::string patternBytes(std::size_t size);

// A fresh folder under $TMPDIR (or /tmp), readable and searchable by every
// user so that daemon workers running as nobody or proxy can read what it
// holds. The destructor removes it with everything in it, whoever owns the
// entries. Paths given to the methods are relative to path().
class KyTempDir {
public:
    // Creates the folder; ok() tells whether that worked.
    explicit KyTempDir(const char* label = "kytest");
    ~KyTempDir();
    KyTempDir(const KyTempDir&) = delete;
    KyTempDir& operator=(const KyTempDir&) = delete;

    // True when the folder exists.
    bool ok() const { return !root.empty(); }
    // The absolute path of the folder, empty when creation failed.
    const std::string& path() const { return root; }
    // path()/relative; creates nothing.
    std::string file(const std::string& relative) const { return root + "/" + relative; }

    // Creates path()/relative and its missing parents with mode 0755 (the
    // umask does not apply). Returns false when a folder cannot be made.
    bool makeDir(const std::string& relative) const;
    // Writes exactly content to path()/relative (mode 0644, parents made as
    // by makeDir). Returns false when any step fails.
    bool writeFile(const std::string& relative, const std::string& content) const;
    // Writes content as writeFile does and returns path()/relative, or an
    // empty path (which opens nothing) when the write failed.
    std::string writtenFile(const std::string& relative, const std::string& content) const;
    // Writes patternBytes(size) to path()/relative, as writeFile does.
    bool writeSizedFile(const std::string& relative, std::size_t size) const;
    // The whole content of path()/relative, or an empty string when it cannot
    // be read; *found (when given) tells the two apart.
    std::string readFile(const std::string& relative, bool* found = nullptr) const;

private:
    std::string root;
};

} // namespace kytest

#endif
