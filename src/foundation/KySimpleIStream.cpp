/*
 * Reads bytes from the FILE handle held by the base stream and reports each outcome through the
 * shared state. The reading calls also keep lastCount, which gcount returns, so both must be
 * looked at before the next call replaces them.
 */
#include "foundation/KySimpleIStream.h"

namespace LW_HTTP {

KySimpleIStream::KySimpleIStream() = default;

KySimpleIStream::KySimpleIStream(std::FILE* handle) : KySimpleStream(handle) {}

KySimpleIStream::KySimpleIStream(const char* path, openmode mode) : KySimpleStream(path, mode) {}

KySimpleIStream::~KySimpleIStream() = default;

void KySimpleIStream::open(const char* path, openmode mode) {
    KySimpleStream::open(path, mode | in);
    // The seek makes reading begin at the first byte whatever position the mode left.
    if (file && std::fseek(file, 0, SEEK_SET) != 0)
        state = badbit;
}

void KySimpleIStream::read(void* buffer, uint64_t n) {
    lastCount = 0;
    if (!file || !buffer) {
        state = badbit;
        return;
    }
    lastCount = std::fread(buffer, 1, n, file);
    state = lastCount < n ? eofbit : 0;
}

int32_t KySimpleIStream::get() {
    if (!file) {
        state = badbit;
        return -1;
    }
    int byte = std::fgetc(file);
    if (byte == EOF) {
        state = eofbit;
        return -1;
    }
    state = 0;
    lastCount = 1;
    return byte;
}

KySimpleIStream& KySimpleIStream::getline(char* buffer, int32_t n, char delimiter) {
    if (!file || !buffer) {
        state = badbit;
        return *this;
    }
    lastCount = 0;
    if (n <= 0) {
        state = failbit;
        return *this;
    }
    // One byte is kept back for the terminator, so n = 1 stores no input and ends with failbit.
    const uint64_t room = uint64_t(n) - 1;
    // fgetc returns 0..255, so a delimiter of 0x80 or above would never match as a negative char.
    const int wanted = static_cast<unsigned char>(delimiter);
    // This value stands when the loop ends because the buffer is full. With n = 4 and the input
    // "abcde", "abc" is stored and "d" is read next.
    state = failbit;
    while (lastCount < room) {
        int byte = std::fgetc(file);
        if (byte == EOF) {
            state = lastCount == 0 ? eofbit | failbit : eofbit;
            break;
        }
        buffer[lastCount++] = char(byte);
        if (byte == wanted) {
            state = 0;
            break;
        }
    }
    buffer[lastCount] = 0;
    return *this;
}

KySimpleIStream& KySimpleIStream::ignore(int32_t n, char delimiter) {
    if (!file) {
        state = badbit;
        return *this;
    }
    lastCount = 0;
    state = 0;
    const int wanted = static_cast<unsigned char>(delimiter);
    for (int32_t i = 0; i < n; ++i) {
        int byte = std::fgetc(file);
        if (byte == EOF) {
            state = eofbit;
            break;
        }
        // Counted before the comparison, so gcount includes the delimiter.
        ++lastCount;
        if (byte == wanted)
            break;
    }
    return *this;
}

KySimpleIStream& KySimpleIStream::putback(char byte) {
    // Stepping back fails at the start of the input, where there is no earlier byte.
    if (!file || std::fseek(file, -1, SEEK_CUR) != 0) {
        state = badbit;
        return *this;
    }
    // Reading the byte again moves the position back to where it was.
    if (std::fgetc(file) != static_cast<unsigned char>(byte)) {
        state = badbit;
        return *this;
    }
    state = std::fseek(file, -1, SEEK_CUR) == 0 ? 0 : badbit;
    return *this;
}

} // namespace LW_HTTP
