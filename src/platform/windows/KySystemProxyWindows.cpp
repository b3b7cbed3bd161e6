#include "platform/KySystemProxy.h"

#include <new>

#include "platform/windows/KyPooledProxyLookup.h"
#include "platform/windows/KyProxyResolverLookup.h"
#include "platform/windows/KyWinHttpLibrary.h"

namespace LW_HTTP {
namespace platform {

namespace {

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

WINHTTP_AUTOPROXY_OPTIONS scriptOptions(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (settings.lpszAutoConfigUrl != nullptr && settings.lpszAutoConfigUrl[0] != 0) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script behind an authenticating server gets the logged-on user.
    options.fAutoLogonIfChallenged = TRUE;
    return options;
}

// Runs the PAC script the settings name (or that WPAD finds) for url; true
// with answer filled when it gave one within the time limit.
bool askScript(KyWinHttpLibrary& winhttp, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings,
               const char* url, int32_t timeLimitMilliseconds, KySystemProxyAnswer& answer) {
    wchar_t* wideUrl = widened(url);
    if (wideUrl == nullptr) {
        return false;
    }
    WINHTTP_AUTOPROXY_OPTIONS options = scriptOptions(settings);
    const int limit = timeLimitMilliseconds > 0 ? timeLimitMilliseconds : 1;
    KyResolverOutcome outcome =
        askProxyResolver(winhttp, wideUrl, options, static_cast<DWORD>(limit), answer.proxy);
    if (outcome == KyResolverOutcome::unavailable) {
        outcome = askOnThreadPool(winhttp, wideUrl, options, static_cast<DWORD>(limit),
                                  answer.proxy, answer.bypass)
                      ? KyResolverOutcome::answered
                      : KyResolverOutcome::noAnswer;
    }
    delete[] wideUrl;
    if (outcome != KyResolverOutcome::answered) {
        answer.proxy = KySimpleString();
        answer.bypass = KySimpleString();
        return false;
    }
    answer.source = options.dwFlags == WINHTTP_AUTOPROXY_CONFIG_URL
                        ? KySystemProxySource::script
                        : KySystemProxySource::discovery;
    return true;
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
        answer.proxy = narrowedText(settings.lpszProxy);
        answer.bypass = narrowedText(settings.lpszProxyBypass);
    }
    return answer;
}

} // namespace platform
} // namespace LW_HTTP
