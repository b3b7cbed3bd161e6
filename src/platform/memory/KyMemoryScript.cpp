#include "platform/memory/KyMemoryScript.h"

#include <utility>

namespace LW_HTTP {
namespace memory {

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;

} // namespace

KyMemoryScript& KyMemoryScript::add(Kind kind, uint64_t count, const std::string& bytes,
                                    std::shared_ptr<KyMemoryResponder> responder) {
    stepList.push_back(Step{kind, count, bytes, std::move(responder)});
    return *this;
}

KyMemoryScript& KyMemoryScript::expect(uint64_t count) {
    return add(Kind::Expect, count, std::string());
}

KyMemoryScript& KyMemoryScript::expectUntil(const std::string& marker) {
    return add(Kind::ExpectUntil, 0, marker);
}

KyMemoryScript& KyMemoryScript::expectHeaderBlock() {
    return expectUntil("\r\n\r\n");
}

KyMemoryScript& KyMemoryScript::send(const std::string& bytes) {
    return add(Kind::Send, 0, bytes);
}

KyMemoryScript& KyMemoryScript::delay(uint64_t seconds) {
    return delayMilliseconds(seconds * kMillisecondsPerSecond);
}

KyMemoryScript& KyMemoryScript::delayMilliseconds(uint64_t milliseconds) {
    return add(Kind::Delay, milliseconds, std::string());
}

KyMemoryScript& KyMemoryScript::trickle(const std::string& bytes, uint64_t secondsPerByte) {
    // The delay comes before its byte, so the first byte waits too: "ab" with 2 adds delay 2, send
    // "a", delay 2, send "b". Empty bytes add no step.
    for (char byte : bytes) {
        delay(secondsPerByte);
        send(std::string(1, byte));
    }
    return *this;
}

KyMemoryScript& KyMemoryScript::trickleForever(const std::string& pattern,
                                               uint64_t secondsPerByte) {
    // A pause of 0 would deliver without end at one moment: one second at least.
    const uint64_t seconds = secondsPerByte > 0 ? secondsPerByte : 1;
    return add(Kind::TrickleForever, seconds * kMillisecondsPerSecond, pattern);
}

KyMemoryScript& KyMemoryScript::respond(std::shared_ptr<KyMemoryResponder> responder) {
    return add(Kind::Respond, 0, std::string(), std::move(responder));
}

KyMemoryScript& KyMemoryScript::close() {
    return add(Kind::Close, 0, std::string());
}

KyMemoryScript& KyMemoryScript::reset() {
    return add(Kind::Reset, 0, std::string());
}

KyMemoryScript& KyMemoryScript::stall() {
    return add(Kind::Stall, 0, std::string());
}

KyMemoryScript KyMemoryScript::answer(const std::string& response) {
    // The chain yields a reference to a temporary; returning by value copies the steps out before
    // it is destroyed.
    return KyMemoryScript().expectHeaderBlock().send(response).close();
}

} // namespace memory
} // namespace LW_HTTP
