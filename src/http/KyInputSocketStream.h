#ifndef KYHTTP_HTTP_KYINPUTSOCKETSTREAM_H
#define KYHTTP_HTTP_KYINPUTSOCKETSTREAM_H

#include <cstdint>

#include "http/KyInputStream.h"

namespace LW_HTTP {

class KySocket;

// A response body read from a socket through a ring buffer: a body of
// declared length, or (length 0) one that ends when the peer closes. Every
// receive asks for exactly the bytes the body still owes, so that nothing
// after the body leaves the socket.
//
// The ring holds the bytes from readPos up to writePos, wrapping at
// bufferSize; readPos == writePos is empty, so at most bufferSize - 1 bytes
// are held.
//
// A body that ends short, by a reset or any other failed receive, or by the
// socket's time-out is reported as fail (with timedOut for the latter) once
// the bytes that did arrive are handed out; the same call sets eof. A body
// without a declared length is whole only at the peer's orderly close.
// Lengths and counts are 64-bit, so a body past 2 GiB is framed whole.
class KyInputSocketStream : public KyInputStream {
public:
    // Takes a reference to socket. A null socket, a negative contentLength,
    // a bufferSize below kMinBufferSize or no memory for the ring sets eof,
    // fail and bad together, and nothing is ever received.
    KyInputSocketStream(KySocket* socket, int64_t contentLength, int32_t bufferSize);
    // Releases the socket reference and frees the ring.
    ~KyInputSocketStream() override;

    int32_t get() override;
    int32_t peek() override;
    void putback(char byte) override;
    void ignore(int32_t count, int32_t delimiter) override;
    void getline(char* buffer, int32_t size, char delimiter) override;
    void read(char* buffer, int32_t count) override;
    // Held bytes first, and alone; with none held, what has arrived goes
    // straight from the socket to buffer (never past the body), so that a
    // large piece costs one receive and no copy through the ring.
    void readAvailable(char* buffer, int32_t count) override;
    // The body is declared empty (an explicit "Content-Length: 0"): nothing is
    // received, and the first read finds the end. A length of 0 given to the
    // constructor instead means a body that ends at the peer's close, which a
    // peer keeping the connection alive would never send.
    void endWithoutBody() { sourceDone = 1; }
    int32_t gcount() override { return lastCount; }
    // The declared length, stopping at the int32 maximum.
    int32_t contentLength() override {
        return declaredLength > INT32_MAX ? INT32_MAX : static_cast<int32_t>(declaredLength);
    }
    int64_t declaredBodyLength() override { return declaredLength; }
    int32_t timedOut() override { return timedOutFlag; }
    // A body of declared length is held once the socket queues all it still owes.
    Hold holdRestOfBody(int64_t mostBytes, int64_t& bytes) override;

    // A ring of one byte can hold none (one slot always stays free), so it
    // would report every body as empty and complete.
    static constexpr int32_t kMinBufferSize = 2;

protected:
    // Receives into the empty ring until it is full or the body has ended.
    virtual void fillBuffer();
    // With the ring empty: receives body bytes that have arrived, up to
    // count, into destination. The count; 0 once the body has ended (the
    // source is then done, failed when it ended short or by the time-out).
    virtual int32_t receiveArrived(char* destination, int32_t count);

    int32_t usedBytes() const;
    int32_t isRingFull() const { return usedBytes() == bufferSize - 1; }
    // The free bytes from writePos on that one receive may fill.
    int32_t contiguousFreeBytes() const;
    // The held bytes from readPos on that one copy may take.
    int32_t contiguousUsedBytes() const;
    void advanceWritePos(int32_t count);
    // Ends the source as incomplete; a time-out code on the socket also marks
    // the failure as a time-out.
    void failSource();
    // Ends the source; a declared length still short makes it incomplete.
    void endSource();
    // Refills an empty ring. False, with eof (and any failure of the source)
    // now set, when no byte is left.
    bool haveData();
    int32_t takeByte();
    // The common start of read and readAvailable: resets lastCount, checks
    // the arguments and the flags, and hands out a waiting pushed-back byte.
    // False when the call has nothing more to do.
    bool startRead(char* destination, int32_t count);
    // Copies one contiguous run of held bytes to destination + lastCount,
    // at most up to count in all.
    void takeHeldRun(char* destination, int32_t count);
    // want, cut to what a declared body still owes.
    int32_t limitToBodyOwed(int32_t want) const;
    // Adds n body bytes to bytesReceived; the count stops at the int64
    // maximum instead of overflowing.
    void countReceived(int32_t n);

    KySocket* socket;
    char* buffer = nullptr;
    int32_t bufferSize;
    int32_t readPos = 0;
    int32_t writePos = 0;
    int32_t sourceDone = 0;
    int32_t hasPutback = 0;
    char putbackByte = 0;
    int64_t declaredLength;
    int64_t bytesReceived = 0;
    int32_t lastCount = 0;
    int32_t timedOutFlag = 0;
    // How the source ended, shown as fail / timedOut once the ring runs dry.
    int32_t sourceFailed = 0;
    int32_t sourceTimedOut = 0;
};

} // namespace LW_HTTP

#endif
