#ifndef KYHTTP_AUTH_KYDIGESTAUTHENTICATOR_H
#define KYHTTP_AUTH_KYDIGESTAUTHENTICATOR_H

#include <cstdint>

#include "auth/KyAuthenticator.h"

namespace LW_HTTP {

// Digest credentials in the form of RFC 2069 (MD5, no qop, no cnonce, no
// nonce count), which RFC 2617 keeps for challenges without qop. Only realm,
// nonce and opaque are read from the challenge; every other parameter is
// skipped. The scheme name stays "".
class KyDigestAuthenticator : public KyAuthenticator {
public:
    KyDigestAuthenticator();

    // challenge: the challenge value as the server sent it, scheme word first
    // (its 6 bytes are skipped unread). Writes
    //   username="u", realm="r", nonce="n", uri="p", response="h"[, opaque="o"]
    // to out and returns its length. Returns 0, leaves out unchanged and
    // forgets every parsed value when the challenge lacks realm or nonce, a
    // value of realm, nonce or opaque is unquoted or unterminated, any of
    // user, password, method and uri is null, or memory runs out.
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
    // Reads the "= \"value\"" that follows a known name at pos; false when malformed.
    static bool readQuotedValue(const char* text, uint64_t length, uint64_t& pos,
                                ParsedValue& field);
    KySimpleString response(const char* user, const char* password, const char* method,
                            const char* uri) const;

    ParsedValue realm;
    ParsedValue opaque;
    ParsedValue nonce;
    Parameter parameterTable[kParameterCount];
};

} // namespace LW_HTTP

#endif
