#ifndef KYHTTP_HTTP_KYCHUNKEDDECODER_H
#define KYHTTP_HTTP_KYCHUNKEDDECODER_H

#include <cstdint>

namespace LW_HTTP {

// The chunked transfer coding, decoded from bytes in memory as they come,
// in pieces of any size:
//
//   1a;name=value CR LF   blanks, hex digits, then nothing, or a blank or ";"
//                         and an extension free of NUL, CR and LF (skipped)
//   <26 data bytes> CR LF the two bytes after the data must be CR LF
//   0 CR LF               the last chunk
//   CR LF                 or a trailer: fields up to their blank line, dropped
//
// A size line longer than kMaxSizeLineBytes (its CR LF included), a size
// beyond the int32 range, a trailer longer than kMaxTrailerBytes and any byte
// out of place break the body. The decoder never looks past the blank line
// that ends the body. A small value: copying it keeps a decoding to come.
class KyChunkedDecoder {
public:
    static constexpr int32_t kMaxSizeLineBytes = 4096;
    static constexpr int32_t kMaxTrailerBytes = 64 * 1024;

    // Walks bytes[0..n) on from where the last call stopped, moving each run
    // of chunk data down so that the data lies in bytes[0..result): the gaps
    // the framing leaves are closed in place. used: the bytes walked, fewer
    // than n only once the body has ended or broken (the byte that broke it
    // counts as walked).
    int32_t decode(char* bytes, int32_t n, int32_t& used);
    // As decode, but the data goes to out, at most room bytes of it: the
    // walk stops before data that would not fit (used tells where).
    int32_t decodeInto(const char* bytes, int32_t n, char* out, int32_t room, int32_t& used);
    // How many of bytes[0..n) decode would walk: the bytes that belong to
    // the body, up to its end (or the byte that breaks it). Changes nothing.
    int32_t measure(const char* bytes, int32_t n) const;
    // Walks bytes[0..n) on as decode would, moving nothing: for bytes that
    // are only looked at. The data bytes among them; used as decode's.
    int32_t skim(const char* bytes, int32_t n, int32_t& used);

    bool done() const { return state == State::done; }
    bool broken() const { return state == State::broken; }
    // The bytes of the body that are sure to come next, whatever they hold:
    // the rest of the chunk's data, the CR LF after it, or one byte of a
    // size line (two where a trailer starts). 0 once ended or broken.
    int32_t nextElementBytes() const;
    // A count of bytes the body is sure to hold still, whatever they hold
    // (at least nextElementBytes): a receive of that many takes nothing
    // after the body.
    int64_t bytesSurelyAhead() const;

private:
    enum class State : uint8_t {
        lineStart, // blanks before the size
        digits,
        extension,
        lineFeed, // the CR of the line end taken
        data,
        dataCarriageReturn,
        dataLineFeed,
        trailer,
        done,
        broken,
    };

    // The walk of decode, with the data moved to moveTo, at most room bytes
    // of it; with a null moveTo only counted.
    int32_t walk(const char* bytes, int32_t n, char* moveTo, int32_t room, int32_t& used);
    void takeFramingByte(char byte);
    void takeSizeLineByte(char byte);
    void endSizeLine();
    void takeTrailerByte(char byte);

    State state = State::lineStart;
    int32_t dataLeft = 0;
    int32_t size = 0;
    int32_t lineBytes = 0;
    int32_t trailerBytes = 0;
    // The last bytes of the trailer, oldest in the top byte; it starts with
    // the CR LF of the last chunk's size line.
    uint32_t trailerTail = 0;
};

} // namespace LW_HTTP

#endif
