#ifndef KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H
#define KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H

#include <cstdint>

#include "http/KyInputSocketStream.h"

namespace LW_HTTP {

// A response body in the chunked transfer coding, decoded on the ring of
// KyInputSocketStream:
//
//   1a;name=value CR LF   size in hex; text after a blank or ";" is ignored
//   <26 data bytes> CR LF
//   0 CR LF
//   CR LF                 exactly two bytes are taken after the last chunk
//
// A connection that ends anywhere before those last two bytes, a size line
// longer than kMaxChunkSizeLineBytes and a size beyond the int32 range all
// end the body as incomplete (fail).
class KyChunkedInputSocketStream : public KyInputSocketStream {
public:
    // Real size lines are a few hex digits and perhaps an extension; a
    // longer line is hostile and would otherwise be read without end.
    static constexpr int32_t kMaxChunkSizeLineBytes = 4096;

    // As KyInputSocketStream. contentLength is only reported back: the chunks
    // delimit the body, and every early end fails whatever was declared.
    KyChunkedInputSocketStream(KySocket* socket, int32_t contentLength, int32_t bufferSize);
    ~KyChunkedInputSocketStream() override;

    // The size of a chunk-size line (CR LF may be included): blanks, tabs, CR
    // and LF around it are dropped, and it ends before its first blank, tab or
    // ";". Hex digits from the left, any other byte reading as the digit 0.
    // False when the value does not fit an int32 (size is then left alone).
    static bool parseChunkSizeLine(const char* line, int32_t length, int32_t& size);

protected:
    void fillBuffer() override;
    int32_t receiveArrived(char* destination, int32_t count) override;

    // Reads the next size line into chunkRemaining; false when it cannot be
    // read or is broken (the source is then failed).
    bool readChunkSize();
    // Takes the CR LF after chunk data or after the last chunk; false when
    // the connection ended first.
    bool skipLineEnd();

    int32_t chunkRemaining = 0;
};

} // namespace LW_HTTP

#endif
