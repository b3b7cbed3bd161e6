// The Digest challenge parse and answer: any challenge text, user name,
// password and uri, twice on one authenticator (the second answer must not
// depend on the first challenge). Every answer must fit one header line, and
// read back as a challenge it must give the same realm, nonce and opaque:
// what was unescaped on the way in is escaped again on the way out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "KyFuzzInput.h"
#include "auth/KyDigestAuthenticator.h"
#include "foundation/KySimpleString.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

// text inside a quoted string, written here independently of the library.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
        }
        out += byte;
    }
    return out + "\"";
}

bool sameValue(const char* a, const char* b) {
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && !std::strcmp(a, b));
}

bool fitsOneLine(const KySimpleString& text) {
    for (uint64_t i = 0; i < text.length(); ++i) {
        const char byte = text.charAt(i);
        if (byte == '\r' || byte == '\n' || byte == 0) {
            return false;
        }
    }
    return true;
}

int32_t answer(KyDigestAuthenticator& digest, const std::string& challenge, const std::string& user,
               const std::string& password, const std::string& uri, KySimpleString& out) {
    const KySimpleString before = out;
    const int32_t length = digest.authenticate(challenge.c_str(), user.c_str(), password.c_str(),
                                               "GET", uri.c_str(), out);
    if (length == 0) {
        check(out == before, "a failed answer changed its output");
        check(digest.getRealm() == nullptr && digest.getNonce() == nullptr &&
                  digest.getOpaque() == nullptr,
              "a failed answer kept parsed values");
        return 0;
    }
    check(static_cast<uint64_t>(length) == out.length(), "the answer's length is not returned");
    check(digest.getRealm() != nullptr && digest.getNonce() != nullptr,
          "an answer without realm or nonce");
    check(fitsOneLine(out), "the answer would break its header line");
    const std::string userPart = "username=" + quoted(std::string(user.c_str()));
    check(out.find(userPart.c_str()) == 0, "the answer does not start with the user name");
    check(out.find("response=\"") != KySimpleString::npos, "the answer has no response");

    // The answer, read as a challenge, holds the same three values.
    KyDigestAuthenticator reader;
    KySimpleString again;
    const std::string echoed = std::string("Digest ") + out.cStr();
    check(reader.authenticate(echoed.c_str(), "u", "p", "GET", "/", again) > 0,
          "the answer does not read back");
    check(sameValue(reader.getRealm(), digest.getRealm()) &&
              sameValue(reader.getNonce(), digest.getNonce()) &&
              sameValue(reader.getOpaque(), digest.getOpaque()),
          "the answer reads back other values than the challenge gave");
    return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const std::string first = input.takeText();
    const std::string second = input.takeText();
    const std::string user = input.takeText();
    const std::string password = input.takeText();
    const std::string uri = input.takeRest();

    KyDigestAuthenticator digest;
    KySimpleString out;
    answer(digest, first, user, password, uri, out);
    KySimpleString afterFirst;
    const int32_t mixed = answer(digest, second, user, password, uri, afterFirst);

    KyDigestAuthenticator fresh;
    KySimpleString alone;
    const int32_t single = answer(fresh, second, user, password, uri, alone);
    check(mixed == single && afterFirst == alone, "an answer depends on the challenge before it");

    // Absent inputs fail without touching anything.
    KySimpleString untouched("x");
    check(digest.authenticate(first.c_str(), nullptr, "p", "GET", "/", untouched) == 0 &&
              digest.authenticate(nullptr, "u", "p", "GET", "/", untouched) == 0 &&
              untouched == "x",
          "an absent input was not refused");
    return 0;
}
