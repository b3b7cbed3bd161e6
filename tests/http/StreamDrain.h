#ifndef KYHTTP_TESTS_HTTP_STREAMDRAIN_H
#define KYHTTP_TESTS_HTTP_STREAMDRAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "http/KyInputStream.h"

namespace kytest {

// Everything a body stream handed out before it stopped, and how it stopped.
struct Drained {
    std::string bytes;
    int32_t eof = 0;
    int32_t fail = 0;
    int32_t bad = 0;
    int32_t timedOut = 0;
};

inline void noteEnding(LW_HTTP::KyInputStream& stream, Drained& drained) {
    drained.eof = stream.eof() != 0;
    drained.fail = stream.fail() != 0;
    drained.bad = stream.bad() != 0;
    drained.timedOut = stream.timedOut() != 0;
}

// Reads in pieces of piece bytes, as the fetch loop does, until eof or fail.
// Bytes of a piece that ends in fail are kept too: they did arrive.
inline Drained drainByRead(LW_HTTP::KyInputStream& stream, int32_t piece) {
    Drained drained;
    std::vector<char> scratch(static_cast<size_t>(piece));
    // Bounded so that a stream that never ends fails the test instead of hanging it.
    for (int guard = 0; guard < 1000000 && !stream.eof() && !stream.fail(); ++guard) {
        stream.read(scratch.data(), piece);
        drained.bytes.append(scratch.data(), static_cast<size_t>(stream.gcount()));
    }
    noteEnding(stream, drained);
    return drained;
}

// Takes byte after byte with get until it returns -1.
inline Drained drainByGet(LW_HTTP::KyInputStream& stream) {
    Drained drained;
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t byte = stream.get();
        if (byte < 0) {
            break;
        }
        drained.bytes.push_back(static_cast<char>(byte));
    }
    noteEnding(stream, drained);
    return drained;
}

} // namespace kytest

#endif
