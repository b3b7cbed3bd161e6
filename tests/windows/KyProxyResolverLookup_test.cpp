// The asynchronous proxy lookup against a scripted stand-in for winhttp.dll's
// resolver: the answer's entries in the PAC form, a lookup that never
// completes given up at the end of its wait (and its late notifications
// still finding their state), and a resolver that cannot be created.
#include "platform/windows/KyProxyResolverLookup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using LW_HTTP::platform::askProxyResolver;
using LW_HTTP::platform::KyResolverOutcome;
using LW_HTTP::platform::KyWinHttpLibrary;

enum class Behaviour { answers, failsAsync, staysSilent, noResolver };

// What the stand-in saw, and how it behaves: its entry points are plain
// functions, so they share this one record.
struct StandIn {
    Behaviour behaviour = Behaviour::answers;
    WINHTTP_STATUS_CALLBACK callback = nullptr;
    DWORD_PTR handleContext = 0;
    DWORD_PTR lookupContext = 0;
    int closed = 0;
    int freed = 0;
    WINHTTP_PROXY_RESULT_ENTRY entries[3] = {};
};
StandIn standIn;

HINTERNET const kSession = reinterpret_cast<HINTERNET>(1);
HINTERNET const kResolver = reinterpret_cast<HINTERNET>(2);

void notify(DWORD_PTR context, DWORD status, void* info, DWORD size) {
    standIn.callback(kResolver, context, status, info, size);
}

HINTERNET WINAPI open(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD flags) {
    return flags == WINHTTP_FLAG_ASYNC ? kSession : nullptr;
}
WINHTTP_STATUS_CALLBACK WINAPI setStatusCallback(HINTERNET, WINHTTP_STATUS_CALLBACK callback, DWORD,
                                                 DWORD_PTR) {
    standIn.callback = callback;
    return nullptr;
}
DWORD WINAPI createProxyResolver(HINTERNET session, HINTERNET* resolver) {
    if (standIn.behaviour == Behaviour::noResolver || session != kSession)
        return ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR;
    *resolver = kResolver;
    return ERROR_SUCCESS;
}
BOOL WINAPI setOption(HINTERNET, DWORD option, LPVOID buffer, DWORD size) {
    if (option != WINHTTP_OPTION_CONTEXT_VALUE || size != sizeof(DWORD_PTR))
        return FALSE;
    standIn.handleContext = *static_cast<DWORD_PTR*>(buffer);
    return TRUE;
}
DWORD WINAPI getProxyForUrlEx(HINTERNET, PCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, DWORD_PTR context) {
    standIn.lookupContext = context;
    if (standIn.behaviour == Behaviour::answers) {
        notify(context, WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE, nullptr, 0);
    } else if (standIn.behaviour == Behaviour::failsAsync) {
        WINHTTP_ASYNC_RESULT result = {API_GET_PROXY_FOR_URL, ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT};
        notify(context, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &result, sizeof(result));
    }
    return ERROR_IO_PENDING;
}
DWORD WINAPI getProxyResult(HINTERNET, WINHTTP_PROXY_RESULT* result) {
    standIn.entries[0] = {TRUE, FALSE, INTERNET_SCHEME_HTTP, const_cast<PWSTR>(L"proxy.corp"),
                          8080};
    standIn.entries[1] = {TRUE, FALSE, INTERNET_SCHEME_SOCKS, const_cast<PWSTR>(L"10.0.0.5"), 1080};
    standIn.entries[2] = {FALSE, FALSE, INTERNET_SCHEME_HTTP, nullptr, 0};
    result->cEntries = 3;
    result->pEntries = standIn.entries;
    return ERROR_SUCCESS;
}
VOID WINAPI freeProxyResult(WINHTTP_PROXY_RESULT*) {
    ++standIn.freed;
}
BOOL WINAPI closeHandle(HINTERNET handle) {
    ++standIn.closed;
    // A silent lookup's notifications come later, from the test.
    if (handle == kResolver && standIn.behaviour != Behaviour::staysSilent)
        notify(standIn.handleContext, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr, 0);
    return TRUE;
}

class KyProxyResolverLookup : public testing::Test {
protected:
    void SetUp() override {
        standIn = StandIn();
        winhttp.open = open;
        winhttp.closeHandle = closeHandle;
        winhttp.setOption = setOption;
        winhttp.setStatusCallback = setStatusCallback;
        winhttp.createProxyResolver = createProxyResolver;
        winhttp.getProxyForUrlEx = getProxyForUrlEx;
        winhttp.getProxyResult = getProxyResult;
        winhttp.freeProxyResult = freeProxyResult;
    }
    KyResolverOutcome ask(DWORD waitMilliseconds) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = L"http://wpad.corp/proxy.pac";
        return askProxyResolver(winhttp, L"http://example.test/", options, waitMilliseconds, proxy);
    }
    KyWinHttpLibrary winhttp;
    LW_HTTP::KySimpleString proxy;
};

TEST_F(KyProxyResolverLookup, TheEntriesComeBackInThePacForm) {
    ASSERT_EQ(KyResolverOutcome::answered, ask(5000));
    EXPECT_STREQ("PROXY proxy.corp:8080; SOCKS 10.0.0.5:1080; DIRECT", proxy.cStr());
    EXPECT_EQ(1, standIn.freed);
    EXPECT_EQ(2, standIn.closed); // the resolver and the session
}

TEST_F(KyProxyResolverLookup, AFailedLookupIsNoAnswer) {
    standIn.behaviour = Behaviour::failsAsync;
    EXPECT_EQ(KyResolverOutcome::noAnswer, ask(5000));
    EXPECT_TRUE(proxy.isEmpty());
    EXPECT_EQ(0, standIn.freed);
}

TEST_F(KyProxyResolverLookup, ALookupThatNeverEndsIsGivenUpAndItsLateNotificationsAreSafe) {
    standIn.behaviour = Behaviour::staysSilent;
    EXPECT_EQ(KyResolverOutcome::noAnswer, ask(50));
    EXPECT_EQ(2, standIn.closed);
    ASSERT_NE(0u, standIn.lookupContext);
    // WinHTTP ends the abandoned lookup later: its state is still there for
    // both notifications, the last of which frees it.
    WINHTTP_ASYNC_RESULT cancelled = {API_GET_PROXY_FOR_URL, ERROR_WINHTTP_OPERATION_CANCELLED};
    notify(standIn.lookupContext, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &cancelled,
           sizeof(cancelled));
    notify(standIn.handleContext, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr, 0);
}

TEST_F(KyProxyResolverLookup, NoResolverOrNoEntryPointsMeanUnavailable) {
    standIn.behaviour = Behaviour::noResolver;
    EXPECT_EQ(KyResolverOutcome::unavailable, ask(5000));
    winhttp.getProxyForUrlEx = nullptr;
    EXPECT_EQ(KyResolverOutcome::unavailable, ask(5000));
}

} // namespace
