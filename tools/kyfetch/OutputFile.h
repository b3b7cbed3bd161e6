#ifndef KYFETCH_OUTPUTFILE_H
#define KYFETCH_OUTPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kyfetch {

// Where the body goes. A regular FILE (or a path that does not exist yet) is
// written through a temporary file beside it and renamed onto it only when
// the fetch succeeded, so a failed fetch leaves an existing FILE as it was.
// A FILE that exists and is not a regular file (/dev/null, a pipe, a
// terminal) is written directly and never replaced. Without a FILE, or with
// "-", the body goes to standard output.
class OutputFile {
public:
    OutputFile() = default;
    // Removes a temporary file that was not committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // false with a message in error when the file cannot be opened.
    bool open(const std::string& path, std::string& error);
    // Opens path to add to its end (made when it does not exist), written
    // directly: a resumed body goes after the bytes already there.
    bool openAppending(const std::string& path, std::string& error);
    // The size of the file at path, 0 when there is none.
    static int64_t sizeOf(const std::string& path);
    // Makes the folders that path names before its file (--create-dirs).
    static bool createFolders(const std::string& path, std::string& error);
    // false when not all bytes could be written (error then says why).
    bool write(const char* bytes, size_t length, std::string& error);
    // Flushes and closes; renames a temporary file onto the path. false with
    // a message (and the temporary file removed) when that fails.
    bool commit(std::string& error);
    // Closes and removes a temporary file; a direct output is only closed.
    void discard();

    // The path for messages ("standard output" without one).
    const std::string& displayName() const { return shownName; }

private:
    bool openTemporary(const std::string& path, std::string& error);
    void closeFile();

    std::FILE* file = nullptr;
    bool ownsFile = false; // false for standard output
    std::string finalPath;
    std::string temporaryPath; // empty for a direct output
    std::string shownName = "standard output";
};

} // namespace kyfetch

#endif
