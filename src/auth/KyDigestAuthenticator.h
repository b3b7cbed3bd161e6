#ifndef KYHTTP_AUTH_KYDIGESTAUTHENTICATOR_H
#define KYHTTP_AUTH_KYDIGESTAUTHENTICATOR_H

#include <cstdint>

#include "auth/KyAuthenticator.h"

namespace LW_HTTP {

// Digest credentials in the form of RFC 2069 (MD5, no qop, no cnonce, no
// nonce count), which RFC 2617 keeps for challenges without qop. Only realm,
// nonce and opaque are read from the challenge; every other parameter is
// skipped, and of those only the value of algorithm is looked at. The scheme
// name stays "".
class KyDigestAuthenticator : public KyAuthenticator {
public:
    KyDigestAuthenticator();

    // challenge: the challenge value as the server sent it, scheme word first
    // (its 6 bytes are skipped unread). Quoted values may hold quoted-pairs
    // (\" for a quote). Writes
    //   username="u", realm="r", nonce="n", uri="p", response="h"[, opaque="o"]
    // to out and returns its length; u, r, n, p and o are written as quoted
    // strings again (each quote and backslash after a backslash), while the
    // response is computed over the values themselves. Returns 0, leaves out
    // unchanged and forgets every parsed value when the challenge lacks realm
    // or nonce, a value of realm, nonce or opaque is unquoted or
    // unterminated, a value of realm, nonce, opaque or algorithm holds CR or
    // LF, user or uri holds CR or LF, any of user, password, method and uri
    // is null, or memory runs out. Every text is read up to its first 0 byte.
    int32_t authenticate(const char* challenge, const char* user, const char* password,
                         const char* method, const char* uri, KySimpleString& out) override;
    ~KyDigestAuthenticator() override = default;

    // The values of the last challenge parsed; null while absent.
    const char* getRealm() const { return realm.present ? realm.text.cStr() : nullptr; }
    const char* getNonce() const { return nonce.present ? nonce.text.cStr() : nullptr; }
    const char* getOpaque() const { return opaque.present ? opaque.text.cStr() : nullptr; }

private:
    struct ParsedValue {
        KySimpleString text;
        bool present = false;
    };
    struct Parameter {
        const char* name;
        ParsedValue* field;
    };
    static constexpr int kParameterCount = 3;

    void forgetValues();
    // Reads realm, opaque and nonce; false on a malformed value of one of them.
    bool parseChallenge(const char* text, uint64_t length);
    // Reads the "= \"value\"" that follows a known name at pos; false when
    // malformed or when the value holds CR or LF.
    static bool readQuotedValue(const char* text, uint64_t length, uint64_t& pos,
                                ParsedValue& field);
    // Passes over the value of another parameter, which starts at pos; false
    // when checked and the value holds CR or LF.
    static bool skipOtherValue(const char* text, uint64_t length, uint64_t& pos, bool checked);
    KySimpleString response(const char* user, const char* password, const char* method,
                            const char* uri) const;

    ParsedValue realm;
    ParsedValue opaque;
    ParsedValue nonce;
    Parameter parameterTable[kParameterCount];
};

} // namespace LW_HTTP

#endif
