#include "http/KyChunkedDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/KyTempDir.h"

using LW_HTTP::KyChunkedDecoder;

namespace {

struct Wire {
    const char* name;
    std::string bytes;
    std::string data;
};

std::string chunked(const std::string& data, size_t chunk) {
    std::string wire;
    char line[32];
    for (size_t at = 0; at < data.size(); at += chunk) {
        const std::string piece = data.substr(at, chunk);
        std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
        wire += line + piece + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

std::vector<Wire> wellFormed() {
    const std::string many = kytest::patternBytes(3000);
    return {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"empty", "0\r\n\r\n", ""},
        {"chunks of one byte", chunked("abcdef", 1), "abcdef"},
        {"an extension and blanks", " 5 ;a=\"b c\"\r\nhello\r\n0;x\r\n\r\n", "hello"},
        {"framing bytes inside the data", "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", "\r\n0\r\n\r\n"},
        {"a trailer", "2\r\nhi\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", "hi"},
        {"chunks of 100", chunked(many, 100), many},
    };
}

// Decodes wire in pieces of the given sizes (the last size repeats),
// appending what each piece held after the decoder closed its gaps.
std::string decodeInPieces(KyChunkedDecoder& decoder, const std::string& wire,
                           const std::vector<size_t>& pieces, size_t& walked) {
    std::string data;
    walked = 0;
    for (size_t i = 0; walked < wire.size() && !decoder.done() && !decoder.broken(); ++i) {
        const size_t size = pieces[i < pieces.size() ? i : pieces.size() - 1];
        std::string piece = wire.substr(walked, size);
        int32_t used = -1;
        const int32_t kept = decoder.decode(&piece[0], static_cast<int32_t>(piece.size()), used);
        data.append(piece, 0, static_cast<size_t>(kept));
        walked += static_cast<size_t>(used);
    }
    return data;
}

} // namespace

// A body cut into two pieces at every offset, and fed a byte at a time,
// decodes to its data; the walk ends on the body's last byte, never past it.
TEST(KyChunkedDecoder, DecodesInPiecesOfAnySizeAndStopsAtTheBodysEnd) {
    for (const Wire& wire : wellFormed()) {
        const std::string followed = wire.bytes + "NEXT";
        for (size_t cut = 0; cut <= wire.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << wire.name << ", cut at " << cut);
            for (const std::vector<size_t>& pieces :
                 {std::vector<size_t>{cut, followed.size()}, std::vector<size_t>{1}}) {
                KyChunkedDecoder decoder;
                size_t walked = 0;
                const std::string data = decodeInPieces(decoder, followed, pieces, walked);
                EXPECT_EQ(wire.data, data);
                EXPECT_TRUE(decoder.done());
                EXPECT_EQ(wire.bytes.size(), walked);
                EXPECT_EQ(0, decoder.nextElementBytes());
            }
        }
    }
}

// Decoded into rooms of any size, a body comes out whole: each walk stops
// before data that would not fit, and the next one goes on from there.
TEST(KyChunkedDecoder, DecodesIntoRoomsOfAnySize) {
    for (const Wire& wire : wellFormed()) {
        for (int32_t room : {1, 2, 3, 7, 100, 4096}) {
            SCOPED_TRACE(testing::Message() << wire.name << ", room " << room);
            KyChunkedDecoder decoder;
            const std::string followed = wire.bytes + "NEXT";
            std::string data;
            std::string out(static_cast<size_t>(room), '\0');
            size_t walked = 0;
            for (int guard = 0; guard < 100000 && !decoder.done(); ++guard) {
                int32_t used = 0;
                const int32_t kept =
                    decoder.decodeInto(followed.data() + walked,
                                       static_cast<int32_t>(followed.size() - walked), &out[0],
                                       room, used);
                ASSERT_LE(kept, room);
                data.append(out, 0, static_cast<size_t>(kept));
                walked += static_cast<size_t>(used);
            }
            EXPECT_EQ(wire.data, data);
            EXPECT_EQ(wire.bytes.size(), walked);
        }
    }
}

// measure tells how much decode will walk, and changes nothing.
TEST(KyChunkedDecoder, MeasureForeseesTheWalkWithoutChangingTheDecoder) {
    for (const Wire& wire : wellFormed()) {
        for (size_t cut = 0; cut < wire.bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << wire.name << ", cut at " << cut);
            KyChunkedDecoder decoder;
            std::string first = wire.bytes.substr(0, cut);
            int32_t used = 0;
            decoder.decode(&first[0], static_cast<int32_t>(first.size()), used);
            std::string rest = wire.bytes.substr(cut) + "NEXT";
            const int32_t foreseen = decoder.measure(rest.data(), static_cast<int32_t>(rest.size()));
            EXPECT_EQ(static_cast<int32_t>(wire.bytes.size() - cut), foreseen);
            EXPECT_EQ(foreseen, decoder.measure(rest.data(), static_cast<int32_t>(rest.size())));
            decoder.decode(&rest[0], static_cast<int32_t>(rest.size()), used);
            EXPECT_EQ(foreseen, used);
        }
    }
}

// What the stream receives without looking first must never reach past the
// body: at every offset, the count said to be sure to come is at most what
// the body still holds, and at least one byte.
TEST(KyChunkedDecoder, BytesSaidToComeNeverReachPastTheBody) {
    for (const Wire& wire : wellFormed()) {
        KyChunkedDecoder decoder;
        for (size_t at = 0; at < wire.bytes.size(); ++at) {
            SCOPED_TRACE(testing::Message() << wire.name << ", at " << at);
            const int64_t left = static_cast<int64_t>(wire.bytes.size() - at);
            EXPECT_LE(decoder.bytesSurelyAhead(), left);
            EXPECT_LE(decoder.nextElementBytes(), decoder.bytesSurelyAhead());
            EXPECT_GE(decoder.nextElementBytes(), 1);
            char byte = wire.bytes[at];
            int32_t used = 0;
            decoder.decode(&byte, 1, used);
            ASSERT_EQ(1, used);
        }
        EXPECT_TRUE(decoder.done());
    }
}

// Each broken body ends broken, with the data before the fault decoded, the
// walk stopped on the byte that broke it and nothing walked after that.
TEST(KyChunkedDecoder, ABrokenBodyStopsAtTheFault) {
    const int32_t lineCap = KyChunkedDecoder::kMaxSizeLineBytes;
    const int32_t trailerCap = KyChunkedDecoder::kMaxTrailerBytes;
    // A trailer section (its blank line included) of size bytes.
    auto trailerOf = [](size_t size) { return "X: " + std::string(size - 7, 'p') + "\r\n\r\n"; };
    struct Case {
        const char* name;
        std::string wire;
        std::string data;
        bool broken;
    };
    const std::string hello = "5\r\nhello\r\n";
    const Case cases[] = {
        {"a non-hex size", hello + "zz\r\n", "hello", true},
        {"an empty line", "\r\n", "", true},
        {"a lone CR", "5\rX\n", "", true},
        {"a lone LF", "5\nhello", "", true},
        {"a NUL in the extension", std::string("5;\0\r\n", 5), "", true},
        {"no CR LF after the data", "3\r\nhello", "hel", true},
        // The bytes after it are data too.
        {"the largest size", "7fffffff\r\nab", "abMORE", false},
        {"a size past int32", "80000000\r\n", "", true},
        {"a line of the cap", "5" + std::string(static_cast<size_t>(lineCap) - 3, ' ') +
                                  "\r\nhello\r\n0\r\n\r\n",
         "hello", false},
        {"a line past the cap", "5" + std::string(static_cast<size_t>(lineCap), ' '), "", true},
        {"a trailer of the cap", hello + "0\r\n" + trailerOf(static_cast<size_t>(trailerCap)),
         "hello", false},
        {"a trailer past the cap",
         hello + "0\r\n" + trailerOf(static_cast<size_t>(trailerCap) + 1), "hello", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyChunkedDecoder decoder;
        std::string wire = c.wire + "MORE";
        int32_t used = 0;
        const int32_t kept = decoder.decode(&wire[0], static_cast<int32_t>(wire.size()), used);
        EXPECT_EQ(c.data, wire.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(c.broken, decoder.broken());
        if (c.broken) {
            EXPECT_LE(static_cast<size_t>(used), c.wire.size());
            int32_t after = -1;
            EXPECT_EQ(0, decoder.decode(&wire[0], static_cast<int32_t>(wire.size()), after));
            EXPECT_EQ(0, after);
        }
    }
}
