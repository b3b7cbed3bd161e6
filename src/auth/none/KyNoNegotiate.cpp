// A build without GSS-API: off Windows no Negotiate context can be made, and
// a side that offers Negotiate gets its next offered scheme. On Windows the
// security provider makes its own ("Negotiate" package).
#include "auth/KyNegotiateContext.h"

namespace LW_HTTP {

KyNegotiateContext* newBuiltNegotiateContext() {
    return nullptr;
}

bool isNegotiateBuilt() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace LW_HTTP
