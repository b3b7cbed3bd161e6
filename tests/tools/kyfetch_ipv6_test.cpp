// IPv6 hosts in kyfetch: NO_PROXY matches them as addresses, by prefix too,
// and a host not listed goes through the proxy with its brackets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::withAddress;

namespace {

// Port 1 of ::1 refuses: a direct fetch ends with 7 at once.
const char* const kUrl = "http://[::1]:1/r.txt";

} // namespace

TEST_F(Kyfetch, NoProxyMatchesIPv6Addresses) {
    struct Case {
        const char* noProxy;
        bool direct;
    };
    const Case cases[] = {
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"example.com, ::/64", true},
        {"::/127", true},
        {"::2", false},
        {"::2/128", false},
        {"127.0.0.1, fe80::/10, localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noProxy);
        KyScriptedPeer proxy({KyPeerScript::answer(okAnswer("proxied"))});
        const Outcome r = run({"-v", kUrl}, {withAddress("http_proxy={proxy}", "{proxy}", proxy),
                                             std::string("NO_PROXY=") + c.noProxy});
        if (c.direct) {
            EXPECT_EQ(7, r.exitCode) << r.err;
            EXPECT_NE(std::string::npos,
                      r.err.find("proxy: none ([::1] is listed in NO_PROXY; http_proxy names one)"))
                << r.err;
        } else {
            EXPECT_EQ(0, r.exitCode) << r.err;
            EXPECT_EQ("proxied", r.out);
            ASSERT_TRUE(proxy.finish());
            EXPECT_EQ(0u, proxy.received(0).find(std::string("GET ") + kUrl + " HTTP/1.1\r\n"))
                << proxy.received(0);
            EXPECT_NE(std::string::npos, proxy.received(0).find("\r\nHost: [::1]:1\r\n"))
                << proxy.received(0);
        }
    }
}

TEST_F(Kyfetch, AnIPv6ProxyIsTakenInBrackets) {
    // Nothing listens on port 1 of ::1: the proxy is tried and refuses.
    const Outcome r = run({"-v", "-x", "http://[::1]:1", "http://127.0.0.1:9/a"});
    EXPECT_EQ(7, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("kyfetch: proxy: HTTP [::1]:1 (from -x)")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("kyfetch: connected to no address (1 address tried)"))
        << r.err;
    for (const char* bad : {"http://[::1", "http://[::1]x:1", "http://[nohost]:1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(2, run({"-x", bad, "http://127.0.0.1:9/a"}).exitCode);
    }
}
