#ifndef KYHTTP_AUTH_KYNTLMTOKENS_H
#define KYHTTP_AUTH_KYNTLMTOKENS_H

#include "auth/KyNTLMAuthenticator.h"
#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// The two NTLM handshake steps of a connection, served by the library's own
// messages, and the text helpers they share with the negotiation. The
// workstation is always empty.

// With a backslash in userName: domain is the text before the first one and
// user the text after it. Without one, both are the whole name.
void splitDomainUser(const KySimpleString& userName, KySimpleString& domain, KySimpleString& user);

// The Base64 part of a stored NTLM challenge value: the text after the first
// "NTLM" (this exact case; a value without it is kept whole), trimmed.
KySimpleString ntlmChallengeText(const KySimpleString& challengeValue);

// The Base64 negotiate message for the domain part of userName (the whole name
// when it has no backslash); empty when no message could be made.
KySimpleString ntlmNegotiateViaAuthenticator(KyNTLMAuthenticator& authenticator,
                                             const KySimpleString& userName);
KySimpleString ntlmNegotiateViaAuthenticator(const KySimpleString& userName);

// The Base64 authenticate message for userName (split by splitDomainUser) and
// password, answering the stored challenge value; empty when no message could
// be made.
KySimpleString ntlmResponseViaAuthenticator(KyNTLMAuthenticator& authenticator,
                                            const KySimpleString& userName,
                                            const KySimpleString& password,
                                            const KySimpleString& challengeValue);
KySimpleString ntlmResponseViaAuthenticator(const KySimpleString& userName,
                                            const KySimpleString& password,
                                            const KySimpleString& challengeValue);

} // namespace LW_HTTP

#endif
