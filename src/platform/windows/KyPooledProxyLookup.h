#ifndef KYHTTP_PLATFORM_WINDOWS_KYPOOLEDPROXYLOOKUP_H
#define KYHTTP_PLATFORM_WINDOWS_KYPOOLEDPROXYLOOKUP_H

#include "foundation/KySimpleString.h"
#include "platform/windows/KyWinHttpLibrary.h"

namespace LW_HTTP {
namespace platform {

// The synchronous WinHttpGetProxyForUrl for url with options, for a WinHTTP
// without a working asynchronous resolver. WinHTTP's own time-outs do not
// bound every part of it (a script server that never answers, WPAD), so it
// runs as a work item of the system's thread pool, and the caller waits at
// most waitMilliseconds for it. true with proxy (and bypass) set when it
// answered in time. A call still running then is abandoned: it finishes on
// its own and frees what it shares with the caller.
bool askOnThreadPool(const KyWinHttpLibrary& winhttp, LPCWSTR url,
                     const WINHTTP_AUTOPROXY_OPTIONS& options, DWORD waitMilliseconds,
                     KySimpleString& proxy, KySimpleString& bypass);

} // namespace platform
} // namespace LW_HTTP

#endif
