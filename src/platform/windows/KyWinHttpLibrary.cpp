#include "platform/windows/KyWinHttpLibrary.h"

#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {
namespace platform {

namespace {

// FARPROC is a generic function pointer; each entry point has type T.
template <typename T> bool entryPoint(HMODULE library, const char* name, T& function) {
    function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

} // namespace

KyWinHttpLibrary::~KyWinHttpLibrary() {
    unload();
}

bool KyWinHttpLibrary::load() {
    if (library != nullptr) {
        return true;
    }
    // The system folder only: a winhttp.dll planted next to the program or
    // in the current folder is never loaded.
    library = loadSystemLibrary(L"winhttp.dll");
    if (library == nullptr) {
        return false;
    }
    const bool complete =
        entryPoint(library, "WinHttpGetIEProxyConfigForCurrentUser", getIEProxyConfig) &&
        entryPoint(library, "WinHttpOpen", open) &&
        entryPoint(library, "WinHttpSetTimeouts", setTimeouts) &&
        entryPoint(library, "WinHttpGetProxyForUrl", getProxyForUrl) &&
        entryPoint(library, "WinHttpCloseHandle", closeHandle);
    if (!complete) {
        unload();
        return false;
    }
    entryPoint(library, "WinHttpSetOption", setOption);
    entryPoint(library, "WinHttpSetStatusCallback", setStatusCallback);
    entryPoint(library, "WinHttpCreateProxyResolver", createProxyResolver);
    entryPoint(library, "WinHttpGetProxyForUrlEx", getProxyForUrlEx);
    entryPoint(library, "WinHttpGetProxyResult", getProxyResult);
    entryPoint(library, "WinHttpFreeProxyResult", freeProxyResult);
    return true;
}

bool KyWinHttpLibrary::hasProxyResolver() const {
    return setOption != nullptr && setStatusCallback != nullptr && createProxyResolver != nullptr &&
           getProxyForUrlEx != nullptr && getProxyResult != nullptr && freeProxyResult != nullptr;
}

void KyWinHttpLibrary::unload() {
    getIEProxyConfig = nullptr;
    open = nullptr;
    setTimeouts = nullptr;
    getProxyForUrl = nullptr;
    closeHandle = nullptr;
    setOption = nullptr;
    setStatusCallback = nullptr;
    createProxyResolver = nullptr;
    getProxyForUrlEx = nullptr;
    getProxyResult = nullptr;
    freeProxyResult = nullptr;
    if (library != nullptr) {
        FreeLibrary(library);
        library = nullptr;
    }
}

} // namespace platform
} // namespace LW_HTTP
