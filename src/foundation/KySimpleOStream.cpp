/*
 * Writes bytes, text and numbers to the FILE handle held by the base stream. The << operators go
 * through write, which replaces the state each time, so in a chain a later success hides an
 * earlier badbit.
 */
#include "foundation/KySimpleOStream.h"

#include <cstring>

namespace LW_HTTP {

namespace {

// Room for the digits of any int32 with its sign and terminator, with margin.
constexpr int kIntegerTextSize = 32;

} // namespace

KySimpleOStream::KySimpleOStream() = default;

KySimpleOStream::KySimpleOStream(std::FILE* handle) : KySimpleStream(handle) {}

KySimpleOStream::KySimpleOStream(const char* path, openmode mode) : KySimpleStream(path, mode) {}

KySimpleOStream::~KySimpleOStream() = default;

void KySimpleOStream::open(const char* path, openmode mode) {
    KySimpleStream::open(path, mode | out);
}

void KySimpleOStream::write(const void* buffer, uint64_t n) {
    if (!file || !buffer) {
        state = badbit;
        return;
    }
    // With n = 0 fwrite returns 0, which counts as success.
    state = std::fwrite(buffer, 1, n, file) == n ? 0 : badbit;
}

void KySimpleOStream::put(char byte) {
    if (!file || std::fputc(static_cast<unsigned char>(byte), file) == EOF)
        state = badbit;
    else
        state = 0;
}

KySimpleOStream& KySimpleOStream::flush() {
    // Leaves an earlier failure visible instead of replacing it with the outcome of the flush.
    if (state & (failbit | badbit))
        return *this;
    if (!file)
        state = badbit;
    else
        state = std::fflush(file) == 0 ? 0 : eofbit;
    return *this;
}

KySimpleOStream& KySimpleOStream::operator<<(int32_t value) {
    char text[kIntegerTextSize];
    std::snprintf(text, sizeof text, "%d", int(value));
    text[kIntegerTextSize - 1] = 0;
    write(text, std::strlen(text));
    return *this;
}

KySimpleOStream& KySimpleOStream::operator<<(char byte) {
    write(&byte, 1);
    return *this;
}

KySimpleOStream& KySimpleOStream::operator<<(const char* text) {
    // Without this test strlen would read through a null pointer.
    if (text)
        write(text, std::strlen(text));
    return *this;
}

KySimpleOStream& KySimpleOStream::operator<<(const KySimpleString& text) {
    // Skipping the call keeps the state of the previous write, which a write of no bytes would
    // reset.
    if (!text.isEmpty())
        write(text.cStr(), text.length());
    return *this;
}

KySimpleOStream& endl(KySimpleOStream& stream) {
    stream.put('\n');
    // When put failed, flush returns at once and badbit stays for the caller to see.
    return stream.flush();
}

} // namespace LW_HTTP
