#ifndef KYHTTP_AUTH_KYNTLMAUTHENTICATOR_H
#define KYHTTP_AUTH_KYNTLMAUTHENTICATOR_H

#include <cstdint>

#include "auth/KyAuthenticator.h"

namespace LW_HTTP {

// Builds the client messages of the NTLM handshake (MS-NLMP) without any
// platform service: the negotiate message (type 1) and, from the server's
// challenge message (type 2), the authenticate message (type 3) with the NTLM
// version 1 LM and NT responses. Messages travel as Base64 text, ready to
// follow the scheme word "NTLM". The scheme name stays "".
class KyNTLMAuthenticator : public KyAuthenticator {
public:
    // NTLM is not computed from one challenge text: always returns 0, out unchanged.
    int32_t authenticate(const char* challenge, const char* user, const char* password,
                         const char* method, const char* uri, KySimpleString& out) override;
    ~KyNTLMAuthenticator() override = default;

    // Sets out to the Base64 negotiate message for domain and workstation (both
    // upper-cased) and returns out. out is emptied when either text is longer
    // than a 16-bit length field holds or memory runs out.
    virtual KySimpleString& createNegotiateMessage(KySimpleString domain,
                                                   KySimpleString workstation, KySimpleString& out);
    // Sets out to the Base64 authenticate message answering challenge (the
    // Base64 challenge message, scheme word removed) and returns out. Strings
    // go as single bytes when the challenge flags' low 16 bits are 0x8206,
    // otherwise as 16-bit units. A challenge that decodes to fewer than 32
    // bytes reads as if the missing bytes were 0. out is emptied when domain,
    // user or workstation is longer than a 16-bit length field holds in the
    // chosen form, or memory runs out.
    virtual KySimpleString& createAuthenticateMessage(KySimpleString domain,
                                                      KySimpleString workstation,
                                                      KySimpleString user, KySimpleString password,
                                                      KySimpleString challenge,
                                                      KySimpleString& out);
};

} // namespace LW_HTTP

#endif
