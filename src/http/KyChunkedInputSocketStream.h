#ifndef KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H
#define KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H

#include <cstdint>

#include "http/KyInputSocketStream.h"

namespace LW_HTTP {

// A response body in the chunked transfer coding, decoded on the ring of
// KyInputSocketStream:
//
//   1a;name=value CR LF   blanks, hex digits, then nothing, or a blank or ";"
//                         and an extension that is skipped
//   <26 data bytes> CR LF the two bytes after the data must be CR LF
//   0 CR LF               the last chunk
//   CR LF                 its two bytes taken whole when the trailer is empty;
//   (or: Name: value CR LF ... CR LF, a trailer read up to its blank line and
//   dropped, at most kMaxTrailerBytes)
//
// Anything else ends the body as incomplete (fail): a size line that is not
// of that form, longer than kMaxChunkSizeLineBytes or with a size beyond the
// int32 range, other bytes after chunk data, a trailer past its cap, and a
// connection that ends anywhere before the blank line after the last chunk.
// Nothing past that blank line leaves the socket.
class KyChunkedInputSocketStream : public KyInputSocketStream {
public:
    // Real size lines are a few hex digits and perhaps an extension; a
    // longer line is hostile and would otherwise be read without end.
    static constexpr int32_t kMaxChunkSizeLineBytes = 4096;
    // Real trailers are a few fields; a longer one would be read without end.
    static constexpr int32_t kMaxTrailerBytes = 64 * 1024;

    // As KyInputSocketStream. contentLength is only reported back by
    // contentLength: the chunks delimit the body, and every early end fails
    // whatever was declared.
    KyChunkedInputSocketStream(KySocket* socket, int64_t contentLength, int32_t bufferSize);
    ~KyChunkedInputSocketStream() override;

    // The chunks frame the body: no length does.
    int64_t declaredBodyLength() override { return 0; }

    // The size of a chunk-size line, its final CR LF included or not: blanks
    // and tabs, one or more hex digits, then the end, or a blank, tab or ";"
    // followed by an extension free of NUL, CR and LF. False (size left
    // alone) for any other line and for a size beyond the int32 range.
    static bool parseChunkSizeLine(const char* line, int32_t length, int32_t& size);

protected:
    void fillBuffer() override;
    int32_t receiveArrived(char* destination, int32_t count) override;

    // Reads the next size line into chunkRemaining, after the CR LF of the
    // chunk data before it when that is still to be taken; false when it
    // cannot be read or is broken (the source is then failed).
    bool readChunkSize();
    // Takes what follows the last chunk's size line, up to and including the
    // blank line; false (the source failed) when it is cut or too long.
    bool takeTrailer();

    int32_t chunkRemaining = 0;
    // The data of a chunk has been taken, its CR LF not yet: that comes with
    // the next size line, in the same receive when both have arrived.
    int32_t dataEndPending = 0;
};

} // namespace LW_HTTP

#endif
