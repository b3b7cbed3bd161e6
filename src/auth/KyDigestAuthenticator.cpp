#include "auth/KyDigestAuthenticator.h"

#include <cstring>

#include "auth/KyCredentialText.h"
#include "crypto/KyMD5.h"

namespace LW_HTTP {

namespace {

// The scheme word "Digest" that starts every challenge is passed over unread.
constexpr uint64_t kSchemeWordBytes = 6;
// MD5Update takes 32-bit lengths; longer texts go in pieces of this size.
constexpr uint64_t kDigestPieceBytes = uint64_t(1) << 30;
constexpr int kDigestBytes = 16;
constexpr int kHexDigestLength = 2 * kDigestBytes;

bool isWhitespace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

uint64_t skipWhitespace(const char* text, uint64_t length, uint64_t pos) {
    while (pos < length && isWhitespace(text[pos]))
        ++pos;
    return pos;
}

// The position of the first byte at or after pos, or length when there is none.
uint64_t findByte(const char* text, uint64_t length, uint64_t pos, char byte) {
    if (pos >= length)
        return length;
    const void* hit = std::memchr(text + pos, byte, length - pos);
    return hit ? uint64_t(static_cast<const char*>(hit) - text) : length;
}

// MD5 of the texts joined by ":", written as 32 lower-case hex digits.
class DigestHex {
public:
    DigestHex() { MD5Init(&context_); }
    DigestHex& add(const char* text) { return add(text, std::strlen(text)); }
    DigestHex& add(const char* text, uint64_t length) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
        for (uint64_t done = 0; done < length; done += kDigestPieceBytes) {
            uint64_t piece = length - done < kDigestPieceBytes ? length - done : kDigestPieceBytes;
            MD5Update(&context_, bytes + done, uint32_t(piece));
        }
        return *this;
    }
    DigestHex& colon() { return add(":", 1); }
    void finish(char hex[kHexDigestLength]) {
        static constexpr char kHexDigits[] = "0123456789abcdef";
        uint8_t digest[kDigestBytes];
        MD5Final(digest, &context_);
        for (int i = 0; i < kDigestBytes; ++i) {
            hex[2 * i] = kHexDigits[digest[i] >> 4];
            hex[2 * i + 1] = kHexDigits[digest[i] & 0xF];
        }
    }

private:
    MD5_CTX context_;
};

} // namespace

KyDigestAuthenticator::KyDigestAuthenticator()
    : parameterTable{{"realm", &realm}, {"opaque", &opaque}, {"nonce", &nonce}} {}

void KyDigestAuthenticator::forgetValues() {
    for (Parameter& parameter : parameterTable) {
        parameter.field->text = KySimpleString();
        parameter.field->present = false;
    }
}

bool KyDigestAuthenticator::readQuotedValue(const char* text, uint64_t length, uint64_t& pos,
                                            ParsedValue& field) {
    if (pos >= length)
        return false;
    pos = skipWhitespace(text, length, pos);
    if (pos >= length || text[pos] != '=' || pos + 1 >= length)
        return false;
    pos = skipWhitespace(text, length, pos + 1);
    if (pos >= length || text[pos] != '"')
        return false;
    const uint64_t close = findByte(text, length, pos + 1, '"');
    if (close >= length)
        return false;
    const uint64_t valueLength = close - pos - 1;
    field.text.assignBytes(valueLength, text + pos + 1);
    if (field.text.length() != valueLength)
        return false;
    field.present = true;
    pos = close + 1;
    return true;
}

// Parameters are name=value pairs split by commas. Names match as prefixes,
// case-sensitive; a value of another parameter may be quoted, and a quoted
// value may hold commas (qop="auth,auth-int"). Quotes cannot be escaped.
bool KyDigestAuthenticator::parseChallenge(const char* text, uint64_t length) {
    uint64_t pos = length < kSchemeWordBytes ? length : kSchemeWordBytes;
    while (pos < length) {
        pos = skipWhitespace(text, length, pos);
        const Parameter* known = nullptr;
        for (const Parameter& parameter : parameterTable) {
            const uint64_t nameLength = std::strlen(parameter.name);
            if (length - pos >= nameLength &&
                std::memcmp(text + pos, parameter.name, nameLength) == 0) {
                known = &parameter;
                pos += nameLength;
                break;
            }
        }
        if (known) {
            if (!readQuotedValue(text, length, pos, *known->field))
                return false;
        } else {
            const uint64_t equals = findByte(text, length, pos, '=');
            if (equals + 1 >= length)
                break;
            pos = skipWhitespace(text, length, equals + 1);
            if (pos < length && text[pos] == '"') {
                const uint64_t close = findByte(text, length, pos + 1, '"');
                if (close >= length)
                    break;
                pos = close + 1;
            }
        }
        const uint64_t comma = findByte(text, length, pos, ',');
        if (comma + 1 >= length)
            break;
        pos = comma + 1;
    }
    return true;
}

KySimpleString KyDigestAuthenticator::response(const char* user, const char* password,
                                               const char* method, const char* uri) const {
    char ha1[kHexDigestLength];
    DigestHex().add(user).colon().add(realm.text.cStr()).colon().add(password).finish(ha1);
    char ha2[kHexDigestLength];
    DigestHex().add(method).colon().add(uri).finish(ha2);
    char result[kHexDigestLength + 1];
    DigestHex hasher;
    hasher.add(ha1, kHexDigestLength).colon().add(nonce.text.cStr()).colon();
    hasher.add(ha2, kHexDigestLength).finish(result);
    result[kHexDigestLength] = 0;
    return KySimpleString(result);
}

int32_t KyDigestAuthenticator::authenticate(const char* challenge, const char* user,
                                            const char* password, const char* method,
                                            const char* uri, KySimpleString& out) {
    forgetValues();
    const char* text = challenge ? challenge : "";
    if (!parseChallenge(text, std::strlen(text)) || !realm.present || !nonce.present || !user ||
        !password || !method || !uri) {
        forgetValues();
        return 0;
    }
    const KySimpleString digest = response(user, password, method, uri);
    KyJoinedText credentials;
    credentials.add("username=\"").add(user).add("\", realm=\"").add(realm.text);
    credentials.add("\", nonce=\"").add(nonce.text).add("\", uri=\"").add(uri);
    credentials.add("\", response=\"").add(digest).add("\"");
    if (opaque.present)
        credentials.add(", opaque=\"").add(opaque.text).add("\"");
    const int32_t length =
        digest.length() == kHexDigestLength ? takeCredentials(credentials, out) : 0;
    if (length == 0)
        forgetValues();
    return length;
}

} // namespace LW_HTTP
