#ifndef KYHTTP_FOUNDATION_KYSIMPLEOSTREAM_H
#define KYHTTP_FOUNDATION_KYSIMPLEOSTREAM_H

#include <cstdint>
#include <cstdio>

#include "foundation/KySimpleStream.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// An output byte stream over a runtime FILE handle. Each write sets the state
// from its own outcome: 0 when every byte went out, badbit otherwise.
class KySimpleOStream : public KySimpleStream {
public:
    typedef KySimpleOStream& (*Manipulator)(KySimpleOStream&);

    KySimpleOStream();
    // Borrows handle (see KySimpleStream).
    explicit KySimpleOStream(std::FILE* handle);
    // Opens path with mode exactly as given: out is not added.
    KySimpleOStream(const char* path, openmode mode);
    ~KySimpleOStream() override;

    // The base open with out added.
    void open(const char* path, openmode mode);
    // n bytes of buffer: state 0 when all went out, badbit when fewer did or
    // without a file or buffer.
    void write(const void* buffer, uint64_t n);
    // One byte: state 0, or badbit without a file or when the runtime fails.
    void put(char byte);
    // Does nothing while failbit or badbit is set. Otherwise state 0 when the
    // runtime flushed, eofbit when it failed, badbit without a file.
    KySimpleOStream& flush();

    // Decimal digits with a sign when negative.
    KySimpleOStream& operator<<(int32_t value);
    KySimpleOStream& operator<<(char byte);
    // The bytes up to the first 0 byte; a null text writes nothing, state unchanged.
    KySimpleOStream& operator<<(const char* text);
    // All length() bytes; an empty string writes nothing, state unchanged.
    KySimpleOStream& operator<<(const KySimpleString& text);
    // Calls manipulator with this stream and returns its result.
    KySimpleOStream& operator<<(Manipulator manipulator) { return manipulator(*this); }
};

// Writes LF, then flushes.
KySimpleOStream& endl(KySimpleOStream& stream);

} // namespace LW_HTTP

#endif
