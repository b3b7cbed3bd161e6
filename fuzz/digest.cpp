// The Digest challenge parse and answer: any challenge text, user name,
// password and uri, twice on one authenticator (the second answer must not
// depend on the first challenge).
#include <cstddef>
#include <cstdint>
#include <string>

#include "KyFuzzInput.h"
#include "auth/KyDigestAuthenticator.h"
#include "foundation/KySimpleString.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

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
    check(out.find(("username=\"" + std::string(user.c_str()) + "\"").c_str()) == 0,
          "the answer does not start with the user name");
    check(out.find("response=\"") != KySimpleString::npos, "the answer has no response");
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
