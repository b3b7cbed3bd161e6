#include "platform/windows/KyPooledProxyLookup.h"

#include <cwchar>
#include <new>

#include "platform/windows/KyProxyResolverLookup.h"

namespace LW_HTTP {
namespace platform {

namespace {

constexpr wchar_t kScriptAgent[] = L"kyhttp";

// A copy of a wide text (to delete[]); null for null or out of memory.
wchar_t* copied(LPCWSTR text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t size = std::wcslen(text) + 1;
    wchar_t* copy = new (std::nothrow) wchar_t[size];
    if (copy != nullptr) {
        std::wmemcpy(copy, text, size);
    }
    return copy;
}

// What the caller and the work item share, with copies of everything the
// work item reads: the caller may be gone before it ends. Both holders
// release once; the last one frees it.
struct PooledLookup {
    volatile LONG holders = 2;
    HANDLE done = nullptr;
    KyWinHttpLibrary::Open open = nullptr;
    KyWinHttpLibrary::SetTimeouts setTimeouts = nullptr;
    KyWinHttpLibrary::GetProxyForUrl getProxyForUrl = nullptr;
    KyWinHttpLibrary::CloseHandle closeHandle = nullptr;
    wchar_t* url = nullptr;
    wchar_t* scriptUrl = nullptr;
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    int limit = 1;
    bool answered = false;
    KySimpleString proxy;
    KySimpleString bypass;

    PooledLookup() = default;
    PooledLookup(const PooledLookup&) = delete;
    PooledLookup& operator=(const PooledLookup&) = delete;
    ~PooledLookup() {
        delete[] url;
        delete[] scriptUrl;
        if (done != nullptr) {
            CloseHandle(done);
        }
    }
};

void release(PooledLookup* lookup) {
    if (InterlockedDecrement(&lookup->holders) == 0) {
        delete lookup;
    }
}

void freeText(LPWSTR text) {
    if (text != nullptr) {
        GlobalFree(text);
    }
}

void lookUp(PooledLookup& lookup) {
    HINTERNET session = lookup.open(kScriptAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        return;
    }
    lookup.setTimeouts(session, lookup.limit, lookup.limit, lookup.limit, lookup.limit);
    WINHTTP_PROXY_INFO info = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    if (lookup.getProxyForUrl(session, lookup.url, &lookup.options, &info) != FALSE) {
        lookup.answered = true;
        lookup.proxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY
                           ? KySimpleString("DIRECT")
                           : narrowedText(info.lpszProxy);
        lookup.bypass = narrowedText(info.lpszProxyBypass);
    }
    freeText(info.lpszProxy);
    freeText(info.lpszProxyBypass);
    lookup.closeHandle(session);
}

VOID CALLBACK runPooled(PTP_CALLBACK_INSTANCE, PVOID context) {
    PooledLookup* lookup = static_cast<PooledLookup*>(context);
    lookUp(*lookup);
    SetEvent(lookup->done);
    release(lookup);
}

// The shared block with its copies; null when memory or the event ran out.
PooledLookup* newLookup(const KyWinHttpLibrary& winhttp, LPCWSTR url,
                        const WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds) {
    PooledLookup* lookup = new (std::nothrow) PooledLookup;
    if (lookup == nullptr) {
        return nullptr;
    }
    lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    lookup->open = winhttp.open;
    lookup->setTimeouts = winhttp.setTimeouts;
    lookup->getProxyForUrl = winhttp.getProxyForUrl;
    lookup->closeHandle = winhttp.closeHandle;
    lookup->url = copied(url);
    lookup->scriptUrl = copied(options.lpszAutoConfigUrl);
    lookup->options = options;
    lookup->options.lpszAutoConfigUrl = lookup->scriptUrl;
    lookup->limit = waitMilliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(waitMilliseconds);
    const bool scriptCopied = options.lpszAutoConfigUrl == nullptr || lookup->scriptUrl != nullptr;
    if (lookup->done == nullptr || lookup->url == nullptr || !scriptCopied) {
        delete lookup;
        return nullptr;
    }
    return lookup;
}

} // namespace

bool askOnThreadPool(const KyWinHttpLibrary& winhttp, LPCWSTR url,
                     const WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds,
                     KySimpleString& proxy, KySimpleString& bypass) {
    PooledLookup* lookup = newLookup(winhttp, url, options, waitMilliseconds);
    if (lookup == nullptr) {
        return false;
    }
    if (TrySubmitThreadpoolCallback(runPooled, lookup, nullptr) == FALSE) {
        delete lookup;
        return false;
    }
    bool answered = false;
    if (WaitForSingleObject(lookup->done, waitMilliseconds) == WAIT_OBJECT_0) {
        answered = lookup->answered;
        proxy = lookup->proxy;
        bypass = lookup->bypass;
    } else {
        // The work item runs on in winhttp.dll and then in this module.
        pinModuleOf(reinterpret_cast<const void*>(winhttp.getProxyForUrl));
        pinModuleOf(reinterpret_cast<const void*>(&runPooled));
    }
    release(lookup);
    return answered;
}

} // namespace platform
} // namespace LW_HTTP
