#ifndef KYHTTP_TESTS_SUPPORT_KYTESTSTRINGS_H
#define KYHTTP_TESTS_SUPPORT_KYTESTSTRINGS_H

#include <cstdint>
#include <string>

#include "foundation/KySimpleString.h"

// Conversions between the library's counted string and std::string for the
// tests; both keep every byte, embedded 0 bytes included.
namespace kytest {

// A counted string holding the n bytes at data (empty when memory ran out).
inline LW_HTTP::KySimpleString simpleBytes(const char* data, uint64_t n) {
    LW_HTTP::KySimpleString text;
    text.assignBytes(n, data);
    return text;
}

inline LW_HTTP::KySimpleString simpleBytes(const std::string& bytes) {
    return simpleBytes(bytes.data(), bytes.size());
}

// The bytes of a counted string.
inline std::string stdBytes(const LW_HTTP::KySimpleString& text) {
    return std::string(text.cStr(), text.length());
}

} // namespace kytest

#endif
