#ifndef KYHTTP_FOUNDATION_IOS_BASE_H
#define KYHTTP_FOUNDATION_IOS_BASE_H

#include <cstdint>

namespace LW_HTTP {

// The state word and the open modes of the simple file streams. Unlike the
// standard streams, the state is not sticky (each operation writes the whole
// word with its own outcome) and fail() does not include badbit.
class ios_base {
public:
    typedef uint32_t iostate;
    typedef uint32_t openmode;

    // The end of input was reached.
    static constexpr iostate eofbit = 1;
    // The operation did not do its job: open failed, nothing read, buffer full.
    static constexpr iostate failbit = 2;
    // No file or no buffer, or a runtime call failed.
    static constexpr iostate badbit = 4;

    static constexpr openmode in = 1;
    static constexpr openmode out = 2;
    static constexpr openmode ate = 4;
    static constexpr openmode app = 8;
    static constexpr openmode trunc = 16;
    static constexpr openmode binary = 32;

    // eofbit alone.
    bool eof() const { return (state & eofbit) != 0; }
    // failbit alone, without badbit.
    bool fail() const { return (state & failbit) != 0; }
    // badbit alone.
    bool bad() const { return (state & badbit) != 0; }
    // The whole state word; 0 is good.
    iostate getState() const { return state; }
    // Replaces the whole state word.
    void setState(iostate value) { state = value; }

protected:
    ios_base() = default;
    // Streams are destroyed through their own virtual destructor, never this one.
    ~ios_base() = default;

    iostate state = 0;
};

} // namespace LW_HTTP

#endif
