#ifndef KYHTTP_FOUNDATION_KYSIMPLESTREAM_H
#define KYHTTP_FOUNDATION_KYSIMPLESTREAM_H

#include <cstdint>
#include <cstdio>

#include "foundation/ios_base.h"

namespace LW_HTTP {

// A byte stream over a runtime FILE handle that it owns (opened by path) or
// borrows (handed in). Failures show in the state word; a missing file is
// badbit, never a runtime call on a null handle.
class KySimpleStream : public ios_base {
public:
    // No file.
    KySimpleStream();
    // Borrows handle: the destructor leaves it open, close() and open() do not.
    // A null handle is no file.
    explicit KySimpleStream(std::FILE* handle);
    // Opens path with mode as given (see open).
    KySimpleStream(const char* path, openmode mode);
    // Closes the file when it is owned.
    virtual ~KySimpleStream();
    KySimpleStream(const KySimpleStream&) = delete;
    KySimpleStream& operator=(const KySimpleStream&) = delete;

    // Closes any file held, then opens path with one of the accepted modes
    // (ate aside): state 0 and an owned file, or failbit and no file. With
    // ate the file is positioned at its end; when that fails it is closed.
    void open(const char* path, openmode mode);
    // Closes the file held, owned or borrowed, and forgets it; failbit when
    // the runtime reports a failing close.
    void close();
    bool isOpen() const { return file != nullptr; }
    // origin 0 from the start, 1 from the current position, 2 from the end.
    // state 0, or badbit without a file or when the runtime refuses.
    KySimpleStream& seek(int32_t offset, int32_t origin);
    // The byte offset from the start, or -1 while failbit is set, without a
    // file, or when the position is unknown or beyond 32 bits. state unchanged.
    int32_t tell();

protected:
    std::FILE* file;
    // 1 when the destructor closes the file.
    int32_t ownsFile;
};

} // namespace LW_HTTP

#endif
