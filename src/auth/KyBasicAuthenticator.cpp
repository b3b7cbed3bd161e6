#include "auth/KyBasicAuthenticator.h"

#include <cstring>

#include "auth/KyCredentialText.h"
#include "crypto/KyBase64.h"

namespace LW_HTTP {

KyBasicAuthenticator::KyBasicAuthenticator() {
    schemeName = "BASIC";
}

int32_t KyBasicAuthenticator::authenticate(const char* /*challenge*/, const char* user,
                                           const char* password, const char* /*method*/,
                                           const char* /*uri*/, KySimpleString& out) {
    KyJoinedText text;
    text.add(user).add(":").add(password);
    if (!text.isComplete())
        return 0;
    KySimpleString encoded = base64EncodeBytes(text.get().cStr(), text.get().length());
    return takeCredentials(encoded, out);
}

} // namespace LW_HTTP
