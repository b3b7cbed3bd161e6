#ifndef KYHTTP_AUTH_KYCREDENTIALTEXT_H
#define KYHTTP_AUTH_KYCREDENTIALTEXT_H

#include <cstdint>

#include "foundation/KyJoinedText.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Moves a non-empty text that fits the int32 range into out and returns its
// length; otherwise returns 0 and leaves out unchanged.
inline int32_t takeCredentials(KySimpleString& text, KySimpleString& out) {
    const uint64_t length = text.length();
    if (length == 0 || length > uint64_t(INT32_MAX))
        return 0;
    out = static_cast<KySimpleString&&>(text);
    return int32_t(length);
}

// Moves a complete, non-empty joined text that fits the int32 range into out
// and returns its length; otherwise returns 0 and leaves out unchanged.
inline int32_t takeCredentials(KyJoinedText& text, KySimpleString& out) {
    KySimpleString whole = text.take();
    return takeCredentials(whole, out);
}

} // namespace LW_HTTP

#endif
