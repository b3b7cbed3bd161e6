#ifndef KYHTTP_TESTS_NET_KYTIMEOUTCASENAME_H
#define KYHTTP_TESTS_NET_KYTIMEOUTCASENAME_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kytest {

// The name of a case run with a per-call time-out of info.param seconds:
// "NoTimeout" for 0, "Timeout5s" for 5.
inline std::string timeoutCaseName(const testing::TestParamInfo<int32_t>& info) {
    return info.param == 0 ? std::string("NoTimeout")
                           : "Timeout" + std::to_string(info.param) + "s";
}

} // namespace kytest

#endif
