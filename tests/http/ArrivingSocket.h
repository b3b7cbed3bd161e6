#ifndef KYHTTP_TESTS_HTTP_ARRIVINGSOCKET_H
#define KYHTTP_TESTS_HTTP_ARRIVINGSOCKET_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/KySocket.h"

namespace kytest {

// An in-memory socket whose bytes arrive in pieces of a fixed size, as a
// network delivers segments: peek and recvAvailable see only what has
// arrived (the rest of the current piece), a wait-all recv gathers across
// pieces. After the text the peer has closed, or the connection ends the
// way the test says: a time-out (-13) or a failure code such as -14.
//
// Counts references without ever deleting itself, so a test may keep it on
// the stack and look at what is left.
class ArrivingSocket : public LW_HTTP::KySocket {
public:
    static constexpr int32_t kClosed = 0;

    // piece: bytes per arrival (0: everything at once); ending: 0 for a
    // close, else the code the first call past the text ends with.
    ArrivingSocket(std::string text, size_t piece, int32_t ending = kClosed)
        : text(std::move(text)), piece(piece == 0 ? this->text.size() + 1 : piece), ending(ending) {
    }
    ~ArrivingSocket() override = default;

    int32_t peek(void* buffer, int32_t length) override {
        ++peeks;
        const size_t n = arrived(length);
        if (n == 0) {
            return end();
        }
        std::memcpy(buffer, text.data() + taken, n);
        lastError = 0;
        return static_cast<int32_t>(n);
    }

    int32_t recvAvailable(void* buffer, int32_t length) override {
        ++receives;
        const size_t n = arrived(length);
        if (n == 0) {
            const int32_t code = end();
            return code < 0 ? 0 : code;
        }
        std::memcpy(buffer, text.data() + taken, n);
        taken += n;
        lastError = 0;
        return static_cast<int32_t>(n);
    }

    int32_t recv(void* buffer, int32_t length, int32_t, int32_t) override {
        ++receives;
        const size_t n = std::min(text.size() - taken, static_cast<size_t>(length));
        std::memcpy(buffer, text.data() + taken, n);
        taken += n;
        lastError = 0;
        if (n < static_cast<size_t>(length) && ending != kClosed) {
            lastError = ending;
            // A timed receive that ends by its deadline counts nothing.
            return ending == kTimeoutCode ? 0 : static_cast<int32_t>(n);
        }
        return static_cast<int32_t>(n);
    }

    int32_t getErrorCode(int32_t& code) override {
        code = lastError;
        return 1;
    }
    LW_HTTP::KySocket* addRef() override {
        ++refCount;
        return this;
    }
    int32_t release() override { return --refCount; }

    // The bytes nobody has taken.
    std::string rest() const { return text.substr(taken); }
    int peeks = 0;
    int receives = 0;

private:
    static constexpr int32_t kTimeoutCode = -13;

    // The bytes from taken up to the end of the piece under way, at most length.
    size_t arrived(int32_t length) const {
        const size_t pieceEnd = std::min(text.size(), (taken / piece + 1) * piece);
        return std::min(pieceEnd - taken, static_cast<size_t>(length));
    }
    // Nothing more has come: 0 for a close, else the ending code.
    int32_t end() {
        lastError = ending;
        return ending;
    }

    std::string text;
    size_t piece;
    int32_t ending;
    size_t taken = 0;
};

} // namespace kytest

#endif
