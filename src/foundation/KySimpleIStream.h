#ifndef KYHTTP_FOUNDATION_KYSIMPLEISTREAM_H
#define KYHTTP_FOUNDATION_KYSIMPLEISTREAM_H

#include <cstdint>
#include <cstdio>

#include "foundation/KySimpleStream.h"

namespace LW_HTTP {

// An input byte stream over a runtime FILE handle. Every byte value, 0xFF
// included, is data; the end of input is the runtime's end-of-file result.
class KySimpleIStream : public KySimpleStream {
public:
    KySimpleIStream();
    // Borrows handle (see KySimpleStream).
    explicit KySimpleIStream(std::FILE* handle);
    // Opens path with mode exactly as given: in is not added.
    KySimpleIStream(const char* path, openmode mode);
    ~KySimpleIStream() override;

    // The base open with in added, then back to the start (badbit when that fails).
    void open(const char* path, openmode mode);
    // Up to n bytes into buffer; gcount() tells how many. eofbit when fewer
    // arrived, badbit without a file or buffer.
    void read(void* buffer, uint64_t n);
    // The next byte (0..255) with state 0, or -1 with eofbit at the end or
    // badbit without a file.
    int32_t get();
    // Stores bytes up to and including delimiter, at most n - 1 of them, then a
    // 0 byte (the buffer holds n bytes). state 0 when the delimiter ended the
    // line; eofbit at the end of input (plus failbit when nothing was stored);
    // failbit when the buffer filled first or n < 1; badbit without a file or buffer.
    KySimpleIStream& getline(char* buffer, int32_t n, char delimiter);
    // Skips up to n bytes, stopping right after delimiter; eofbit when the
    // input ended first, badbit without a file.
    KySimpleIStream& ignore(int32_t n, char delimiter);
    // Steps back over the byte just read when it equals byte (state 0, the
    // next read returns it); badbit, position unchanged, when it differs or
    // the runtime cannot step back.
    KySimpleIStream& putback(char byte);
    // The bytes taken by the last read, get, getline or ignore.
    uint64_t gcount() const { return lastCount; }

private:
    uint64_t lastCount = 0;
};

} // namespace LW_HTTP

#endif
