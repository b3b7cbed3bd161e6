// The record buffering of an engine that decrypts whole records in place
// (Schannel's DecryptMessage), with a toy record format in place of TLS:
// records split anywhere by the network, several in one receive, empty ones,
// post-handshake messages, partial reads and peeks, a record too large for
// the buffer, a decoder that reports numbers outside the bytes it was given,
// and a seeded run of thousands of random exchanges. Then Schannel's side of
// it (KySchannelRecordDecoder) over a fake Schannel that meets a TLS 1.3
// session ticket in each of the ways Schannel may.
#include "net/KyTlsRecordReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "net/KySchannelRecordDecoder.h"
#include "net/KyTlsEngine.h"

namespace {

using LW_HTTP::KySchannelRecordCalls;
using LW_HTTP::KySchannelRecordDecoder;
using LW_HTTP::KySchannelStep;
using LW_HTTP::KyTlsRecordDecoder;
using LW_HTTP::KyTlsRecordReader;
using LW_HTTP::KyTlsRecordResult;
using LW_HTTP::KyTlsTransport;
using Kind = KyTlsRecordResult::Kind;

constexpr int32_t kTimedOut = -13;
constexpr uint8_t kMask = 0x5A;

// The toy records: a kind byte ('D' data, 'C' close_notify, 'H' a handshake
// message), two bytes of length (big-endian), then the payload, each byte
// masked with kMask. Anything else is a bad record.
//
//   +------+--------+--------+-------------------+
//   | kind | len hi | len lo | payload ^ 0x5A    |
//   +------+--------+--------+-------------------+
std::string record(char kind, const std::string& plain) {
    std::string bytes;
    bytes.push_back(kind);
    bytes.push_back(static_cast<char>(plain.size() >> 8));
    bytes.push_back(static_cast<char>(plain.size() & 0xFF));
    for (char c : plain) {
        bytes.push_back(static_cast<char>(c ^ kMask));
    }
    return bytes;
}
constexpr int32_t kRecordHeader = 3;

class ToyDecoder : public KyTlsRecordDecoder {
public:
    KyTlsRecordResult decrypt(uint8_t* bytes, int32_t length) override {
        ++calls;
        KyTlsRecordResult result;
        if (length < kRecordHeader) {
            result.kind = Kind::Incomplete;
            return result;
        }
        const int32_t size = bytes[1] << 8 | bytes[2];
        if (length < kRecordHeader + size) {
            result.kind = Kind::Incomplete;
            return result;
        }
        result.extraLength = length - kRecordHeader - size;
        switch (bytes[0]) {
        case 'D':
            for (int32_t i = 0; i < size; ++i) {
                bytes[kRecordHeader + i] ^= kMask;
            }
            result.kind = Kind::Data;
            result.plainOffset = kRecordHeader;
            result.plainLength = size;
            break;
        case 'C':
            result.kind = Kind::Closed;
            break;
        case 'H':
            result.kind = Kind::Handshake;
            ++handshakes;
            break;
        default:
            result.kind = Kind::Failed;
            break;
        }
        return result;
    }
    int calls = 0;
    int handshakes = 0;
};

// The network side: the bytes, handed out in pieces of the given sizes (in
// turn), then end (0: a close, -14: a reset, -13: a time-out for ever). A
// time-out can also come once, at a byte offset.
class ToyTransport : public KyTlsTransport {
public:
    ToyTransport(std::string wire, std::vector<int32_t> pieces, int32_t end = 0)
        : wire(std::move(wire)), pieces(std::move(pieces)), end(end) {}

    int32_t receive(void* buffer, int32_t length) override {
        ++calls;
        if (at == timeOutAt) {
            timeOutAt = -1;
            return kTimedOut;
        }
        if (at == wire.size()) {
            return end;
        }
        size_t n = std::min<size_t>(static_cast<size_t>(length), wire.size() - at);
        if (!pieces.empty()) {
            n = std::min<size_t>(n, static_cast<size_t>(pieces[next++ % pieces.size()]));
        }
        if (timeOutAt != static_cast<size_t>(-1) && at < timeOutAt) {
            n = std::min(n, timeOutAt - at);
        }
        std::copy(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + n),
                  static_cast<char*>(buffer));
        at += n;
        return static_cast<int32_t>(n);
    }
    int32_t sendAll(const void*, int32_t length) override { return length; }

    std::string wire;
    std::vector<int32_t> pieces;
    int32_t end;
    size_t at = 0;
    size_t next = 0;
    size_t timeOutAt = static_cast<size_t>(-1);
    int calls = 0;
};

// Reads everything in pieces of readSize: the plaintext, and in *endCode
// the code that ended it.
std::string readAll(KyTlsRecordReader& reader, ToyTransport& transport, KyTlsRecordDecoder& decoder,
                    int32_t readSize, int32_t* endCode) {
    std::string got;
    std::vector<char> piece(static_cast<size_t>(readSize));
    for (;;) {
        const int32_t n = reader.read(piece.data(), readSize, true, transport, decoder);
        if (n <= 0) {
            *endCode = n;
            return got;
        }
        got.append(piece.data(), static_cast<size_t>(n));
    }
}

// Reads with alternating peeks and takes of random sizes.
std::string readMixed(KyTlsRecordReader& reader, ToyTransport& transport, ToyDecoder& decoder,
                      std::mt19937& random, int32_t* endCode) {
    std::string got;
    std::vector<char> piece(4096);
    std::vector<char> peeked(4096);
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t size = static_cast<int32_t>(random() % 700) + 1;
        const bool peekFirst = random() % 3 == 0;
        int32_t seen = 0;
        if (peekFirst) {
            seen = reader.read(peeked.data(), size, false, transport, decoder);
            if (seen == kTimedOut) {
                continue;
            }
        }
        const int32_t n = reader.read(piece.data(), size, true, transport, decoder);
        if (n == kTimedOut) {
            continue; // the transport's time-out: the next call goes on
        }
        if (peekFirst && (seen != n || !std::equal(peeked.begin(), peeked.begin() + std::max(n, 0),
                                                   piece.begin()))) {
            *endCode = 999;
            return got;
        }
        if (n <= 0) {
            *endCode = n;
            return got;
        }
        got.append(piece.data(), static_cast<size_t>(n));
    }
    *endCode = 998;
    return got;
}

struct SplitCase {
    const char* name;
    std::vector<int32_t> pieces; // bytes per receive, in turn; empty: all there is
    int32_t readSize;
};

TEST(SchannelRecords, RecordsSplitAnywhereOrSharingAReceiveComeOutWhole) {
    const std::string wire = record('D', "hello") + record('D', "") + record('H', "ticket") +
                             record('D', std::string(300, 'x')) + record('D', "end") +
                             record('C', "");
    const std::string expected = "hello" + std::string(300, 'x') + "end";
    const SplitCase cases[] = {
        {"all at once, read whole", {}, 4096},
        {"all at once, a byte a read", {}, 1},
        {"a byte a receive", {1}, 4096},
        {"two bytes a receive, odd reads", {2}, 7},
        {"pieces that cut headers and payloads", {4, 1, 9, 300, 2}, 100},
        {"exactly a record per receive", {8, 3, 9, 303, 6, 3}, 4096},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        KyTlsRecordReader reader;
        ASSERT_TRUE(reader.reserve(kRecordHeader + 300));
        ToyTransport transport(wire, c.pieces);
        ToyDecoder decoder;
        int32_t endCode = 1;
        EXPECT_EQ(readAll(reader, transport, decoder, c.readSize, &endCode), expected);
        EXPECT_EQ(endCode, 0);
        EXPECT_EQ(decoder.handshakes, 1);
        // After close_notify: an orderly end for ever, without the network.
        const int before = transport.calls;
        char byte;
        EXPECT_EQ(reader.read(&byte, 1, true, transport, decoder), 0);
        EXPECT_EQ(transport.calls, before);
    }
}

TEST(SchannelRecords, APeekLeavesThePlaintextAndAPartialReadLeavesTheRest) {
    KyTlsRecordReader reader;
    ASSERT_TRUE(reader.reserve(64));
    ToyTransport transport(record('D', "abcdef") + record('D', "gh"), {});
    ToyDecoder decoder;
    char bytes[16];
    EXPECT_EQ(reader.read(bytes, 4, false, transport, decoder), 4);
    EXPECT_EQ(std::string(bytes, 4), "abcd");
    EXPECT_EQ(reader.read(bytes, sizeof bytes, false, transport, decoder), 6);
    EXPECT_EQ(reader.read(bytes, 2, true, transport, decoder), 2);
    EXPECT_EQ(std::string(bytes, 2), "ab");
    // What one record holds, never more: the next record waits.
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), 4);
    EXPECT_EQ(std::string(bytes, 4), "cdef");
    EXPECT_EQ(decoder.calls, 1);
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), 2);
    EXPECT_EQ(std::string(bytes, 2), "gh");
}

TEST(SchannelRecords, BytesHeldFromTheHandshakeAreDecryptedFirst) {
    const std::string early = record('D', "early") + record('D', "la");
    const std::string late = record('D', "te");
    KyTlsRecordReader reader;
    ASSERT_TRUE(reader.reserve(32));
    // Part of the second record came with the handshake's last message.
    ASSERT_TRUE(reader.hold(reinterpret_cast<const uint8_t*>(early.data()),
                            static_cast<int32_t>(early.size() - 1)));
    ToyTransport transport(early.substr(early.size() - 1) + late, {1});
    ToyDecoder decoder;
    int32_t endCode = 1;
    EXPECT_EQ(readAll(reader, transport, decoder, 64, &endCode), "earlylate");
    EXPECT_EQ(endCode, LW_HTTP::kTlsClosedWithoutNotify);
    EXPECT_FALSE(reader.hold(reinterpret_cast<const uint8_t*>(early.data()), 33));
}

TEST(SchannelRecords, EachWayAStreamEndsHasItsCode) {
    struct Case {
        const char* name;
        std::string wire;
        int32_t end;
        int32_t capacity;
        int32_t expected;
        std::string plain;
    };
    const Case cases[] = {
        {"close_notify", record('D', "ab") + record('C', ""), 0, 64, 0, "ab"},
        {"a close after whole records", record('D', "ab"), 0, 64, LW_HTTP::kTlsClosedWithoutNotify,
         "ab"},
        {"a close inside a record", record('D', "ab") + record('D', "cd").substr(0, 4), 0, 64,
         LW_HTTP::kTlsClosedWithoutNotify, "ab"},
        {"a reset", record('D', "ab"), -14, 64, LW_HTTP::kTlsClosedWithoutNotify, "ab"},
        {"the transport's own failure", record('D', "ab"), -11, 64, -11, "ab"},
        {"a bad record", record('D', "ab") + record('X', "zz"), 0, 64, LW_HTTP::kTlsProtocolError,
         "ab"},
        {"a record larger than the buffer", record('D', std::string(62, 'y')), 0, 64,
         LW_HTTP::kTlsProtocolError, ""},
        {"a record that just fits", record('D', std::string(61, 'y')) + record('C', ""), 0, 64, 0,
         std::string(61, 'y')},
        {"empty records without end",
         [] {
             std::string many;
             for (int i = 0; i < 100; ++i) {
                 many += record('D', "");
             }
             return many;
         }(),
         0, 64, LW_HTTP::kTlsProtocolError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyTlsRecordReader reader;
        ASSERT_TRUE(reader.reserve(c.capacity));
        ToyTransport transport(c.wire, {5}, c.end);
        ToyDecoder decoder;
        int32_t endCode = 1;
        EXPECT_EQ(readAll(reader, transport, decoder, 16, &endCode), c.plain);
        EXPECT_EQ(endCode, c.expected);
        if (c.expected < 0) {
            // A failure stays, without the network.
            const int before = transport.calls;
            char byte;
            EXPECT_EQ(reader.read(&byte, 1, true, transport, decoder), c.expected);
            EXPECT_EQ(transport.calls, before);
        }
    }
}

TEST(SchannelRecords, ATimeOutKeepsWhatHasComeAndTheNextReadGoesOn) {
    const std::string wire = record('D', "first") + record('D', "second") + record('C', "");
    KyTlsRecordReader reader;
    ASSERT_TRUE(reader.reserve(64));
    ToyTransport transport(wire, {});
    transport.timeOutAt = record('D', "first").size() + 4; // inside the second record
    ToyDecoder decoder;
    char bytes[16];
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), 5);
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), kTimedOut);
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), 6);
    EXPECT_EQ(std::string(bytes, 6), "second");
    EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder), 0);
}

// A decoder that claims what it was not given.
class LyingDecoder : public KyTlsRecordDecoder {
public:
    explicit LyingDecoder(KyTlsRecordResult lie) : lie(lie) {}
    KyTlsRecordResult decrypt(uint8_t*, int32_t) override { return lie; }
    KyTlsRecordResult lie;
};

TEST(SchannelRecords, NumbersOfTheDecoderOutsideTheBytesGivenAreABadRecord) {
    auto data = [](int32_t offset, int32_t length, int32_t extra) {
        KyTlsRecordResult result;
        result.kind = Kind::Data;
        result.plainOffset = offset;
        result.plainLength = length;
        result.extraLength = extra;
        return result;
    };
    const KyTlsRecordResult lies[] = {
        data(0, 11, 0),        data(5, 6, 0),  data(-1, 2, 0),
        data(0, -1, 0),        data(0, 5, 6),  data(0, 0, 10),
        data(0, 0, 11),        data(0, 2, -1), data(INT32_MAX, INT32_MAX, 0),
        data(3, INT32_MAX, 0),
    };
    for (const KyTlsRecordResult& lie : lies) {
        SCOPED_TRACE(testing::Message()
                     << lie.plainOffset << "/" << lie.plainLength << "/" << lie.extraLength);
        KyTlsRecordReader reader;
        ASSERT_TRUE(reader.reserve(32));
        ToyTransport transport(std::string(10, 'z'), {});
        LyingDecoder decoder(lie);
        char bytes[64];
        EXPECT_EQ(reader.read(bytes, sizeof bytes, true, transport, decoder),
                  LW_HTTP::kTlsProtocolError);
    }
}

TEST(SchannelRecords, ThousandsOfRandomExchangesComeOutWhole) {
    constexpr int kExchanges = 3000;
    constexpr int32_t kLargestPayload = 600;
    for (uint32_t seed = 1; seed <= kExchanges; ++seed) {
        std::mt19937 random(seed);
        std::string wire;
        std::string expected;
        const int records = static_cast<int>(random() % 40);
        for (int i = 0; i < records; ++i) {
            const size_t size = random() % 4 == 0 ? 0 : random() % (kLargestPayload + 1);
            std::string plain(size, '\0');
            for (char& c : plain) {
                c = static_cast<char>(random());
            }
            const bool handshake = random() % 8 == 0;
            wire += record(handshake ? 'H' : 'D', plain);
            if (!handshake) {
                expected += plain;
            }
        }
        const int ending = static_cast<int>(random() % 3); // close_notify, close, reset
        if (ending == 0) {
            wire += record('C', "");
        }
        std::vector<int32_t> pieces;
        for (int i = 0; i < 5; ++i) {
            pieces.push_back(static_cast<int32_t>(random() % 900) + 1);
        }
        ToyTransport transport(wire, pieces, ending == 2 ? -14 : 0);
        if (random() % 4 == 0 && !wire.empty()) {
            transport.timeOutAt = random() % wire.size();
        }
        KyTlsRecordReader reader;
        // Room for the largest record, and at times no more than that.
        const int32_t slack = random() % 2 == 0 ? 0 : static_cast<int32_t>(random() % 2000);
        ASSERT_TRUE(reader.reserve(kRecordHeader + kLargestPayload + slack));
        ToyDecoder decoder;
        int32_t endCode = 1;
        const std::string got = readMixed(reader, transport, decoder, random, &endCode);
        ASSERT_TRUE(got == expected)
            << "seed " << seed << ": " << got.size() << " of " << expected.size() << " bytes";
        ASSERT_EQ(endCode, ending == 0 ? 0 : LW_HTTP::kTlsClosedWithoutNotify) << "seed " << seed;
    }
}

// How the fake Schannel meets a session ticket ('H' record).
enum class TicketWay {
    // DecryptMessage takes the ticket's record; InitializeSecurityContext,
    // given what followed it, takes nothing and gives it all back as extra.
    IscTakesNothing,
    // The same, but InitializeSecurityContext given no bytes at all asks for
    // more (SEC_E_INCOMPLETE_MESSAGE) and takes nothing of the next ones.
    IscGivenNothingAsksForMore,
    // DecryptMessage, on the ticket's header alone, leaves the whole record
    // as extra; InitializeSecurityContext takes the ticket, asking for more
    // while it is cut.
    IscTakesTheTicket,
};

using Status = KySchannelStep::Status;

KySchannelStep stepOf(Status status, int32_t extraLength = 0) {
    KySchannelStep step;
    step.status = status;
    step.extraLength = extraLength;
    return step;
}

// Schannel's two receive calls over the toy records. It also checks the
// order that Microsoft documents: after SEC_I_RENEGOTIATE the very next call
// is InitializeSecurityContext with exactly that call's extra bytes.
class FakeSchannel : public KySchannelRecordCalls {
public:
    explicit FakeSchannel(TicketWay way) : way(way) {}

    KySchannelStep decryptMessage(uint8_t* bytes, int32_t length) override {
        noteCall(false, bytes, length);
        if (length >= 1 && bytes[0] == 'H' && way == TicketWay::IscTakesTheTicket) {
            return renegotiate(bytes, length, length);
        }
        if (length < kRecordHeader) {
            return stepOf(Status::Incomplete);
        }
        const int32_t size = bytes[1] << 8 | bytes[2];
        if (length < kRecordHeader + size) {
            return stepOf(Status::Incomplete);
        }
        const int32_t extra = length - kRecordHeader - size;
        switch (bytes[0]) {
        case 'D': {
            for (int32_t i = 0; i < size; ++i) {
                bytes[kRecordHeader + i] ^= kMask;
            }
            KySchannelStep step = stepOf(Status::Ok, extra);
            step.plainOffset = kRecordHeader;
            step.plainLength = size;
            return step;
        }
        case 'C':
            return stepOf(Status::ContextExpired, extra);
        case 'H':
            ++tickets;
            return renegotiate(bytes, length, extra);
        case 'R': // a TLS 1.2 HelloRequest
            return renegotiate(bytes, length, extra);
        default:
            return stepOf(Status::Failed);
        }
    }

    KySchannelStep continueHandshake(uint8_t* bytes, int32_t length) override {
        noteCall(true, bytes, length);
        if (renegotiation) {
            return stepOf(Status::ContinueNeeded);
        }
        if (failHandshake) {
            return stepOf(Status::Failed);
        }
        switch (way) {
        case TicketWay::IscTakesNothing:
            return stepOf(Status::Ok, length);
        case TicketWay::IscGivenNothingAsksForMore:
            return stepOf(length == 0 ? Status::Incomplete : Status::Ok, length);
        case TicketWay::IscTakesTheTicket:
            break;
        }
        if (length < kRecordHeader || length < kRecordHeader + (bytes[1] << 8 | bytes[2])) {
            return stepOf(Status::Incomplete);
        }
        ++tickets;
        return stepOf(Status::Ok, length - kRecordHeader - (bytes[1] << 8 | bytes[2]));
    }

    TicketWay way;
    int tickets = 0;
    int outOfOrder = 0;
    bool renegotiation = false; // InitializeSecurityContext asks for a whole handshake
    bool failHandshake = false;

private:
    KySchannelStep renegotiate(uint8_t* bytes, int32_t length, int32_t extra) {
        renegotiation = renegotiation || bytes[0] == 'R';
        expectedIsc = bytes + length - extra;
        expectedIscLength = extra;
        return stepOf(Status::Renegotiate, extra);
    }

    void noteCall(bool isc, const uint8_t* bytes, int32_t length) {
        if (expectedIscLength >= 0 &&
            (!isc || bytes != expectedIsc || length != expectedIscLength)) {
            ++outOfOrder;
        }
        expectedIscLength = -1;
    }

    const uint8_t* expectedIsc = nullptr;
    int32_t expectedIscLength = -1;
};

struct TicketWire {
    const char* name;
    std::string wire;
    std::string body;
    int tickets;
};

std::vector<TicketWire> ticketWires() {
    const std::string large(300, 'x');
    return {
        {"a ticket and application data in one read",
         record('H', "ticket") + record('D', "hello") + record('C', ""), "hello", 1},
        {"two tickets in one read",
         record('H', "ticket one") + record('H', "ticket two") + record('D', large) +
             record('C', ""),
         large, 2},
        {"a ticket between records of the body",
         record('D', "he") + record('H', "ticket") + record('D', "llo") + record('C', ""), "hello",
         1},
        {"a ticket right before close_notify",
         record('D', "hello") + record('H', "t") + record('C', ""), "hello", 1},
        {"an empty ticket message", record('H', "") + record('D', "hello") + record('C', ""),
         "hello", 1},
    };
}

TEST(SchannelTickets, EveryBodyComesOutWholeWhicheverWayATicketIsTaken) {
    const std::pair<TicketWay, const char*> ways[] = {
        {TicketWay::IscTakesNothing, "InitializeSecurityContext takes nothing"},
        {TicketWay::IscGivenNothingAsksForMore, "given nothing, it asks for more"},
        {TicketWay::IscTakesTheTicket, "InitializeSecurityContext takes the ticket"},
    };
    for (const auto& way : ways) {
        for (const TicketWire& c : ticketWires()) {
            // All in one receive, a byte a receive, and cut once at every offset.
            std::vector<std::pair<std::vector<int32_t>, std::string>> splits = {
                {{}, "all in one receive"}, {{1}, "a byte a receive"}};
            for (int32_t at = 1; at < static_cast<int32_t>(c.wire.size()); ++at) {
                splits.push_back({{at, 1 << 20}, "cut after byte " + std::to_string(at)});
            }
            for (const auto& split : splits) {
                for (int32_t readSize : {4096, 1}) {
                    SCOPED_TRACE(testing::Message() << way.second << "; " << c.name << "; "
                                                    << split.second << "; reads of " << readSize);
                    KyTlsRecordReader reader;
                    ASSERT_TRUE(reader.reserve(kRecordHeader + 300));
                    ToyTransport transport(c.wire, split.first);
                    FakeSchannel schannel(way.first);
                    KySchannelRecordDecoder decoder(schannel);
                    int32_t endCode = 1;
                    ASSERT_EQ(readAll(reader, transport, decoder, readSize, &endCode), c.body);
                    ASSERT_EQ(endCode, 0);
                    ASSERT_EQ(schannel.tickets, c.tickets);
                    ASSERT_EQ(schannel.outOfOrder, 0);
                }
            }
        }
    }
}

TEST(SchannelTickets, WhatSchannelRefusesAfterTheHandshakeEndsTheStreamAsABadRecord) {
    struct Case {
        const char* name;
        std::string wire;
        bool failHandshake;
    };
    const Case cases[] = {
        {"a renegotiation of TLS 1.2", record('D', "ab") + record('R', "") + record('D', "cd"),
         false},
        {"InitializeSecurityContext fails on a ticket",
         record('D', "ab") + record('H', "ticket") + record('D', "cd"), true},
        {"a record that does not decrypt", record('D', "ab") + record('X', "cd"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyTlsRecordReader reader;
        ASSERT_TRUE(reader.reserve(64));
        ToyTransport transport(c.wire, {});
        FakeSchannel schannel(TicketWay::IscTakesNothing);
        schannel.failHandshake = c.failHandshake;
        KySchannelRecordDecoder decoder(schannel);
        int32_t endCode = 1;
        EXPECT_EQ(readAll(reader, transport, decoder, 16, &endCode), "ab");
        EXPECT_EQ(endCode, LW_HTTP::kTlsProtocolError);
    }
}

TEST(SchannelTickets, AnAlertThatDecryptsToNothingIsThePeersClose) {
    // Wine's Schannel gives SEC_E_OK and no plaintext for close_notify.
    class EmptyAlert : public KySchannelRecordCalls {
    public:
        KySchannelStep decryptMessage(uint8_t* bytes, int32_t length) override {
            KySchannelStep step = stepOf(Status::Ok, length - 1);
            step.plainOffset = 0;
            step.plainLength = bytes[0] == 21 ? 0 : 1;
            return step;
        }
        KySchannelStep continueHandshake(uint8_t*, int32_t) override {
            return stepOf(Status::Failed);
        }
    } schannel;
    KyTlsRecordReader reader;
    ASSERT_TRUE(reader.reserve(16));
    ToyTransport transport(std::string("ab") + '\x15' + "zz", {});
    KySchannelRecordDecoder decoder(schannel);
    int32_t endCode = 1;
    EXPECT_EQ(readAll(reader, transport, decoder, 16, &endCode), "ab");
    EXPECT_EQ(endCode, 0);
}

} // namespace
