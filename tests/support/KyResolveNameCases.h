#ifndef KYHTTP_TESTS_SUPPORT_KYRESOLVENAMECASES_H
#define KYHTTP_TESTS_SUPPORT_KYRESOLVENAMECASES_H

// The cases of platform::resolveName that hold on every system: the first
// IPv4 address of a name or a dotted text, and no address for what names
// nothing. Include it after the system's socket headers (htonl,
// INADDR_LOOPBACK).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/KyPlatform.h"

namespace kytest {

inline void expectResolveNameCases() {
    struct Case {
        const char* name;
        bool resolves;
        uint32_t address;
    };
    const Case cases[] = {
        {"localhost", true, htonl(INADDR_LOOPBACK)},
        {"127.0.0.1", true, htonl(INADDR_LOOPBACK)},
        {"127.1", true, htonl(INADDR_LOOPBACK)},
        {"", false, 0},
        {nullptr, false, 0},
        {"no-such-host.invalid", false, 0},
        // The all-ones address is never a resolved target.
        {"255.255.255.255", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(LW_HTTP::platform::resolveName(c.name, &address), c.resolves)
            << (c.name ? c.name : "(null)");
        if (c.resolves) {
            EXPECT_EQ(address, c.address) << c.name;
        }
    }
}

} // namespace kytest

#endif
