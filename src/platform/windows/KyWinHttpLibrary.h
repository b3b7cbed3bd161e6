#ifndef KYHTTP_PLATFORM_WINDOWS_KYWINHTTPLIBRARY_H
#define KYHTTP_PLATFORM_WINDOWS_KYWINHTTPLIBRARY_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it uses; only the types: nothing links it.
#include <winhttp.h>

namespace LW_HTTP {
namespace platform {

// The entry points of winhttp.dll that read the proxy settings, loaded at
// run time from the system folder only. Nothing is loaded before load();
// the destructor frees the library.
class KyWinHttpLibrary {
public:
    using GetIEProxyConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    using Open = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
    using SetTimeouts = BOOL(WINAPI*)(HINTERNET, int, int, int, int);
    using GetProxyForUrl = BOOL(WINAPI*)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                                         WINHTTP_PROXY_INFO*);
    using CloseHandle = BOOL(WINAPI*)(HINTERNET);

    KyWinHttpLibrary() = default;
    ~KyWinHttpLibrary();
    KyWinHttpLibrary(const KyWinHttpLibrary&) = delete;
    KyWinHttpLibrary& operator=(const KyWinHttpLibrary&) = delete;

    // true with every entry point below set; false (nothing kept loaded)
    // when the library or any of them is missing.
    bool load();

    GetIEProxyConfig getIEProxyConfig = nullptr;
    Open open = nullptr;
    SetTimeouts setTimeouts = nullptr;
    GetProxyForUrl getProxyForUrl = nullptr;
    CloseHandle closeHandle = nullptr;

private:
    void unload();
    HMODULE library = nullptr;
};

} // namespace platform
} // namespace LW_HTTP

#endif
