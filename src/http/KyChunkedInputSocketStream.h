#ifndef KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H
#define KYHTTP_HTTP_KYCHUNKEDINPUTSOCKETSTREAM_H

#include <cstdint>

#include "http/KyChunkedDecoder.h"
#include "http/KyInputSocketStream.h"

namespace LW_HTTP {

// A response body in the chunked transfer coding (see KyChunkedDecoder for
// the framing), received in large pieces and decoded where it lands.
//
// Each receive takes wire bytes into the room it fills (the ring, or the
// caller's buffer in readAvailable), and the decoder closes the gaps the
// framing leaves there. So that nothing past the body leaves the socket, a
// look at what has arrived comes first unless the body is sure to hold the
// room's worth (or a large piece) still: the receive then takes exactly the
// bytes the look showed to belong to the body. A socket that cannot look is
// asked for each element alone: a size line byte by byte, the chunk's data,
// its CR LF.
//
// readAvailable with a small room (kSmallRoomBytes) is served from an area
// of the stream's own, filled by receives of kAheadBytes: the wire bytes
// wait there, and are decoded straight into the rooms of the calls after.
//
// Anything out of place, a size line past kMaxChunkSizeLineBytes or with a
// size beyond the int32 range, a trailer past kMaxTrailerBytes, and a
// connection that ends anywhere before the blank line after the last chunk
// ends the body as incomplete (fail) once the data before it is handed out.
class KyChunkedInputSocketStream : public KyInputSocketStream {
public:
    // Real size lines are a few hex digits and perhaps an extension; a
    // longer line is hostile and would otherwise be read without end.
    static constexpr int32_t kMaxChunkSizeLineBytes = KyChunkedDecoder::kMaxSizeLineBytes;
    // Real trailers are a few fields; a longer one would be read without end.
    static constexpr int32_t kMaxTrailerBytes = KyChunkedDecoder::kMaxTrailerBytes;
    // The most wire bytes one receive takes: the piece is walked twice (the
    // look, then the decoding) and should still be in cache the second time.
    static constexpr int32_t kMaxReceiveBytes = 256 * 1024;
    // A readAvailable room of at most this is served from the stream's own
    // area: a look and a receive for each, the streaming fetch's pieces
    // among them, would double the receives.
    static constexpr int32_t kSmallRoomBytes = 64 * 1024;
    // The size of that area.
    static constexpr int32_t kAheadBytes = 128 * 1024;
    // When the body is sure to hold this many bytes more (a large chunk's
    // data under way), they are received without a look: one receive of
    // what has arrived, and one copy.
    static constexpr int32_t kTakeUnseenFromBytes = 32 * 1024;

    // As KyInputSocketStream. contentLength is only reported back by
    // contentLength: the chunks delimit the body, and every early end fails
    // whatever was declared.
    KyChunkedInputSocketStream(KySocket* socket, int64_t contentLength, int32_t bufferSize);
    ~KyChunkedInputSocketStream() override;

    // The chunks frame the body: no length does.
    int64_t declaredBodyLength() override { return 0; }

    // The chunks are looked at as they arrive, in pieces of kHoldLookBytes,
    // until the socket holds the body's end.
    Hold holdRestOfBody(int64_t mostBytes, int64_t& bytes) override;
    static constexpr int32_t kHoldLookBytes = 64 * 1024;
    // The share of what the socket can hold that a look takes when the body
    // may be longer.
    static constexpr int32_t kShortLookShare = 4;

    // For a connection that closes after this body: nobody reads what comes
    // after it, so each receive takes what has arrived, as much as the room
    // holds, with no look first; bytes past the body's end are dropped.
    void takeBytesPastTheBody() { mayTakePastTheBody = 1; }

    // The size of a chunk-size line, its final CR LF included or not: blanks
    // and tabs, one or more hex digits, then the end, or a blank, tab or ";"
    // followed by an extension free of NUL, CR and LF. False (size left
    // alone) for any other line and for a size beyond the int32 range.
    static bool parseChunkSizeLine(const char* line, int32_t length, int32_t& size);

protected:
    void fillBuffer() override;
    int32_t receiveArrived(char* destination, int32_t count) override;

    // One receive (after a look, when one is needed) of wire bytes into
    // destination[0..room): with arrivedOnly, of what has arrived, else of
    // all the bytes that are sure to come. The count; cut tells that the
    // connection ended or failed first (a look that failed the source
    // returns 0 with the source done).
    int32_t receiveWire(char* destination, int32_t room, bool arrivedOnly, bool& cut);
    // receiveWire, decoded in place: the data bytes now at the start of
    // destination, 0 when only framing came.
    int32_t receiveAndDecode(char* destination, int32_t room, bool arrivedOnly);
    // How many wire bytes the next receive into destination[0..room) takes:
    // those a look there showed to be the body's, or what is sure to come.
    // 0 when the look failed the source.
    int32_t bytesToTake(char* destination, int32_t room);
    // Ends the source once the decoder has reached the body's end or a
    // fault, or (cut) the wire bytes ran out before the end.
    void endIfDecoded(bool cut);
    // The walk of holdRestOfBody over the wire bytes received ahead, then
    // what arrives, seen in look: held once it reaches the body's end
    // within mostBytes. data counts the body bytes walked.
    Hold walkArrivals(char* look, int64_t mostBytes, int64_t& data);
    // Decodes up to room data bytes from the wire bytes waiting in the area
    // of our own into destination; the count.
    int32_t takeAhead(char* destination, int32_t room);
    // takeAhead, receiving into the area whenever it is empty, until data
    // comes or the body ends; the count, 0 at the end.
    int32_t takeFromAhead(char* destination, int32_t room);

    KyChunkedDecoder decoder;
    // Wire bytes received ahead for a small room, not decoded yet:
    // ahead[aheadStart..aheadEnd). Allocated on first need; without memory
    // the room itself is received into.
    char* ahead = nullptr;
    int32_t aheadStart = 0;
    int32_t aheadEnd = 0;
    // The receive into the area ended short: the body fails once they are taken.
    int32_t aheadCut = 0;
    // Cleared once a look failed: the socket is then asked element by element.
    int32_t canLook = 1;
    // The bytes shown by the look last made are already in the room.
    int32_t lookedIntoRoom = 0;
    // Set by takeBytesPastTheBody.
    int32_t mayTakePastTheBody = 0;
    // The last walk of holdRestOfBody ended on a full queue.
    bool queueFilled = false;
};

} // namespace LW_HTTP

#endif
