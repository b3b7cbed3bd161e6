#ifndef KYHTTP_HTTP_KYINPUTSTREAM_H
#define KYHTTP_HTTP_KYINPUTSTREAM_H

#include <cstdint>

#include "http/KyStream.h"

namespace LW_HTTP {

// The byte operations of a body stream, after the familiar input-stream
// vocabulary. Once eof or fail is set, the operations do nothing more.
class KyInputStream : public KyStream {
public:
    ~KyInputStream() override = default;

    // The next byte as 0..255, or -1 at the end of the body or after a failure.
    virtual int32_t get() = 0;
    // Like get, but the byte stays to be taken.
    virtual int32_t peek() = 0;
    // Makes byte the next one get returns; ignored while a byte already waits.
    virtual void putback(char byte) = 0;
    // Skips up to count bytes, up to and including delimiter (0..255); a
    // negative count sets bad. gcount tells how many were taken.
    virtual void ignore(int32_t count, int32_t delimiter) = 0;
    // Stores at most size - 1 bytes up to delimiter (taken, not stored) and a
    // terminating zero. A null buffer or size below 1 sets bad.
    virtual void getline(char* buffer, int32_t size, char delimiter) = 0;
    // Stores up to count bytes; gcount tells how many. Fewer than count means
    // the body ended (eof) or failed (fail). A null buffer or count below 1
    // sets bad.
    virtual void read(char* buffer, int32_t count) = 0;
    // The bytes the last ignore, getline, read or readAvailable took.
    virtual int32_t gcount() = 0;
    // The body length declared when the stream was made; 0 when none was.
    virtual int32_t contentLength() = 0;
    // Non-zero when the failure was the socket's time-out.
    virtual int32_t timedOut() = 0;

    // Beyond the familiar operations (after them, so their order stays):
    // stores up to count bytes of what has arrived, waiting only while none
    // has, so fewer than count does not mean the end. gcount tells how many;
    // 0 only with eof or fail set. A null buffer or count below 1 sets bad.
    // For callers that take the body in large pieces; this form reads it as
    // read does.
    virtual void readAvailable(char* buffer, int32_t count) { read(buffer, count); }
    // The length that frames the body, in 64 bits (contentLength stops at the
    // int32 maximum); 0 when the body ends at the peer's close or by chunks.
    virtual int64_t declaredBodyLength() { return contentLength(); }

    // What holdRestOfBody found.
    enum class Hold : uint8_t {
        held,    // the reads after take bytes already there: they neither wait nor fail
        notHeld, // nothing has changed: reading goes on as ever
        later,   // as notHeld, but the socket could hold `bytes` of the wire: ask
                 // again once the rest takes no more
        failed,  // the wait ran out: fail and timedOut are set, as a read sets them
    };
    // For a reader that may write its destination only once the whole body
    // has come: waits, as reads would, until the socket holds all the rest
    // of the body, when that takes at most mostBytes of the wire, and takes
    // none of it. Once held, bytes tells how many the reads after will
    // hand out, to the body's end. This form holds nothing.
    virtual Hold holdRestOfBody(int64_t mostBytes, int64_t& bytes) {
        (void)mostBytes;
        (void)bytes;
        return Hold::notHeld;
    }
};

} // namespace LW_HTTP

#endif
