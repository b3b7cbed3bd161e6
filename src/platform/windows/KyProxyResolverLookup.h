#ifndef KYHTTP_PLATFORM_WINDOWS_KYPROXYRESOLVERLOOKUP_H
#define KYHTTP_PLATFORM_WINDOWS_KYPROXYRESOLVERLOOKUP_H

#include "foundation/KySimpleString.h"
#include "platform/windows/KyWinHttpLibrary.h"

namespace LW_HTTP {
namespace platform {

enum class KyResolverOutcome {
    answered,    // proxy holds the PAC form of the answer
    noAnswer,    // failed, or not done within the wait
    unavailable, // this WinHTTP has no working asynchronous resolver
};

// Runs the PAC script (or WPAD) that options name for url on WinHTTP's
// asynchronous resolver and waits at most waitMilliseconds for it. A lookup
// still running then is abandoned: its handle is closed and WinHTTP's late
// notifications find their state still allocated (freed by the last of
// them), with winhttp.dll and this module kept loaded for them.
KyResolverOutcome askProxyResolver(KyWinHttpLibrary& winhttp, LPCWSTR url,
                                   WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds,
                                   KySimpleString& proxy);

// Keeps the module holding address loaded until the process ends, for code
// of it that may still run after its last user let go.
void pinModuleOf(const void* address);

// UTF-8 text of a wide one; empty for null or when memory ran out.
KySimpleString narrowedText(LPCWSTR wide);

} // namespace platform
} // namespace LW_HTTP

#endif
