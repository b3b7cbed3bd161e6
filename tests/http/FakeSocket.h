#ifndef KYHTTP_TESTS_HTTP_FAKESOCKET_H
#define KYHTTP_TESTS_HTTP_FAKESOCKET_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/KySocket.h"

namespace kytest {

// An in-memory socket that plays a script to recv, the way a socket with a
// time-out behaves: each call waits for all the bytes it asks for, the peer's
// close or the deadline. Counts references without ever deleting itself, so
// a test may keep it on the stack and check what the stream holds.
class FakeSocket : public LW_HTTP::KySocket {
public:
    static constexpr int32_t kTimeoutCode = -13;

    FakeSocket() = default;
    ~FakeSocket() override = default;

    // Bytes the peer sends.
    FakeSocket& data(const std::string& bytes) {
        if (!bytes.empty()) {
            script.push_back({Kind::data, bytes, 0});
        }
        return *this;
    }
    // The deadline of the receive under way passes: it returns 0 with -13 and
    // the bytes it had gathered are not counted, as a timed receive does.
    FakeSocket& timeout() {
        script.push_back({Kind::timeout, std::string(), kTimeoutCode});
        return *this;
    }
    // The receive under way fails with code after the bytes it has gathered,
    // as a platform receive error does (-14 reset, -13 a timed-out link).
    FakeSocket& failure(int32_t code) {
        script.push_back({Kind::failure, std::string(), code});
        return *this;
    }
    // Once the script is played out the peer has closed: short counts, code 0.

    int32_t recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags) override {
        requests.push_back(length);
        waitAllFlags.push_back(waitAll);
        (void)flags;
        char* out = static_cast<char*>(buffer);
        int32_t got = 0;
        while (got < length && !script.empty()) {
            Event& event = script.front();
            if (event.kind != Kind::data) {
                lastError = event.code;
                const bool lost = event.kind == Kind::timeout;
                script.pop_front();
                return lost ? 0 : got;
            }
            const size_t take =
                std::min(static_cast<size_t>(length - got), event.bytes.size() - event.offset);
            std::memcpy(out + got, event.bytes.data() + event.offset, take);
            got += static_cast<int32_t>(take);
            event.offset += take;
            if (event.offset == event.bytes.size()) {
                script.pop_front();
            }
        }
        lastError = 0;
        return got;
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

    // The bytes still waiting in the script.
    std::string unread() const {
        std::string rest;
        for (const Event& event : script) {
            rest += event.bytes.substr(event.offset);
        }
        return rest;
    }

    // The length and wait-all flag of every recv call, in order.
    std::vector<int32_t> requests;
    std::vector<int32_t> waitAllFlags;

private:
    enum class Kind { data, timeout, failure };
    struct Event {
        Kind kind;
        std::string bytes;
        int32_t code;
        size_t offset = 0;
    };
    std::deque<Event> script;
};

} // namespace kytest

#endif
