#include "auth/KyNTLMTokens.h"

#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr const char* kNtlmWord = "NTLM";
constexpr uint64_t kNtlmWordLength = 4;

} // namespace

void splitDomainUser(const KySimpleString& userName, KySimpleString& domain, KySimpleString& user) {
    const uint64_t slash = userName.find('\\');
    if (slash == KySimpleString::npos) {
        domain = userName;
        user = userName;
        return;
    }
    domain = userName.substr(0, slash);
    user = userName.substr(slash + 1);
}

KySimpleString ntlmChallengeText(const KySimpleString& challengeValue) {
    const uint64_t word = challengeValue.find(kNtlmWord);
    if (word == KySimpleString::npos)
        return trim(challengeValue);
    return trim(challengeValue.substr(word + kNtlmWordLength));
}

KySimpleString ntlmNegotiateViaAuthenticator(KyNTLMAuthenticator& authenticator,
                                             const KySimpleString& userName) {
    KySimpleString domain;
    KySimpleString user;
    splitDomainUser(userName, domain, user);
    KySimpleString token;
    authenticator.createNegotiateMessage(domain, KySimpleString(), token);
    return token;
}

KySimpleString ntlmNegotiateViaAuthenticator(const KySimpleString& userName) {
    KyNTLMAuthenticator authenticator;
    return ntlmNegotiateViaAuthenticator(authenticator, userName);
}

KySimpleString ntlmResponseViaAuthenticator(KyNTLMAuthenticator& authenticator,
                                            const KySimpleString& userName,
                                            const KySimpleString& password,
                                            const KySimpleString& challengeValue) {
    KySimpleString domain;
    KySimpleString user;
    splitDomainUser(userName, domain, user);
    KySimpleString token;
    authenticator.createAuthenticateMessage(domain, KySimpleString(), user, password,
                                            ntlmChallengeText(challengeValue), token);
    return token;
}

KySimpleString ntlmResponseViaAuthenticator(const KySimpleString& userName,
                                            const KySimpleString& password,
                                            const KySimpleString& challengeValue) {
    KyNTLMAuthenticator authenticator;
    return ntlmResponseViaAuthenticator(authenticator, userName, password, challengeValue);
}

} // namespace LW_HTTP
