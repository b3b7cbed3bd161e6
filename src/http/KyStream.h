#ifndef KYHTTP_HTTP_KYSTREAM_H
#define KYHTTP_HTTP_KYSTREAM_H

#include <cstdint>

namespace LW_HTTP {

// The root of the body streams: three state flags that are set, never
// cleared. Flags are int32, 0 off and anything else on.
class KyStream {
public:
    KyStream() = default;
    KyStream(const KyStream&) = delete;
    KyStream& operator=(const KyStream&) = delete;

    // Set when a read needed more bytes and none will come.
    virtual int32_t eof() { return eofFlag; }
    // Set when the body was not read completely or the stream could not be built.
    virtual int32_t fail() { return failFlag; }
    // Set when the stream could not be built or an operation got a bad argument.
    virtual int32_t bad() { return badFlag; }
    // 1 while neither fail nor bad is set (eof does not matter), else 0.
    virtual int32_t isOk() { return failFlag == 0 && badFlag == 0 ? 1 : 0; }
    virtual ~KyStream() = default;

protected:
    int32_t eofFlag = 0;
    int32_t failFlag = 0;
    int32_t badFlag = 0;
};

} // namespace LW_HTTP

#endif
