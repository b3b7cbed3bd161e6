#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELHEADERS_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELHEADERS_H

// The Windows headers of the Schannel engine, in the order they need.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS, the form that lets TLS 1.3 be asked for.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <windows.h>
// The rest after windows.h, whose types they use.
#include <subauth.h>
#include <wincrypt.h>
// After subauth.h (UNICODE_STRING).
#include <security.h>
// After security.h.
#include <schannel.h>

#endif
