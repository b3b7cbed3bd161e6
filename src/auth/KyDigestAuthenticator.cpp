#include "auth/KyDigestAuthenticator.h"

#include <cstring>

#include "auth/KyCredentialText.h"
#include "crypto/KyMD5.h"
#include "foundation/KyText.h"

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

// The one parameter besides realm, nonce and opaque whose value is looked
// at: it is not used, but a value that could end a header line marks the
// whole challenge as forged.
constexpr char kCheckedParameter[] = "algorithm";

// Reads the quoted string whose opening quote is at open: a quoted-pair (a
// backslash and the byte after it) stands for that byte, so a value may hold
// quotes. Sets after to the position past the closing quote and, when value
// is not null, value to the text between the quotes with every pair
// unescaped. False when the closing quote is missing (a backslash as the last
// byte escapes nothing), or when memory runs out for value.
bool readQuotedString(const char* text, uint64_t length, uint64_t open, KySimpleString* value,
                      uint64_t& after) {
    KyJoinedText unescaped;
    uint64_t runStart = open + 1;
    for (uint64_t pos = open + 1; pos < length; ++pos) {
        const bool pair = text[pos] == '\\';
        if (!pair && text[pos] != '"')
            continue;
        if (value != nullptr)
            unescaped.add(text + runStart, pos - runStart);
        if (pair) {
            if (pos + 1 >= length)
                return false;
            runStart = ++pos; // the escaped byte opens the next run
            continue;
        }
        after = pos + 1;
        if (value == nullptr)
            return true;
        if (!unescaped.isComplete())
            return false;
        *value = unescaped.take();
        return true;
    }
    return false;
}

// Appends text inside a quoted string, each quote and backslash as a
// quoted-pair, so that a reader who unescapes it gets text back.
void addQuoted(KyJoinedText& out, const char* text, uint64_t length) {
    uint64_t runStart = 0;
    for (uint64_t pos = 0; pos < length; ++pos) {
        if (text[pos] == '"' || text[pos] == '\\') {
            out.add(text + runStart, pos - runStart).add("\\", 1);
            runStart = pos;
        }
    }
    out.add(text + runStart, length - runStart);
}

void addQuoted(KyJoinedText& out, const KySimpleString& text) {
    addQuoted(out, text.cStr(), text.length());
}

// True when the bytes from begin up to end, trailing whitespace left out,
// are exactly name.
bool isNamed(const char* text, uint64_t begin, uint64_t end, const char* name) {
    while (end > begin && isWhitespace(text[end - 1]))
        --end;
    const uint64_t nameLength = std::strlen(name);
    return end - begin == nameLength && std::memcmp(text + begin, name, nameLength) == 0;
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
    KySimpleString value;
    if (!readQuotedString(text, length, pos, &value, pos))
        return false;
    // The value goes back to the server inside a header line.
    if (!isSingleLineText(value))
        return false;
    field.text = static_cast<KySimpleString&&>(value);
    field.present = true;
    return true;
}

// Skips the value of a parameter other than realm, opaque and nonce, which
// starts at pos, the byte after its "="; false when it is the checked
// parameter's and holds CR, LF or a zero byte. Leaves pos past a quoted value
// (or at length when its quote is not closed, which ends the parse), and at
// an unquoted one, whose bytes run to the next ",".
bool KyDigestAuthenticator::skipOtherValue(const char* text, uint64_t length, uint64_t& pos,
                                           bool checked) {
    pos = skipWhitespace(text, length, pos);
    if (pos < length && text[pos] == '"') {
        KySimpleString value;
        uint64_t after = length;
        if (readQuotedString(text, length, pos, checked ? &value : nullptr, after)) {
            pos = after;
            return !checked || isSingleLineText(value);
        }
        // An open quote runs to the end of the challenge, which ends the parse.
        const uint64_t open = pos;
        pos = length;
        return !checked || isSingleLineText(text + open, length - open);
    }
    if (!checked)
        return true;
    uint64_t end = findByte(text, length, pos, ',');
    while (end > pos && isWhitespace(text[end - 1]))
        --end;
    return isSingleLineText(text + pos, end - pos);
}

// Parameters are name=value pairs split by commas. Names match as prefixes,
// case-sensitive; a value of another parameter may be quoted, and a quoted
// value may hold commas (qop="auth,auth-int") and quoted-pairs (\").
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
            const bool checked = isNamed(text, pos, equals, kCheckedParameter);
            pos = equals + 1;
            if (!skipOtherValue(text, length, pos, checked))
                return false;
            if (pos >= length)
                break;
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
    // The user name and the uri are written into the line as they are given.
    const bool writable = user && uri && isSingleLineText(user, std::strlen(user)) &&
                          isSingleLineText(uri, std::strlen(uri));
    if (!parseChallenge(text, std::strlen(text)) || !realm.present || !nonce.present || !writable ||
        !password || !method) {
        forgetValues();
        return 0;
    }
    // The digest is computed over the values as they are; the line carries
    // them as quoted strings.
    const KySimpleString digest = response(user, password, method, uri);
    KyJoinedText credentials;
    credentials.add("username=\"");
    addQuoted(credentials, user, std::strlen(user));
    credentials.add("\", realm=\"");
    addQuoted(credentials, realm.text);
    credentials.add("\", nonce=\"");
    addQuoted(credentials, nonce.text);
    credentials.add("\", uri=\"");
    addQuoted(credentials, uri, std::strlen(uri));
    credentials.add("\", response=\"").add(digest).add("\"");
    if (opaque.present) {
        credentials.add(", opaque=\"");
        addQuoted(credentials, opaque.text);
        credentials.add("\"");
    }
    const int32_t length =
        digest.length() == kHexDigestLength ? takeCredentials(credentials, out) : 0;
    if (length == 0)
        forgetValues();
    return length;
}

} // namespace LW_HTTP
