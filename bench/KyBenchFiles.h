#ifndef KYHTTP_BENCH_KYBENCHFILES_H
#define KYHTTP_BENCH_KYBENCHFILES_H

#include <cstdint>
#include <string>

namespace kybench {

// Writes size bytes of a fixed pseudo-random sequence to path (mode 0644),
// a piece at a time so that even a 1 GiB file costs this process no memory.
// No piece repeats another one, so a lost or doubled piece shows.
bool writeBodyFile(const std::string& path, uint64_t size);

// True when both files exist and hold the same bytes.
bool sameFileContent(const std::string& left, const std::string& right);

// Writes to framedPath a whole HTTP response whose body is the file at
// bodyPath: in chunks of chunkBytes (the last one shorter) when chunkBytes
// is above 0, else by Content-Length. The connection closes after it.
bool writeFramedResponse(const std::string& bodyPath, const std::string& framedPath,
                         uint64_t chunkBytes);

// The size of a file, or -1.
int64_t fileSize(const std::string& path);

} // namespace kybench

#endif
