#ifndef KYHTTP_AUTH_KYAUTHENTICATOR_H
#define KYHTTP_AUTH_KYAUTHENTICATOR_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Base of the objects that turn a user name, a password and, where the scheme
// needs one, a server challenge into the credentials text that follows the
// scheme word of an Authorization or Proxy-Authorization line. They know
// nothing of sockets or header fields.
class KyAuthenticator {
public:
    KyAuthenticator() = default;
    KyAuthenticator(const KyAuthenticator&) = delete;
    KyAuthenticator& operator=(const KyAuthenticator&) = delete;

    // Computes the credentials text into out and returns its length, or returns
    // 0 and leaves out unchanged on failure. Every text may be null (absent);
    // each scheme says which ones it needs.
    virtual int32_t authenticate(const char* challenge, const char* user, const char* password,
                                 const char* method, const char* uri, KySimpleString& out) = 0;
    // The scheme name a subclass set; "" when it set none.
    virtual const char* getSchemeName() const { return schemeName.cStr(); }
    // This object itself.
    virtual KyAuthenticator* getObject() { return this; }
    // Always 0.
    virtual int32_t getFlag() const { return 0; }
    virtual ~KyAuthenticator() = default;

protected:
    KySimpleString schemeName;
};

} // namespace LW_HTTP

#endif
