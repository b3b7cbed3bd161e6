#ifndef KYHTTP_HTTP_KYBODYTARGET_H
#define KYHTTP_HTTP_KYBODYTARGET_H

#include <cstdint>

namespace LW_HTTP {

// Where the fetch receives the body: it asks for room, receives what has
// arrived straight into it, and says how much landed. Behind it stand the
// caller's KyBodySink (through a piece of constant size) and the gathered
// body of the buffer form (its blocks themselves), so that both forms read
// the body by the same loop.
class KyBodyTarget {
public:
    virtual ~KyBodyTarget() = default;
    // Once, before any room is asked for: the declared length, or -1 when the
    // body ends by close or by chunks.
    virtual void begin(int64_t declaredLength) = 0;
    // Room for the next receive, with its size in length (at least 1); null
    // when memory for it ran out.
    virtual char* room(int32_t& length) = 0;
    // length bytes (at least 1) of body landed at the start of the room last
    // handed out. 1 to go on; 0 ends the fetch with kFetchSinkRefused.
    virtual int32_t arrived(int32_t length) = 0;
    // The most wire bytes of the body's rest that the target would have the
    // socket hold before any more is read (KyInputStream::holdRestOfBody);
    // 0: none.
    virtual int64_t bytesToHold() const { return 0; }
    // The socket holds the rest of the body, dataBytes long, so its reading
    // can no longer fail, and the rooms from now on may be the bytes' final
    // place.
    virtual void restIsHeld(int64_t dataBytes) { (void)dataBytes; }
};

} // namespace LW_HTTP

#endif
