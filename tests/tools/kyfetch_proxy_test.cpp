// Proxy settings from the environment, read as curl reads them, and what
// -x, --noproxy and -v do with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::addressOf;
using kytest::Kyfetch;
using kytest::KyfetchProcess;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::peerBytes;
using kytest::readWhole;
using kytest::urlOf;
using kytest::withAddress;

// An origin server and an HTTP proxy, both scripted: a fetch through the
// proxy reaches it with the absolute URL, a direct one reaches the origin.
TEST_F(Kyfetch, ProxyFromTheEnvironmentAsCurlReadsIt) {
    enum class Route { direct, proxy };
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> options;
        Route route;
        std::string verboseLine;
        const char* host = nullptr; // of the URL; the origin's address when null
    };
    const Case cases[] = {
        {"http_proxy",
         {"http_proxy={proxy}"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)"},
        {"http_proxy with a scheme and a slash",
         {"http_proxy=http://{proxy}/"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)"},
        {"HTTP_PROXY is not read", {"HTTP_PROXY={proxy}"}, {}, Route::direct, "proxy: none"},
        {"HTTPS_PROXY is for https URLs",
         {"HTTPS_PROXY={proxy}", "https_proxy={proxy}"},
         {},
         Route::direct,
         "proxy: none"},
        {"ALL_PROXY",
         {"ALL_PROXY=http://{proxy}"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from ALL_PROXY)"},
        {"all_proxy before ALL_PROXY",
         {"all_proxy={proxy}", "ALL_PROXY=127.0.0.1:9"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from all_proxy)"},
        {"http_proxy before ALL_PROXY",
         {"http_proxy={proxy}", "ALL_PROXY=127.0.0.1:9"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)"},
        {"an empty variable is unset",
         {"http_proxy=", "ALL_PROXY={proxy}"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from ALL_PROXY)"},
        {"-x overrides",
         {"http_proxy=127.0.0.1:9"},
         {"-x", "{proxy}"},
         Route::proxy,
         "proxy: HTTP {proxy} (from -x)"},
        {"-x \"\" switches them off",
         {"http_proxy={proxy}"},
         {"-x", ""},
         Route::direct,
         "proxy: none (-x is empty)"},
        {"NO_PROXY names the host",
         {"http_proxy={proxy}", "NO_PROXY=example.com, 127.0.0.1"},
         {},
         Route::direct,
         "proxy: none (127.0.0.1 is listed in NO_PROXY; http_proxy names one)"},
        {"no_proxy before NO_PROXY",
         {"http_proxy={proxy}", "no_proxy=*", "NO_PROXY=x.example"},
         {},
         Route::direct,
         "proxy: none (127.0.0.1 is listed in no_proxy; http_proxy names one)"},
        {"NO_PROXY with an address block",
         {"http_proxy={proxy}", "NO_PROXY=127.0.0.0/8"},
         {},
         Route::direct,
         "proxy: none (127.0.0.1 is listed in NO_PROXY; http_proxy names one)"},
        {"NO_PROXY naming others",
         {"http_proxy={proxy}", "NO_PROXY=localhost,10.0.0.0/8,.local"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)"},
        {"NO_PROXY also covers -x",
         {"NO_PROXY=127.0.0.1"},
         {"-x", "{proxy}"},
         Route::direct,
         "proxy: none (127.0.0.1 is listed in NO_PROXY; -x names one)"},
        {"--noproxy",
         {"http_proxy={proxy}"},
         {"--noproxy", "127.0.0.1"},
         Route::direct,
         "proxy: none (127.0.0.1 is listed in --noproxy; http_proxy names one)"},
        {"--noproxy \"\" overrides NO_PROXY",
         {"http_proxy={proxy}", "NO_PROXY=*"},
         {"--noproxy", ""},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)"},
        // The proxy resolves the name; a direct fetch would fail to (6).
        {"a listed name covers only the names below it at a dot",
         {"http_proxy={proxy}", "NO_PROXY=example.invalid"},
         {},
         Route::proxy,
         "proxy: HTTP {proxy} (from http_proxy)",
         "badexample.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer origin({KyPeerScript::answer(okAnswer("direct"))});
        KyScriptedPeer proxy({KyPeerScript::answer(okAnswer("proxied"))});
        std::vector<std::string> env;
        for (const std::string& entry : c.env) {
            env.push_back(withAddress(entry, "{proxy}", proxy));
        }
        std::vector<std::string> args = {"-v"};
        for (const std::string& option : c.options) {
            args.push_back(withAddress(option, "{proxy}", proxy));
        }
        const std::string url = c.host == nullptr ? urlOf(origin, "/r.txt")
                                                  : "http://" + std::string(c.host) + ":" +
                                                        std::to_string(origin.port()) + "/r.txt";
        args.push_back(url);
        const Outcome r = run(args, env);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(c.route == Route::proxy ? "proxied" : "direct", r.out);
        EXPECT_NE(std::string::npos,
                  r.err.find("kyfetch: " + withAddress(c.verboseLine, "{proxy}", proxy) + "\n"))
            << r.err;
        if (c.route == Route::proxy) {
            ASSERT_TRUE(proxy.finish());
            EXPECT_EQ(0u, proxy.received(0).find("GET " + url + " HTTP/1.1\r\n"))
                << proxy.received(0);
        }
    }
}

// socks:// and socks5:// in ALL_PROXY take the SOCKS route (4 first, then 5).
TEST_F(Kyfetch, SocksProxyFromAllProxy) {
    for (const char* scheme : {"socks://", "socks5://"}) {
        SCOPED_TRACE(scheme);
        KyScriptedPeer proxy({KyPeerScript()
                                  .expect(9)
                                  .send(peerBytes({0, 0x5A, 0, 0, 0, 0, 0, 0}))
                                  .expectHeaderBlock()
                                  .send(okAnswer("tunnelled"))
                                  .close()});
        const Outcome r = run({"-v", "http://127.0.0.1:4567/s.txt"},
                              {std::string("ALL_PROXY=") + scheme + addressOf(proxy)});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("tunnelled", r.out);
        EXPECT_NE(std::string::npos,
                  r.err.find("kyfetch: proxy: SOCKS " + addressOf(proxy) + " (from ALL_PROXY)\n"))
            << r.err;
        ASSERT_TRUE(proxy.finish());
        // SOCKS 4 CONNECT to port 4567 (0x11D7) of 127.0.0.1.
        EXPECT_EQ(peerBytes({4, 1, 0x11, 0xD7, 127, 0, 0, 1, 0}), proxy.received(0).substr(0, 9));
    }
}

TEST_F(Kyfetch, BadProxyInTheEnvironmentIsABadOptionNamingTheVariable) {
    const Outcome r = run({"http://127.0.0.1:9/a"}, {"http_proxy=ftp://127.0.0.1:21"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("kyfetch: bad proxy in http_proxy: unsupported proxy scheme 'ftp'\n", r.err);
}

// USER:PASSWORD@ in the proxy's text answers the proxy's challenge, as -U
// would; the password appears nowhere.
TEST_F(Kyfetch, CredentialsInTheProxyTextAnswerTheProxy) {
    const std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                                  "Content-Length: 0\r\n\r\n";
    KyScriptedPeer proxy({KyPeerScript::answer(challenge), KyPeerScript::answer(okAnswer("in"))});
    // "p%40ss" is "p@ss".
    const Outcome r = run({"-v", "--dump-config", "http://127.0.0.1:9/a.txt"},
                          {"http_proxy=http://puser:p%40sssecret@" + addressOf(proxy)});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("in", r.out);
    ASSERT_TRUE(proxy.finish());
    // base64 of puser:p@sssecret
    EXPECT_NE(std::string::npos,
              proxy.received(1).find("\r\nProxy-Authorization: Basic cHVzZXI6cEBzc3NlY3JldA==\r\n"))
        << proxy.received(1);
    EXPECT_NE(std::string::npos, r.err.find("proxy username : puser\n")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("secret")) << r.err;
}

TEST_F(Kyfetch, ProxyPasswordInDashXLeavesTheProcessList) {
    KyScriptedPeer proxy({KyPeerScript().expectHeaderBlock().silent()});
    KyfetchProcess process({"--timeout", "3", "-x", "http://pu:dashxsecret@" + addressOf(proxy),
                            "http://127.0.0.1:9/a.txt"},
                           {}, work.path());
    ASSERT_GT(process.id(), 0);
    ASSERT_TRUE(proxy.waitForAccepted(1));
    const std::string cmdline = readWhole("/proc/" + std::to_string(process.id()) + "/cmdline");
    EXPECT_EQ(std::string::npos, cmdline.find("dashxsecret"));
    EXPECT_NE(std::string::npos, cmdline.find("http://pu:***********@127.0.0.1:")) << cmdline;
    EXPECT_EQ(28, process.wait().exitCode);
}

// socks4a:// and socks5h:// hand the URL's host to the proxy as a name, in
// -x and in ALL_PROXY alike: SOCKS 4a first, then SOCKS 5 with the name. The
// host cannot be resolved here, so a fetch that arrives asked no local resolver.
TEST_F(Kyfetch, SocksProxyThatResolvesTheName) {
    const std::string name = "kyfetch-test.invalid";
    const std::string socks4a =
        peerBytes({4, 1, 0x11, 0xD7, 0, 0, 0, 1, 0}) + name + peerBytes({0});
    const std::string socks5 =
        peerBytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + peerBytes({0x11, 0xD7});
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> env;
        const char* source;
        bool socks4Granted;
    };
    const Case cases[] = {
        {{"-x", "socks5h://{proxy}"}, {}, "-x", false},
        {{"-x", "socks4a://{proxy}"}, {}, "-x", true},
        {{"-x", "SOCKS5H://{proxy}/"}, {}, "-x", true}, // the scheme in any case
        {{}, {"ALL_PROXY=socks5h://{proxy}"}, "ALL_PROXY", false},
        {{}, {"all_proxy=socks4a://{proxy}"}, "all_proxy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + std::string(" ") + (c.socks4Granted ? "4a" : "5"));
        std::vector<KyPeerScript> scripts;
        if (c.socks4Granted) {
            scripts.push_back(KyPeerScript()
                                  .expect(socks4a.size())
                                  .send(peerBytes({0, 0x5A, 0, 0, 0, 0, 0, 0}))
                                  .expectHeaderBlock()
                                  .send(okAnswer("by name"))
                                  .close());
        } else {
            scripts.push_back(
                KyPeerScript().expect(socks4a.size()).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})));
            scripts.push_back(KyPeerScript()
                                  .expect(3)
                                  .send(peerBytes({5, 0}))
                                  .expect(socks5.size())
                                  .send(peerBytes({5, 0, 0, 1, 127, 0, 0, 1, 0x11, 0xD7}))
                                  .expectHeaderBlock()
                                  .send(okAnswer("by name"))
                                  .close());
        }
        KyScriptedPeer proxy(scripts);
        std::vector<std::string> args = {"-v", "--dump-config"};
        for (const std::string& option : c.options) {
            args.push_back(withAddress(option, "{proxy}", proxy));
        }
        args.push_back("http://" + name + ":4567/s.txt");
        std::vector<std::string> env;
        for (const std::string& entry : c.env) {
            env.push_back(withAddress(entry, "{proxy}", proxy));
        }
        const Outcome r = run(args, env);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("by name", r.out);
        EXPECT_NE(std::string::npos,
                  r.err.find("kyfetch: proxy: SOCKS " + addressOf(proxy) + " (from " + c.source +
                             "), the proxy resolves the host\n"))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find("socks remote names : 1\n")) << r.err;
        ASSERT_TRUE(proxy.finish());
        EXPECT_TRUE(proxy.failures().empty()) << ::testing::PrintToString(proxy.failures());
        EXPECT_EQ(socks4a, proxy.received(0).substr(0, socks4a.size()));
        if (!c.socks4Granted) {
            EXPECT_EQ(peerBytes({5, 1, 0}) + socks5,
                      proxy.received(1).substr(0, 3 + socks5.size()));
        }
    }
}

// Through socks5h:// only the proxy's name is looked up here, and a name the
// proxy cannot resolve is the proxy's failure.
TEST_F(Kyfetch, SocksProxyThatResolvesTheNameReportsWhoseNameFailed) {
    const std::string unknown = "nowhere.invalid";
    KyScriptedPeer unresolving(
        {KyPeerScript().expect(9 + unknown.size() + 1).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})),
         KyPeerScript()
             .expect(3)
             .send(peerBytes({5, 0}))
             .expect(5 + unknown.size() + 2)
             .send(peerBytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}))});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string errorLine;
    };
    const Case cases[] = {
        {{"-x", "socks5h://no-such-proxy.invalid", "http://no-such-host.invalid/a"},
         5,
         "kyfetch: (5) Could not resolve proxy: no-such-proxy.invalid\n"},
        {{"-x", "socks5h://" + addressOf(unresolving), "http://" + unknown + "/a"},
         97,
         "kyfetch: (97) The SOCKS proxy says the host is unreachable\n"},
        {{"-x", "socks4a://" + addressOf(unresolving), "http://" + std::string(256, 'n') + "/a"},
         97,
         "kyfetch: (97) The SOCKS proxy failed or refused the request\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorLine);
        const Outcome r = run(c.args, {});
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.errorLine)) << r.err;
    }
    ASSERT_TRUE(unresolving.finish());
    EXPECT_EQ(2u, unresolving.acceptedCount());
}
