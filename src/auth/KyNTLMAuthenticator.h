#ifndef KYHTTP_AUTH_KYNTLMAUTHENTICATOR_H
#define KYHTTP_AUTH_KYNTLMAUTHENTICATOR_H

#include <cstdint>

#include "auth/KyAuthenticator.h"

namespace LW_HTTP {

// Builds the client messages of the NTLM handshake (MS-NLMP) without any
// platform service: the negotiate message (type 1) and, from the server's
// challenge message (type 2), the authenticate message (type 3) with the NTLM
// version 1 LM and NT responses, or with the NTLMv2 ones once setNtlmV2 asks
// for them. Messages travel as Base64 text, ready to follow the scheme word
// "NTLM". The scheme name stays "".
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
    // With NTLMv2 chosen, the same as createAuthenticateMessageV2.
    virtual KySimpleString& createAuthenticateMessage(KySimpleString domain,
                                                      KySimpleString workstation,
                                                      KySimpleString user, KySimpleString password,
                                                      KySimpleString challenge,
                                                      KySimpleString& out);

    // Non-zero: the negotiate message also asks for extended session security
    // and the authenticate message carries the NTLMv2 responses, never the LM
    // ones. 0 (the default): the version 1 messages above.
    void setNtlmV2(int32_t value) { ntlmV2 = value; }
    int32_t getNtlmV2() const { return ntlmV2; }

    // The NTLMv2 authenticate message, with a fresh client challenge from the
    // platform's random source and the platform's current time (the server's
    // time instead when its target information carries one). out is emptied
    // when no random bytes could be had, or as below.
    KySimpleString&
    createAuthenticateMessageV2(const KySimpleString& domain, const KySimpleString& workstation,
                                const KySimpleString& user, const KySimpleString& password,
                                const KySimpleString& challenge, KySimpleString& out);
    // The same with the given client challenge and time (100 ns units since
    // 1601, UTC). The layout is that of the version 1 message, the strings in
    // the form the challenge flags choose, with the 24-byte LMv2 response (24
    // zero bytes when the server sent its time) and the NTLMv2 response over
    // the server's target information (the end pair alone when it sent none),
    // flags UNICODE, NTLM, ALWAYS_SIGN and EXTENDED_SESSIONSECURITY, and no
    // session key. out is emptied when the challenge ends before its server
    // challenge, its target information lies outside it or is too long for a
    // response, a string is too long for its field, or memory runs out.
    KySimpleString&
    createAuthenticateMessageV2(const KySimpleString& domain, const KySimpleString& workstation,
                                const KySimpleString& user, const KySimpleString& password,
                                const KySimpleString& challenge, const uint8_t clientChallenge[8],
                                uint64_t fileTime, KySimpleString& out);

private:
    int32_t ntlmV2 = 0;
};

} // namespace LW_HTTP

#endif
