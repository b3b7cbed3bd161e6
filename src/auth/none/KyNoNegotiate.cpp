// A build without a Negotiate mechanism: no context can be made, and a side
// that offers Negotiate gets its next offered scheme.
#include "auth/KyNegotiateContext.h"

namespace LW_HTTP {

KyNegotiateContext* newBuiltNegotiateContext() {
    return nullptr;
}

bool isNegotiateBuilt() {
    return false;
}

} // namespace LW_HTTP
