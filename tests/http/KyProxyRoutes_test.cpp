// The system's proxy text (PAC answers and WinHTTP's proxy lists) mapped
// onto routes, and its bypass list.
#include "http/KyProxyRoutes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LW_HTTP::isBypassedBySystemList;
using LW_HTTP::KyProxyRouteList;
using LW_HTTP::KyRouteKind;
using LW_HTTP::KySimpleString;
using LW_HTTP::routesForSystemProxy;

namespace {

// Routes written "H host:port", "S host:port" or "D", one per entry.
std::vector<std::string> describe(const KyProxyRouteList& routes) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < routes.size(); ++i) {
        const auto& route = routes.at(i);
        if (route.kind == KyRouteKind::direct) {
            out.push_back("D");
        } else {
            out.push_back(std::string(route.kind == KyRouteKind::socks ? "S " : "H ") +
                          route.host.cStr() + ":" + std::to_string(route.port));
        }
    }
    return out;
}

struct RouteCase {
    const char* proxy;
    const char* bypass;
    const char* scheme;
    const char* host;
    std::vector<std::string> routes;
};

TEST(KyProxyRoutes, MapsTheSystemsAnswersOntoRoutes) {
    const std::vector<RouteCase> cases = {
        // PAC answers
        {"PROXY 10.0.0.1:3128", "", "http", "srv", {"H 10.0.0.1:3128"}},
        {"PROXY p1:8080; PROXY p2:8081; DIRECT",
         "",
         "http",
         "srv",
         {"H p1:8080", "H p2:8081", "D"}},
        {"SOCKS s:1081", "", "http", "srv", {"S s:1081"}},
        {"SOCKS5 s:1082;SOCKS4 t:1083", "", "https", "srv", {"S s:1082", "S t:1083"}},
        {"DIRECT", "", "http", "srv", {"D"}},
        {"proxy p:1; direct", "", "http", "srv", {"H p:1", "D"}},
        {"HTTP p:9", "", "http", "srv", {"H p:9"}},
        {"PROXY p", "", "http", "srv", {"H p:80"}},
        {"SOCKS s", "", "http", "srv", {"S s:1080"}},
        {"  PROXY   p:1  ;  ; DIRECT  ", "", "http", "srv", {"H p:1", "D"}},
        // entries that cannot be used are passed over
        {"HTTPS tls:443; PROXY p:1", "", "http", "srv", {"H p:1"}},
        {"QUIC q:1; PROXY p:99999; PROXY :5; PROXY p:1", "", "http", "srv", {"H p:1"}},
        {"PROXY", "", "http", "srv", {"D"}},
        // WinHTTP's proxy lists
        {"p:3128", "", "http", "srv", {"H p:3128"}},
        {"p", "", "http", "srv", {"H p:80"}},
        {"http://p:8080/", "", "http", "srv", {"H p:8080"}},
        {"a:1;b:2", "", "http", "srv", {"H a:1", "H b:2"}},
        {"a:1 b:2", "", "http", "srv", {"H a:1", "H b:2"}},
        {"http=h:1;https=s:2", "", "http", "srv", {"H h:1"}},
        {"http=h:1;https=s:2", "", "https", "srv", {"H s:2"}},
        {"HTTP=h:1 HTTPS=s:2", "", "https", "srv", {"H s:2"}},
        {"https=s:2;ftp=f:3", "", "http", "srv", {"D"}},
        {"http=h:1;socks=k:4", "", "http", "srv", {"H h:1"}},
        {"http=h:1;socks=k:4", "", "https", "srv", {"S k:4"}},
        {"socks=k", "", "http", "srv", {"S k:1080"}},
        {"", "", "http", "srv", {"D"}},
        // the bypass list sends the host direct
        {"PROXY p:1", "srv", "http", "srv", {"D"}},
        {"p:1", "<local>", "http", "intranet", {"D"}},
        {"p:1", "<local>", "http", "www.example.com", {"H p:1"}},
        {"p:1", "*.corp.example;10.*", "http", "a.corp.example", {"D"}},
        {"p:1", "*.corp.example;10.*", "http", "10.1.2.3", {"D"}},
        {"p:1", "*.corp.example;10.*", "http", "corp.example", {"H p:1"}},
    };
    for (const RouteCase& c : cases) {
        KyProxyRouteList routes;
        routesForSystemProxy(c.proxy, c.bypass, c.scheme, c.host, routes);
        EXPECT_EQ(describe(routes), c.routes) << "proxy '" << c.proxy << "' bypass '" << c.bypass
                                              << "' " << c.scheme << "://" << c.host;
    }
}

TEST(KyProxyRoutes, KeepsTheFirstRoutesOfALongAnswer) {
    std::string answer;
    for (int i = 1; i <= 20; ++i) {
        answer += "PROXY p" + std::to_string(i) + ":" + std::to_string(i) + ";";
    }
    KyProxyRouteList routes;
    routesForSystemProxy(answer.c_str(), "", "http", "srv", routes);
    ASSERT_EQ(routes.size(), KyProxyRouteList::kMaxRoutes);
    EXPECT_EQ(describe(routes).front(), "H p1:1");
    EXPECT_EQ(describe(routes).back(), "H p8:8");
}

struct BypassCase {
    const char* list;
    const char* host;
    bool bypassed;
};

TEST(KyProxyRoutes, HonoursTheBypassList) {
    const std::vector<BypassCase> cases = {
        {"", "srv", false},
        {"<local>", "srv", true},
        {"<LOCAL>", "srv", true},
        {"<local>", "srv.example", false},
        {"<local>", "127.0.0.1", false},
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "a.b.EXAMPLE.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "www.example.com.evil", false},
        {"www.example.com", "WWW.Example.Com", true},
        {"www.example.com", "www.example.co", false},
        {"10.*", "10.0.0.1", true},
        {"10.*", "110.0.0.1", false},
        {"*", "anything", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"one;two three\tfour", "three", true},
        {"one;two three\tfour", "four", true},
        {"one;;  ;two", "two", true},
        {"<-loopback>", "127.0.0.1", false},
    };
    for (const BypassCase& c : cases) {
        EXPECT_EQ(isBypassedBySystemList(c.list, c.host), c.bypassed)
            << "'" << c.list << "' for " << c.host;
    }
}

} // namespace
