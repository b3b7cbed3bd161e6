/*
 * Opens, positions and closes a C runtime FILE that the stream owns or borrows. Mode masks and
 * seek origins are first translated to their runtime forms, and a value without a translation is
 * refused before any runtime call. A null file means that nothing is held, and failures are
 * recorded in the inherited state word.
 */
#include "foundation/KySimpleStream.h"

namespace LW_HTTP {

namespace {

struct ModeRow {
    ios_base::openmode mode;
    const char* runtimeMode;
};

// Every accepted combination of modes without ate; any other is refused.
constexpr ModeRow kModeTable[] = {
    {ios_base::in, "r"},
    {ios_base::out, "w"},
    {ios_base::out | ios_base::trunc, "w"},
    {ios_base::out | ios_base::app, "a"},
    {ios_base::in | ios_base::binary, "rb"},
    {ios_base::out | ios_base::binary, "wb"},
    {ios_base::out | ios_base::trunc | ios_base::binary, "wb"},
    {ios_base::out | ios_base::app | ios_base::binary, "ab"},
    {ios_base::in | ios_base::out, "r+"},
    {ios_base::in | ios_base::out | ios_base::trunc, "w+"},
    {ios_base::in | ios_base::out | ios_base::app, "a+"},
    {ios_base::in | ios_base::out | ios_base::binary, "r+b"},
    {ios_base::in | ios_base::out | ios_base::trunc | ios_base::binary, "w+b"},
    {ios_base::in | ios_base::out | ios_base::app | ios_base::binary, "a+b"},
};

// The whole mask must match a row: out | trunc gives "w", while trunc alone gives null, which open
// turns into failbit.
const char* runtimeModeFor(ios_base::openmode mode) {
    for (const ModeRow& row : kModeTable) {
        if (row.mode == mode)
            return row.runtimeMode;
    }
    return nullptr;
}

bool toRuntimeOrigin(int32_t origin, int& whence) {
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        return true;
    case 1:
        whence = SEEK_CUR;
        return true;
    case 2:
        whence = SEEK_END;
        return true;
    default:
        return false;
    }
}

} // namespace

KySimpleStream::KySimpleStream() : file(nullptr), ownsFile(1) {}

KySimpleStream::KySimpleStream(std::FILE* handle) : file(handle), ownsFile(handle ? 0 : 1) {}

KySimpleStream::KySimpleStream(const char* path, openmode mode) : file(nullptr), ownsFile(1) {
    open(path, mode);
}

KySimpleStream::~KySimpleStream() {
    if (ownsFile)
        close();
}

void KySimpleStream::open(const char* path, openmode mode) {
    close();
    // The mode strings cannot express ate, so it is masked out here and applied by the seek to the
    // end below.
    const char* runtimeMode = runtimeModeFor(mode & ~ate);
    if (!runtimeMode || !path) {
        state = failbit;
        return;
    }
    file = std::fopen(path, runtimeMode);
    if (!file) {
        state = failbit;
        return;
    }
    // An earlier borrowed handle may have left this at 0, and the destructor would then leave the
    // new file open.
    ownsFile = 1;
    state = 0;
    if ((mode & ate) && std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        file = nullptr;
    }
}

void KySimpleStream::close() {
    if (!file)
        return;
    if (std::fclose(file) != 0)
        state = failbit;
    // The handle is unusable after fclose even when that reports an error, so it is dropped either
    // way and never closed twice.
    file = nullptr;
}

KySimpleStream& KySimpleStream::seek(int32_t offset, int32_t origin) {
    int whence = SEEK_SET;
    if (!file || !toRuntimeOrigin(origin, whence) || std::fseek(file, offset, whence) != 0)
        state = badbit;
    else
        state = 0;
    return *this;
}

int32_t KySimpleStream::tell() {
    if ((state & failbit) || !file)
        return -1;
    // Repositioning by 0 first settles a pending write or read-ahead.
    std::fpos_t position;
    if (std::fseek(file, 0, SEEK_CUR) != 0 || std::fgetpos(file, &position) != 0)
        return -1;
    long offset = std::ftell(file);
    // Where long has 64 bits an offset such as 3000000000 can arrive here, and the cast below
    // could not hold it.
    if (offset < 0 || offset > INT32_MAX)
        return -1;
    return int32_t(offset);
}

} // namespace LW_HTTP
