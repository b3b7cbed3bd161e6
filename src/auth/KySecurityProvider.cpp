#include "auth/KySecurityProvider.h"

#include <new>

#ifdef _WIN32
#include "auth/windows/KySspiProvider.h"
#else
#include "auth/KyBuiltinNtlmProvider.h"
#endif

namespace LW_HTTP {

KySecurityProvider* newDefaultSecurityProvider() {
#ifdef _WIN32
    return new (std::nothrow) KySspiProvider();
#else
    return new (std::nothrow) KyBuiltinNtlmProvider();
#endif
}

} // namespace LW_HTTP
