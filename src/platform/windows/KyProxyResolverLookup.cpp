#include "platform/windows/KyProxyResolverLookup.h"

#include <cstdio>
#include <new>

namespace LW_HTTP {
namespace platform {

namespace {

constexpr wchar_t kScriptAgent[] = L"kyhttp";

// What the caller and WinHTTP's notifications share. Three holders each
// release once: the caller, the lookup's completion (or failure)
// notification, and the resolver handle's closing notification; the last
// one frees it, so a notification that comes after the caller gave up
// still finds it.
struct LookupState {
    volatile LONG holders = 3;
    HANDLE done = nullptr;
    DWORD error = ERROR_WINHTTP_INTERNAL_ERROR;
};

void release(LookupState* state) {
    if (InterlockedDecrement(&state->holders) == 0) {
        CloseHandle(state->done);
        delete state;
    }
}

void finish(LookupState* state, DWORD error) {
    state->error = error;
    SetEvent(state->done);
    release(state);
}

void CALLBACK lookupStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    LookupState* state = reinterpret_cast<LookupState*>(context);
    // The session's own notifications carry no context.
    if (state == nullptr) {
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
        finish(state, ERROR_SUCCESS);
    } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        const WINHTTP_ASYNC_RESULT* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        finish(state, result != nullptr ? static_cast<DWORD>(result->dwError)
                                        : ERROR_WINHTTP_INTERNAL_ERROR);
    } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        release(state);
    }
}

// An abandoned lookup may still call lookupStatus from inside winhttp.dll:
// neither that library nor the module holding lookupStatus may unload.
void keepLoadedForLateNotifications(const KyWinHttpLibrary& winhttp) {
    pinModuleOf(reinterpret_cast<const void*>(winhttp.closeHandle));
    pinModuleOf(reinterpret_cast<const void*>(&lookupStatus));
}

void appendWide(KySimpleString& text, LPCWSTR wide) {
    text += narrowedText(wide);
}

// The resolver's entries in the PAC form: "PROXY h:p; SOCKS h:p; DIRECT".
KySimpleString pacText(const WINHTTP_PROXY_RESULT& result) {
    KySimpleString text;
    for (DWORD i = 0; i < result.cEntries; ++i) {
        const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[i];
        if (!text.isEmpty()) {
            text += "; ";
        }
        if (entry.fProxy == FALSE || entry.fBypass != FALSE || entry.pwszProxy == nullptr) {
            text += "DIRECT";
            continue;
        }
        text += entry.ProxyScheme == INTERNET_SCHEME_SOCKS ? "SOCKS " : "PROXY ";
        appendWide(text, entry.pwszProxy);
        char port[8];
        std::snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(entry.ProxyPort));
        text += port;
    }
    return text;
}

// Starts the lookup on resolver and waits for it; true with proxy set when
// it answered in time. false leaves state to the notifications still due.
bool runLookup(KyWinHttpLibrary& winhttp, HINTERNET resolver, LPCWSTR url,
               WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds, LookupState* state,
               KySimpleString& proxy) {
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
    const DWORD started = winhttp.getProxyForUrlEx(resolver, url, &options, context);
    if (started != ERROR_IO_PENDING) {
        release(state); // no completion will come
        return false;
    }
    if (WaitForSingleObject(state->done, waitMilliseconds) != WAIT_OBJECT_0) {
        keepLoadedForLateNotifications(winhttp);
        return false;
    }
    if (state->error != ERROR_SUCCESS) {
        return false;
    }
    WINHTTP_PROXY_RESULT result = {0, nullptr};
    if (winhttp.getProxyResult(resolver, &result) != ERROR_SUCCESS) {
        return false;
    }
    proxy = pacText(result);
    winhttp.freeProxyResult(&result);
    return !proxy.isEmpty();
}

// Asks through a resolver of session; the state's holders are settled
// whatever happens. unavailable when no resolver can be had (Wine 8's
// WinHttpCreateProxyResolver is a stub that always fails).
KyResolverOutcome askThroughSession(KyWinHttpLibrary& winhttp, HINTERNET session, LPCWSTR url,
                                    WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds,
                                    LookupState* state, KySimpleString& proxy) {
    HINTERNET resolver = nullptr;
    if (winhttp.createProxyResolver(session, &resolver) != ERROR_SUCCESS || resolver == nullptr) {
        release(state); // neither notification will come
        release(state);
        return KyResolverOutcome::unavailable;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
    bool answered = false;
    if (winhttp.setOption(resolver, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ==
        FALSE) {
        release(state); // the handle's closing carries no state
        release(state); // nor is a lookup started
    } else {
        answered = runLookup(winhttp, resolver, url, options, waitMilliseconds, state, proxy);
    }
    winhttp.closeHandle(resolver);
    return answered ? KyResolverOutcome::answered : KyResolverOutcome::noAnswer;
}

} // namespace

void pinModuleOf(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(address), &module);
}

KySimpleString narrowedText(LPCWSTR wide) {
    if (wide == nullptr || wide[0] == 0) {
        return KySimpleString();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char* bytes = size > 0 ? new (std::nothrow) char[static_cast<size_t>(size)] : nullptr;
    if (bytes == nullptr) {
        return KySimpleString();
    }
    KySimpleString text;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes, size, nullptr, nullptr) == size) {
        text = bytes;
    }
    delete[] bytes;
    return text;
}

KyResolverOutcome askProxyResolver(KyWinHttpLibrary& winhttp, LPCWSTR url,
                                   WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds,
                                   KySimpleString& proxy) {
    if (!winhttp.hasProxyResolver()) {
        return KyResolverOutcome::unavailable;
    }
    HINTERNET session =
        winhttp.open(kScriptAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session == nullptr) {
        return KyResolverOutcome::noAnswer;
    }
    const DWORD notifications = WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE |
                                WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_HANDLES;
    LookupState* state = new (std::nothrow) LookupState;
    if (state != nullptr) {
        state->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    KyResolverOutcome outcome = KyResolverOutcome::noAnswer;
    if (state != nullptr && state->done != nullptr &&
        winhttp.setStatusCallback(session, lookupStatus, notifications, 0) !=
            WINHTTP_INVALID_STATUS_CALLBACK) {
        outcome = askThroughSession(winhttp, session, url, options, waitMilliseconds, state, proxy);
        release(state);
    } else if (state != nullptr) {
        if (state->done != nullptr) {
            CloseHandle(state->done);
        }
        delete state;
    }
    winhttp.closeHandle(session);
    return outcome;
}

} // namespace platform
} // namespace LW_HTTP
