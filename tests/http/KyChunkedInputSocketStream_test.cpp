#include "http/KyChunkedInputSocketStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrivingSocket.h"
#include "ChunkedWire.h"
#include "FakeSocket.h"
#include "StreamDrain.h"
#include "net/KySocket.h"
#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

using kytest::Drained;
using kytest::FakeSocket;
using LW_HTTP::KyChunkedInputSocketStream;

namespace {

constexpr int32_t kLibraryBufferSize = 4096;
const int32_t kRingSizes[] = {2, 3, 5, kLibraryBufferSize};

struct Body {
    const char* name;
    std::string wire;
    std::string decoded;
};

// Bodies larger than the small rings; withLarge adds one larger than the
// library's ring too (too slow to cut at every offset).
std::vector<Body> wellFormedBodies(bool withLarge) {
    const std::string twentySix = "abcdefghijklmnopqrstuvwxyz";
    std::vector<Body> bodies = {
        {"hello", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"empty", "0\r\n\r\n", ""},
        {"three chunks", "3\r\nabc\r\n4\r\nd\r\nf\r\n1\r\n\n\r\n0\r\n\r\n", "abcd\r\nf\n"},
        {"extension after a blank", "1A more text\r\n" + twentySix + "\r\n0\r\n\r\n", twentySix},
        {"extension after a semicolon", "1a;name=value\r\n" + twentySix + "\r\n0\r\n\r\n",
         twentySix},
        {"blank and tab around", " \t1a\t;x\r\n" + twentySix + "\r\n0 \r\n\r\n", twentySix},
        {"leading zeros", "000000001a\r\n" + twentySix + "\r\n0\r\n\r\n", twentySix},
        {"300 bytes", "12c\r\n" + kytest::patternBytes(300) + "\r\n0\r\n\r\n",
         kytest::patternBytes(300)},
    };
    if (withLarge) {
        bodies.push_back({"larger than the ring",
                          "1388\r\n" + kytest::patternBytes(5000) + "\r\n0\r\n\r\n",
                          kytest::patternBytes(5000)});
    }
    return bodies;
}

} // namespace

// Each body fed whole, through rings of several sizes and both readers, and
// with something after it that must stay in the socket.
TEST(KyChunkedInputSocketStream, DecodesWellFormedBodiesAndTakesNothingAfterThem) {
    for (const Body& body : wellFormedBodies(true)) {
        for (int32_t ringSize : kRingSizes) {
            for (int32_t piece : {0, 1, 1024}) {
                SCOPED_TRACE(testing::Message()
                             << body.name << ", ring " << ringSize << ", piece " << piece);
                FakeSocket socket;
                socket.data(body.wire + "NEXT");
                KyChunkedInputSocketStream stream(&socket, 0, ringSize);
                const Drained got =
                    piece == 0 ? kytest::drainByGet(stream) : kytest::drainByRead(stream, piece);
                EXPECT_EQ(body.decoded, got.bytes);
                EXPECT_TRUE(got.eof);
                EXPECT_FALSE(got.fail);
                EXPECT_FALSE(got.timedOut);
                EXPECT_EQ("NEXT", socket.unread());
            }
        }
    }
}

// A connection that ends anywhere inside the body, its last line end
// included, leaves an incomplete body: never a truncated one taken for
// complete, as a cut before a size line would be if it read as the last chunk.
TEST(KyChunkedInputSocketStream, ConnectionCutBeforeTheEndFailsAtEveryOffset) {
    for (const Body& body : wellFormedBodies(false)) {
        for (int32_t ringSize : kRingSizes) {
            for (size_t cut = 0; cut < body.wire.size(); ++cut) {
                SCOPED_TRACE(testing::Message()
                             << body.name << ", ring " << ringSize << ", cut at " << cut);
                FakeSocket socket;
                socket.data(body.wire.substr(0, cut));
                KyChunkedInputSocketStream stream(&socket, 0, ringSize);
                const Drained got = kytest::drainByRead(stream, 1024);
                EXPECT_TRUE(got.fail);
                EXPECT_TRUE(got.eof);
                EXPECT_FALSE(got.timedOut);
                EXPECT_EQ(body.decoded.substr(0, got.bytes.size()), got.bytes);
            }
        }
    }
}

TEST(KyChunkedInputSocketStream, TimeOutAnywhereSetsFailAndTimedOut) {
    const std::string wire = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        FakeSocket socket;
        socket.data(wire.substr(0, cut)).timeout().data(wire.substr(cut));
        KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
        const Drained got = kytest::drainByRead(stream, 1024);
        EXPECT_TRUE(got.fail);
        EXPECT_TRUE(got.timedOut);
        EXPECT_EQ(std::string("hello world").substr(0, got.bytes.size()), got.bytes);
    }
}

// A size of 8 hex digits with the top bit set would turn chunkRemaining
// negative, and the chunk data would then be read as size lines.
TEST(KyChunkedInputSocketStream, ChunkSizeBeyondInt32FailsInsteadOfTurningNegative) {
    for (const char* sizeLine : {"80000000", "ffffffff", "100000005", "7fffffff0"}) {
        SCOPED_TRACE(sizeLine);
        FakeSocket socket;
        socket.data(std::string(sizeLine) + "\r\n5\r\nhello\r\n0\r\n\r\n");
        KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
        const Drained got = kytest::drainByRead(stream, 1024);
        EXPECT_EQ("", got.bytes);
        EXPECT_TRUE(got.fail);
        EXPECT_FALSE(got.timedOut);
    }
}

// Without a cap, a size line without CR LF is read for as long as the peer sends it.
TEST(KyChunkedInputSocketStream, SizeLineLongerThanTheCapFailsAndStopsReading) {
    const int32_t cap = KyChunkedInputSocketStream::kMaxChunkSizeLineBytes;
    FakeSocket socket;
    socket.data("5" + std::string(100000, ' '));
    KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
    const Drained got = kytest::drainByRead(stream, 1024);
    EXPECT_TRUE(got.fail);
    EXPECT_EQ(static_cast<size_t>(cap), socket.requests.size());
    EXPECT_EQ(static_cast<size_t>(100001 - cap), socket.unread().size());

    // A line of exactly the cap, its CR LF included, is still a size line.
    FakeSocket fits;
    fits.data("5" + std::string(static_cast<size_t>(cap) - 3, ' ') + "\r\nhello\r\n0\r\n\r\n");
    KyChunkedInputSocketStream fitting(&fits, 0, kLibraryBufferSize);
    const Drained whole = kytest::drainByRead(fitting, 1024);
    EXPECT_EQ("hello", whole.bytes);
    EXPECT_FALSE(whole.fail);
}

// Every receive asks for exactly what the coding says comes next: one byte
// of a size line, the rest of the chunk (as far as the ring has room), or a
// two-byte line end.
TEST(KyChunkedInputSocketStream, AsksTheSocketForExactlyWhatComesNext) {
    FakeSocket socket;
    socket.data("3\r\nabc\r\n0\r\n\r\n");
    KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
    kytest::drainByRead(stream, 1024);
    const std::vector<int32_t> expected = {1, 1, 1, 3, 2, 1, 1, 1, 2};
    EXPECT_EQ(expected, socket.requests);
    for (int32_t waitAll : socket.waitAllFlags) {
        EXPECT_EQ(1, waitAll);
    }
}

TEST(KyChunkedInputSocketStream, ReadsTheSizeLineAsHexWithTheExtensionCutOff) {
    struct Case {
        std::string line;
        bool fits;
        int32_t size;
    };
    const Case cases[] = {
        {"5\r\n", true, 5},
        {"1A\r\n", true, 26},
        {"1a;name=value\r\n", true, 26},
        {"1a ;x\r\n", true, 26},
        {"  \t1a\t\r\n", true, 26},
        {"1A blank ext\r\n", true, 26},
        // Without a digit, or with a byte in the size that is not one, the
        // line is not a size line.
        {"", false, 0},
        {"\r\n", false, 0},
        {"zz\r\n", false, 0},
        {"1g1\r\n", false, 0},
        {"7fffffff\r\n", true, INT32_MAX},
        {"00000000007fffffff\r\n", true, INT32_MAX},
        {"80000000\r\n", false, 0},
        {"fffffffff\r\n", false, 0},
        {"123456789abcdef;x\r\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t size = -7;
        EXPECT_EQ(c.fits, KyChunkedInputSocketStream::parseChunkSizeLine(
                              c.line.data(), static_cast<int32_t>(c.line.size()), size));
        EXPECT_EQ(c.fits ? c.size : -7, size);
    }
}

TEST(KyChunkedInputSocketStream, BrokenConstructionSetsAllThreeFlagsAndReadsNothing) {
    FakeSocket socket;
    socket.data("5\r\nhello\r\n0\r\n\r\n");
    for (int32_t contentLength : {-1, 0}) {
        KyChunkedInputSocketStream stream(&socket, contentLength, contentLength < 0 ? 4096 : 1);
        EXPECT_TRUE(stream.bad());
        EXPECT_TRUE(stream.fail());
        EXPECT_TRUE(stream.eof());
        EXPECT_EQ(-1, stream.get());
    }
    KyChunkedInputSocketStream orphan(nullptr, 0, kLibraryBufferSize);
    EXPECT_TRUE(orphan.bad());
    EXPECT_TRUE(socket.requests.empty());
    EXPECT_EQ(1, socket.getRefCount());
}

namespace {

// A chunked body on the wire, what it decodes to, and how it ends: complete
// (with the bytes after it left on the socket) or incomplete once the bytes
// before the fault are handed out.
struct Framing {
    const char* name;
    std::string wire;
    std::string decoded;
    bool complete;
};

// Reads the stream to its end in rooms of 1 KiB, by readAvailable (arrived)
// or by read.
std::string drainInKiB(KyChunkedInputSocketStream& stream, bool arrived) {
    std::string got;
    char scratch[1024];
    for (int guard = 0; guard < 100000 && !stream.eof() && !stream.fail(); ++guard) {
        if (arrived) {
            stream.readAvailable(scratch, sizeof scratch);
        } else {
            stream.read(scratch, sizeof scratch);
        }
        got.append(scratch, static_cast<size_t>(stream.gcount()));
    }
    return got;
}

std::vector<Framing> framingCases() {
    const int32_t cap = KyChunkedInputSocketStream::kMaxTrailerBytes;
    // A trailer of one field whose section (its blank line included) is size bytes.
    auto trailerOf = [](size_t size) {
        return "X-Pad: " + std::string(size - 11, 'p') + "\r\n\r\n";
    };
    const std::string hello = "5\r\nhello\r\n";
    return {
        // Size lines that are not blanks, hex digits and an extension.
        {"a non-hex size after a chunk", hello + "zz\r\nworld\r\n0\r\n\r\n", "hello", false},
        {"an empty size line", "\r\n" + hello + "0\r\n\r\n", "", false},
        {"a blank size line", " \t\r\n" + hello + "0\r\n\r\n", "", false},
        {"a plus sign", "+5\r\nhello\r\n0\r\n\r\n", "", false},
        {"a minus sign", "-5\r\nhello\r\n0\r\n\r\n", "", false},
        {"0x before the digits", "0x5\r\nhello\r\n0\r\n\r\n", "", false},
        {"a non-hex byte inside the size", "1g\r\nhello\r\n0\r\n\r\n", "", false},
        {"a NUL after the size", std::string("5\0\r\nhello\r\n0\r\n\r\n", 15), "", false},
        {"a NUL before the size",
         std::string("\0"
                     "5\r\nhello\r\n0\r\n\r\n",
                     15),
         "", false},
        {"a NUL in the extension", std::string("5;a\0\r\nhello\r\n0\r\n\r\n", 17), "", false},
        {"a lone LF after the size", "5\nhello\r\n0\r\n\r\n", "", false},
        {"a lone CR in the extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", "", false},
        {"a non-hex last chunk", hello + "0g\r\n\r\n", "hello", false},
        // The two bytes after chunk data.
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", "hel", false},
        {"a lone LF after the data", "5\r\nhello\n0\r\n\r\n", "hello", false},
        {"CR without LF after the data", "5\r\nhello\rX0\r\n\r\n", "hello", false},
        // The end after the last chunk.
        {"other bytes after the last chunk, then a close", hello + "0\r\nXY", "hello", false},
        {"half a blank line after the last chunk", hello + "0\r\n\r", "hello", false},
        {"a trailer cut before its blank line", hello + "0\r\nX-Sum: 1\r\n", "hello", false},
        {"a trailer past its cap", hello + "0\r\n" + trailerOf(cap + 1), "hello", false},
        // Well-formed ends: a trailer is read to its blank line and dropped.
        {"blanks and an extension", " 5 ;a=\"b c\"\r\nhello\r\n0 \r\n\r\n", "hello", true},
        {"a trailer field", hello + "0\r\nX-Sum: 1\r\n\r\n", "hello", true},
        {"two trailer fields", hello + "0\r\nA: 1\r\nB: 2\r\n\r\n", "hello", true},
        {"a trailer of exactly the cap", hello + "0\r\n" + trailerOf(cap), "hello", true},
    };
}

} // namespace

// Each case fed whole to a socket that waits for every byte asked for, and
// arriving in pieces of 1, 2, 3 and 7 bytes (so that every look-ahead ends
// at every offset once) to one that shows what has arrived.
TEST(KyChunkedInputSocketStream, FramingIsCheckedAndAFaultEndsTheBodyAsIncomplete) {
    for (const Framing& c : framingCases()) {
        const std::string rest = c.complete ? "NEXT" : "";
        {
            SCOPED_TRACE(testing::Message() << c.name << ", whole");
            FakeSocket socket;
            socket.data(c.wire + rest);
            KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
            const Drained got = kytest::drainByRead(stream, 1024);
            EXPECT_EQ(c.decoded, got.bytes);
            EXPECT_TRUE(got.eof);
            EXPECT_EQ(!c.complete, got.fail != 0);
            EXPECT_FALSE(got.timedOut);
            if (c.complete) {
                EXPECT_EQ(rest, socket.unread());
            }
        }
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(0)}) {
            for (bool arrived : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece
                                                << (arrived ? ", readAvailable" : ", read"));
                kytest::ArrivingSocket socket(c.wire + rest, piece);
                KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
                const std::string got = drainInKiB(stream, arrived);
                EXPECT_EQ(c.decoded, got);
                EXPECT_TRUE(stream.eof());
                EXPECT_EQ(!c.complete, stream.fail() != 0);
                if (c.complete) {
                    EXPECT_EQ(rest, socket.rest());
                }
            }
        }
    }
}

// On a connection that closes after the body, the stream takes what has
// arrived without a look first: the framing is checked as strictly, the
// bytes after the body are dropped with the connection, and none is waited for.
TEST(KyChunkedInputSocketStream, TakingBytesPastTheBodyChecksTheFramingAlikeWithoutALook) {
    for (const Framing& c : framingCases()) {
        for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
            for (bool arrived : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece
                                                << (arrived ? ", readAvailable" : ", read"));
                // After a whole body the peer stays silent: a receive that
                // waited for more would end by the time-out.
                kytest::ArrivingSocket socket(c.wire + (c.complete ? "NEXT" : ""), piece,
                                              c.complete ? -13 : kytest::ArrivingSocket::kClosed);
                KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
                stream.takeBytesPastTheBody();
                const std::string got = drainInKiB(stream, arrived);
                EXPECT_EQ(c.decoded, got);
                EXPECT_TRUE(stream.eof());
                EXPECT_EQ(!c.complete, stream.fail() != 0);
                EXPECT_EQ(0, socket.peeks);
            }
        }
    }
}

namespace {

using kytest::inChunks;

// Reads the stream to its end by readAvailable into a room of room bytes,
// or (room 0) by turns of get, read and readAvailable of several sizes.
std::string drainInRooms(KyChunkedInputSocketStream& stream, int32_t room) {
    std::string got;
    std::vector<char> scratch(1 << 20);
    const int32_t mixed[] = {1, 4096, 70000, 1 << 20};
    for (int turn = 0; turn < 1000000 && !stream.eof() && !stream.fail(); ++turn) {
        if (room == 0 && turn % 5 == 0) {
            const int32_t byte = stream.get();
            if (byte >= 0) {
                got += static_cast<char>(byte);
            }
            continue;
        }
        const int32_t count = room != 0 ? room : mixed[turn % 4];
        if (room == 0 && turn % 5 == 1) {
            stream.read(scratch.data(), count);
        } else {
            stream.readAvailable(scratch.data(), count);
        }
        got.append(scratch.data(), static_cast<size_t>(stream.gcount()));
    }
    return got;
}

} // namespace

// A large body in small chunks, through rooms small (served from the
// stream's own area) and large (decoded where it lands) and a mix of every
// reader: whole, in order, and the bytes after it still on the socket.
TEST(KyChunkedInputSocketStream, LargeBodiesInSmallChunksComeOutWholeThroughAnyRoom) {
    const std::string data = kytest::patternBytes(600 * 1024 + 123);
    for (size_t chunk : {size_t(4096), size_t(65536), size_t(1000000)}) {
        const std::string wire = inChunks(data, chunk);
        for (size_t piece : {size_t(0), size_t(1500), size_t(65536)}) {
            for (int32_t room : {0, 64, 64 * 1024, 1 << 20}) {
                SCOPED_TRACE(testing::Message() << "chunks of " << chunk << ", pieces of " << piece
                                                << ", room " << room);
                kytest::ArrivingSocket socket(wire + "NEXT", piece);
                KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
                EXPECT_TRUE(drainInRooms(stream, room) == data);
                EXPECT_TRUE(stream.eof());
                EXPECT_FALSE(stream.fail());
                EXPECT_EQ("NEXT", socket.rest());
            }
        }
    }
}

// A body that has arrived whole costs a look and a receive per large piece,
// however small its chunks: never a receive per chunk or per line.
TEST(KyChunkedInputSocketStream, ReceivesInLargePiecesWhateverTheChunkSize) {
    const std::string data = kytest::patternBytes(1 << 20);
    for (size_t chunk : {size_t(16), size_t(4096)}) {
        for (int32_t room : {64 * 1024, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << chunk << ", room " << room);
            const int32_t piece = room <= KyChunkedInputSocketStream::kSmallRoomBytes
                                      ? KyChunkedInputSocketStream::kAheadBytes
                                      : KyChunkedInputSocketStream::kMaxReceiveBytes;
            const std::string wire = inChunks(data, chunk);
            const int maxPieces = static_cast<int>(wire.size()) / piece + 2;
            kytest::ArrivingSocket socket(wire + "NEXT", 0);
            KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
            EXPECT_TRUE(drainInRooms(stream, room) == data);
            EXPECT_LE(socket.receives, maxPieces);
            EXPECT_LE(socket.peeks, maxPieces);
            EXPECT_EQ("NEXT", socket.rest());
        }
    }
}

// Without a look, a body that has arrived whole costs one receive per
// room (or per receive's cap), whatever the chunk size.
TEST(KyChunkedInputSocketStream, TakingBytesPastTheBodyReceivesEachRoomOnce) {
    const std::string data = kytest::patternBytes(1 << 20);
    for (size_t chunk : {size_t(16), size_t(4096)}) {
        for (int32_t room : {0, 64 * 1024, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << chunk << ", room " << room);
            const std::string wire = inChunks(data, chunk);
            const int32_t piece = room != 0 && room <= KyChunkedInputSocketStream::kSmallRoomBytes
                                      ? KyChunkedInputSocketStream::kAheadBytes
                                      : KyChunkedInputSocketStream::kMaxReceiveBytes;
            kytest::ArrivingSocket socket(wire + "NEXT", 0);
            KyChunkedInputSocketStream stream(&socket, 0, kLibraryBufferSize);
            stream.takeBytesPastTheBody();
            EXPECT_TRUE(drainInRooms(stream, room) == data);
            EXPECT_FALSE(stream.fail());
            EXPECT_EQ(0, socket.peeks);
            if (room != 0) {
                EXPECT_LE(socket.receives, static_cast<int>(wire.size()) / piece + 2);
            }
        }
    }
}

// Over a real connection the look and the exact receive leave the bytes
// after the body in the socket, for whoever reads the connection next,
// while the body arrives in segments of the network's own sizes.
TEST(KyChunkedInputSocketStream, OverARealConnectionTheNextResponseStaysInTheSocket) {
    const std::string data = kytest::patternBytes(3 * 1024 * 1024 + 17);
    const std::string next = "HTTP/1.1 200 OK\r\n";
    for (int32_t room : {0, 64 * 1024, 4 << 20}) {
        SCOPED_TRACE(room);
        kytest::KyScriptedPeer peer(
            {kytest::KyPeerScript().send(inChunks(data, 4096) + next).silent()});
        ASSERT_TRUE(peer.isListening());
        LW_HTTP::KySocket* socket = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
        ASSERT_NE(nullptr, socket);
        ASSERT_EQ(1, socket->create(0, 1, nullptr));
        ASSERT_EQ(1, socket->connect("127.0.0.1", peer.port()));
        socket->setTimeout(10);
        {
            KyChunkedInputSocketStream stream(socket, 0, kLibraryBufferSize);
            EXPECT_TRUE(drainInRooms(stream, room) == data);
            EXPECT_FALSE(stream.fail());
        }
        std::string after(next.size(), '\0');
        EXPECT_EQ(static_cast<int32_t>(next.size()),
                  socket->recv(&after[0], static_cast<int32_t>(next.size()), 1, 0));
        EXPECT_EQ(next, after);
        socket->release();
        peer.stop();
    }
}
