#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELHEADERS_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELHEADERS_H

// The Windows headers of the Schannel engine, in the order they need.
// SCH_CREDENTIALS, the form that lets TLS 1.3 be asked for.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
// CERT_CHAIN_PARA with dwUrlRetrievalTimeout, which bounds the fetching of
// revocation data and missing intermediates.
#ifndef CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#endif
// windows.h and security.h.
#include "platform/windows/KySecurityLibrary.h"
// After windows.h, whose types they use. subauth.h declares structures with
// nameless unions, which MSVC's level 4 warns about (C4201).
#ifdef _MSC_VER
#pragma warning(push)
#pragma warning(disable : 4201)
#endif
#include <subauth.h>
#ifdef _MSC_VER
#pragma warning(pop)
#endif
#include <wincrypt.h>
// After both (UNICODE_STRING, PCCERT_CONTEXT).
#include <schannel.h>

#endif
