#ifndef KYHTTP_FUZZ_KYFUZZINPUT_H
#define KYHTTP_FUZZ_KYFUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kyfuzz {

// Reads a fuzz input as a few option bytes and texts separated by a marker
// that a dictionary can offer the fuzzer. Past the end every read gives 0 or "".
class KyFuzzInput {
public:
    // Between the texts of one input; short, so that the fuzzer finds it.
    static constexpr const char* kSeparator = "\n--\n";

    KyFuzzInput(const uint8_t* data, size_t size)
        : bytes(reinterpret_cast<const char*>(data), size) {}

    uint8_t takeByte() { return at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : 0; }
    // The bytes up to the next separator (taken and dropped), or the rest.
    std::string takeText() {
        const size_t end = bytes.find(kSeparator, at);
        std::string text =
            bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? bytes.size() : end + 4;
        return text;
    }
    std::string takeRest() {
        std::string text = bytes.substr(at);
        at = bytes.size();
        return text;
    }
    bool atEnd() const { return at >= bytes.size(); }

private:
    std::string bytes;
    size_t at = 0;
};

// A finding: stops the run with a report that libFuzzer keeps as a crash.
[[noreturn]] inline void fail(const char* what) {
    fprintf(stderr, "kyfuzz: %s\n", what);
    abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        fail(what);
    }
}

} // namespace kyfuzz

#endif
