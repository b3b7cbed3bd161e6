#include "platform/KySystemProxy.h"

#include <new>

#include "platform/windows/KyWinHttpLibrary.h"

namespace LW_HTTP {
namespace platform {

namespace {

// The user agent of the session that fetches the PAC script.
constexpr wchar_t kScriptAgent[] = L"kyhttp";

// The texts WinHTTP hands out, freed with GlobalFree.
void freeText(LPWSTR text) {
    if (text != nullptr) {
        GlobalFree(text);
    }
}

struct IEProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = {FALSE, nullptr, nullptr, nullptr};
    IEProxyConfig() = default;
    IEProxyConfig(const IEProxyConfig&) = delete;
    IEProxyConfig& operator=(const IEProxyConfig&) = delete;
    ~IEProxyConfig() {
        freeText(settings.lpszAutoConfigUrl);
        freeText(settings.lpszProxy);
        freeText(settings.lpszProxyBypass);
    }
};

struct ProxyInfo {
    WINHTTP_PROXY_INFO info = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    ProxyInfo() = default;
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
    ~ProxyInfo() {
        freeText(info.lpszProxy);
        freeText(info.lpszProxyBypass);
    }
};

// UTF-8 text of a wide one; empty for null or when memory ran out.
KySimpleString narrowed(LPCWSTR wide) {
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

// A wide copy of a UTF-8 text (to delete[]), or null.
wchar_t* widened(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    wchar_t* wide = size > 0 ? new (std::nothrow) wchar_t[static_cast<size_t>(size)] : nullptr;
    if (wide != nullptr && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, size) != size) {
        delete[] wide;
        wide = nullptr;
    }
    return wide;
}

// Runs the PAC script the settings name (or that WPAD finds) for url; true
// with answer filled when it gave one.
bool askScript(KyWinHttpLibrary& winhttp, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings,
               const char* url, int32_t timeLimitMilliseconds, KySystemProxyAnswer& answer) {
    wchar_t* wideUrl = widened(url);
    if (wideUrl == nullptr) {
        return false;
    }
    HINTERNET session = winhttp.open(kScriptAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    bool answered = false;
    if (session != nullptr) {
        // Resolving, connecting, sending and receiving the script's download
        // each end within the fetch's time.
        const int limit = timeLimitMilliseconds > 0 ? timeLimitMilliseconds : 1;
        winhttp.setTimeouts(session, limit, limit, limit, limit);
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        if (settings.lpszAutoConfigUrl != nullptr && settings.lpszAutoConfigUrl[0] != 0) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        // A script behind an authenticating server gets the logged-on user.
        options.fAutoLogonIfChallenged = TRUE;
        ProxyInfo result;
        if (winhttp.getProxyForUrl(session, wideUrl, &options, &result.info) != FALSE) {
            answered = true;
            answer.source = options.dwFlags == WINHTTP_AUTOPROXY_CONFIG_URL
                                ? KySystemProxySource::script
                                : KySystemProxySource::discovery;
            answer.proxy = result.info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY
                               ? KySimpleString("DIRECT")
                               : narrowed(result.info.lpszProxy);
            answer.bypass = narrowed(result.info.lpszProxyBypass);
        }
        winhttp.closeHandle(session);
    }
    delete[] wideUrl;
    return answered;
}

} // namespace

KySystemProxyAnswer systemProxyFor(const char* url, int32_t timeLimitMilliseconds) {
    KySystemProxyAnswer answer;
    KyWinHttpLibrary winhttp;
    IEProxyConfig config;
    if (url == nullptr || !winhttp.load() || winhttp.getIEProxyConfig(&config.settings) == FALSE) {
        return answer;
    }
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings = config.settings;
    const bool hasScript =
        settings.fAutoDetect != FALSE ||
        (settings.lpszAutoConfigUrl != nullptr && settings.lpszAutoConfigUrl[0] != 0);
    if (hasScript && askScript(winhttp, settings, url, timeLimitMilliseconds, answer)) {
        return answer;
    }
    // As the system does, a script that cannot be had leaves the fixed proxy.
    if (settings.lpszProxy != nullptr && settings.lpszProxy[0] != 0) {
        answer.source = KySystemProxySource::fixed;
        answer.proxy = narrowed(settings.lpszProxy);
        answer.bypass = narrowed(settings.lpszProxyBypass);
    }
    return answer;
}

} // namespace platform
} // namespace LW_HTTP
