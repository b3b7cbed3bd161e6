#ifndef KYHTTP_TESTS_HTTP_CHUNKEDWIRE_H
#define KYHTTP_TESTS_HTTP_CHUNKEDWIRE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace kytest {

// data in chunks of chunk bytes, then the last chunk.
inline std::string inChunks(const std::string& data, std::size_t chunk) {
    std::string wire;
    char line[32];
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const std::string piece = data.substr(at, chunk);
        std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
        wire += line + piece + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

} // namespace kytest

#endif
