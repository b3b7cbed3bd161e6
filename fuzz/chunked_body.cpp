// The body streams over an in-memory socket: chunked (against the reference
// decoder of KyFuzzFraming.h, looking before each receive or taking bytes
// past the body) and by length or by close, read through
// a mix of read, readAvailable, get, peek, getline and ignore, with the peer
// ending by close, reset or silence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KyFuzzFraming.h"
#include "KyFuzzInput.h"
#include "http/KyChunkedInputSocketStream.h"
#include "http/KyInputSocketStream.h"
#include "net/KySocket.h"
#include "platform/memory/KyMemoryNetwork.h"

using namespace LW_HTTP;
using kyfuzz::check;
using memory::KyMemoryCut;

namespace {

constexpr int32_t kTimeoutSeconds = 2;
// Larger than any receive of the chunked stream: such a room is decoded in place.
constexpr int32_t kLargeRoomBytes = 2 * KyChunkedInputSocketStream::kMaxReceiveBytes;

using Reference = kyfuzz::ReferenceBody;

static_assert(kyfuzz::kReferenceMaxSizeLine == KyChunkedInputSocketStream::kMaxChunkSizeLineBytes,
              "the reference reads size lines as long as the stream does");
static_assert(kyfuzz::kReferenceMaxTrailer == KyChunkedInputSocketStream::kMaxTrailerBytes,
              "the reference reads trailers as long as the stream does");

Reference decodePlain(const std::string& wire, int32_t declared) {
    Reference result;
    if (declared == 0) {
        result.data = wire;
        result.complete = true;
    } else {
        result.data = wire.substr(0, static_cast<size_t>(declared));
        result.complete = wire.size() >= static_cast<size_t>(declared);
    }
    return result;
}

// Reads the stream to its end with the operations the plan bytes choose and
// appends what they took to seen. The bytes that getline and ignore take are
// not all visible, so the expected bytes stand in for them: the bytes of read
// and get after them are still checked at their place.
void drain(KyInputStream& stream, kyfuzz::KyFuzzInput& plan, std::string& seen,
           const Reference& expected) {
    std::vector<char> piece(kLargeRoomBytes);
    // Once the plan runs out, whole reads finish the body: each one takes
    // bytes or ends the stream, so the loop ends.
    while (stream.eof() == 0 && stream.fail() == 0) {
        const uint8_t op = plan.takeByte();
        switch (op == 0 ? 7 : op % 8) {
        case 0: {
            const int32_t byte = stream.get();
            if (byte >= 0) {
                seen += static_cast<char>(byte);
            }
            break;
        }
        case 1:
            stream.peek();
            break;
        case 2:
        case 3: {
            if (op % 8 == 2) {
                stream.ignore(op >> 3, '\n');
            } else {
                stream.getline(piece.data(), 1 + (op >> 3), '\n');
            }
            const size_t taken = static_cast<size_t>(stream.gcount());
            check(seen.size() + taken <= expected.data.size(),
                  "more body bytes than the peer sent");
            seen += expected.data.substr(seen.size(), taken);
            break;
        }
        case 4: {
            // Large pieces straight from the socket, as the streaming fetch
            // takes them; the largest rooms, as the buffer fetch's blocks offer.
            const int32_t count = (op >> 3) >= 30 ? kLargeRoomBytes : 1 + (op >> 3) * 131;
            stream.readAvailable(piece.data(), count);
            const int32_t got = stream.gcount();
            check(got >= 0 && got <= count, "readAvailable counted more than it asked");
            check(got > 0 || stream.eof() != 0 || stream.fail() != 0,
                  "readAvailable took nothing without an end");
            seen.append(piece.data(), static_cast<size_t>(got));
            break;
        }
        default: {
            const int32_t count = op < 8 ? 4096 : 1 + (op >> 2) * 13;
            stream.read(piece.data(), count);
            const int32_t got = stream.gcount();
            check(got >= 0 && got <= count, "read counted more than it asked");
            seen.append(piece.data(), static_cast<size_t>(got));
            break;
        }
        }
    }
}

void run(bool chunked, bool takePast, int32_t declared, int32_t bufferSize, KyMemoryCut end,
         int32_t pieceLimit, const std::string& wire, kyfuzz::KyFuzzInput& plan) {
    memory::KyMemoryNetwork network;
    memory::KyMemoryScript script;
    script.send(wire);
    if (end == KyMemoryCut::Reset) {
        script.reset();
    } else if (end == KyMemoryCut::Stall) {
        script.stall();
    }
    network.addScript("10.0.0.1", 80, script);
    network.setRecvPieceLimit(pieceLimit);
    KySocket* socket = newSocket(nullptr, 0, nullptr, nullptr);
    check(socket != nullptr, "no socket");
    socket->create(0, 1, nullptr);
    socket->connect("10.0.0.1", 80);
    socket->setTimeout(kTimeoutSeconds);

    const Reference expected =
        chunked ? kyfuzz::referenceDecodeChunked(wire) : decodePlain(wire, declared);
    std::string seen;
    KyInputSocketStream* stream = nullptr;
    if (chunked) {
        KyChunkedInputSocketStream* chunks =
            new KyChunkedInputSocketStream(socket, declared, bufferSize);
        if (takePast) {
            chunks->takeBytesPastTheBody(); // as on a connection that closes after it
        }
        stream = chunks;
    } else {
        stream = new KyInputSocketStream(socket, declared, bufferSize);
    }
    socket->release(); // the stream holds its own reference
    drain(*stream, plan, seen, expected);

    const bool failed = stream->fail() != 0;
    check(stream->eof() != 0 || failed, "the stream stopped without an end");
    check(seen.size() <= expected.data.size(), "more body bytes than the peer sent");
    check(expected.data.compare(0, seen.size(), seen) == 0, "body bytes out of order");
    // Bodies that end by their own framing do not care how the peer goes on;
    // a close-delimited body is whole only at an orderly close, never at a
    // reset or by silence.
    const bool framed = chunked || declared > 0;
    const bool whole = expected.complete && (framed || end == KyMemoryCut::Close);
    if (whole) {
        check(!failed, "a complete body reported as failed");
        check(seen.size() == expected.data.size(), "a complete body cut short");
    } else {
        check(failed, "a truncated body reported as complete");
    }
    if (stream->timedOut() != 0) {
        check(failed && end == KyMemoryCut::Stall, "a time-out without a silent peer");
    }
    delete stream;
    check(network.openHandles() == 0, "a socket handle leaked");
    check(network.startupBalance() == 0, "startup and cleanup out of balance");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const bool chunked = (options & 1) == 0;
    const KyMemoryCut ends[] = {KyMemoryCut::Close, KyMemoryCut::Reset, KyMemoryCut::Stall,
                                KyMemoryCut::Close};
    const KyMemoryCut end = ends[(options >> 1) & 3];
    const int32_t bufferSizes[] = {4096, 2, 3, 7, 16, 64, 255, 1024};
    const int32_t bufferSize = bufferSizes[(options >> 3) & 7];
    const int32_t pieceLimit = (options >> 6) == 0 ? 0 : 1 << (options >> 6);
    const int32_t declared = input.takeByte() | (input.takeByte() << 8);
    // Chunks ignore the declared length but for its top bit: the stream may
    // take bytes past the body.
    const bool takePast = chunked && (declared & 0x8000) != 0;
    const std::string planBytes = input.takeText();
    kyfuzz::KyFuzzInput ops(reinterpret_cast<const uint8_t*>(planBytes.data()), planBytes.size());
    const std::string wire = input.takeRest();
    run(chunked, takePast, declared, bufferSize, end, pieceLimit, wire, ops);
    return 0;
}
