#ifndef KYHTTP_TESTS_MEMORY_KYHTTPANSWERS_H
#define KYHTTP_TESTS_MEMORY_KYHTTPANSWERS_H

// Answers that the in-memory peers of the https tests send.
#include <string>

#include "crypto/KyBase64.h"
#include "foundation/KySimpleString.h"
#include "support/KyNtlmServerChallenge.h"

namespace kytest {

// "HTTP/1.1 " statusAndFields, a Content-Length, the blank line and body.
inline std::string httpAnswer(const std::string& statusAndFields, const std::string& body = "") {
    return "HTTP/1.1 " + statusAndFields + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::string proxyChallenge(const std::string& challenge,
                                  const std::string& body = "denied") {
    return httpAnswer("407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge,
                      body);
}

inline std::string serverChallenge(const std::string& challenge,
                                   const std::string& body = "denied") {
    return httpAnswer("401 Unauthorized\r\nWWW-Authenticate: " + challenge, body);
}

// "NTLM " and the Base64 of ntlmServerChallenge(): a type 2 message that
// the library's own NTLM answers.
inline std::string ntlmChallenge() {
    const std::string message = ntlmServerChallenge();
    const LW_HTTP::KySimpleString text = LW_HTTP::base64EncodeBytes(message.data(), message.size());
    return "NTLM " + std::string(text.cStr(), static_cast<size_t>(text.length()));
}

// The SOCKS 4 reply that grants a connection.
inline std::string socks4Granted() {
    return std::string("\0\x5a\0\0\0\0\0\0", 8);
}

} // namespace kytest

#endif
