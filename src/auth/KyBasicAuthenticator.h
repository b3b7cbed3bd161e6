#ifndef KYHTTP_AUTH_KYBASICAUTHENTICATOR_H
#define KYHTTP_AUTH_KYBASICAUTHENTICATOR_H

#include "auth/KyAuthenticator.h"

namespace LW_HTTP {

// Basic credentials: the Base64 text of user ":" password. Scheme name "BASIC".
class KyBasicAuthenticator : public KyAuthenticator {
public:
    KyBasicAuthenticator();

    // Uses user and password only (null reads as ""); challenge, method and
    // uri are ignored. Returns the length of out, or 0 with out unchanged when
    // memory runs out or the text would pass the int32 range.
    int32_t authenticate(const char* challenge, const char* user, const char* password,
                         const char* method, const char* uri, KySimpleString& out) override;
    ~KyBasicAuthenticator() override = default;
};

} // namespace LW_HTTP

#endif
