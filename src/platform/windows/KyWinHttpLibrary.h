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
    using SetOption = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
    using SetStatusCallback = WINHTTP_STATUS_CALLBACK(WINAPI*)(HINTERNET, WINHTTP_STATUS_CALLBACK,
                                                               DWORD, DWORD_PTR);
    using CreateProxyResolver = DWORD(WINAPI*)(HINTERNET, HINTERNET*);
    using GetProxyForUrlEx = DWORD(WINAPI*)(HINTERNET, PCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                                            DWORD_PTR);
    using GetProxyResult = DWORD(WINAPI*)(HINTERNET, WINHTTP_PROXY_RESULT*);
    using FreeProxyResult = VOID(WINAPI*)(WINHTTP_PROXY_RESULT*);

    KyWinHttpLibrary() = default;
    ~KyWinHttpLibrary();
    KyWinHttpLibrary(const KyWinHttpLibrary&) = delete;
    KyWinHttpLibrary& operator=(const KyWinHttpLibrary&) = delete;

    // true with every required entry point below set; false (nothing kept
    // loaded) when the library or any of them is missing.
    bool load();

    // true when the asynchronous resolver's entry points are all there.
    bool hasProxyResolver() const;

    GetIEProxyConfig getIEProxyConfig = nullptr;
    Open open = nullptr;
    SetTimeouts setTimeouts = nullptr;
    GetProxyForUrl getProxyForUrl = nullptr;
    CloseHandle closeHandle = nullptr;
    // The asynchronous resolver (Windows 8 and later): optional, each may
    // stay null.
    SetOption setOption = nullptr;
    SetStatusCallback setStatusCallback = nullptr;
    CreateProxyResolver createProxyResolver = nullptr;
    GetProxyForUrlEx getProxyForUrlEx = nullptr;
    GetProxyResult getProxyResult = nullptr;
    FreeProxyResult freeProxyResult = nullptr;

private:
    void unload();
    HMODULE library = nullptr;
};

} // namespace platform
} // namespace LW_HTTP

#endif
