// URL parsing and the three escaping functions, with the normalised text
// parsed again and the escapes undone, over outputs of exact sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KyFuzzInput.h"
#include "foundation/KySimpleString.h"
#include "http/KyURL.h"
#include "http/KyURLEscape.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

constexpr int32_t kMaxPort = 65535;

void checkParse(const KySimpleString& text, int32_t escapeFlag) {
    KyURL* url = createURL(text, escapeFlag);
    if (url == nullptr) {
        return;
    }
    check(url->isValid() == 1, "createURL gave an invalid URL");
    const KySimpleString directory = url->getDirectory();
    check(directory.find("/") == 0 && directory.rfind("/") == directory.length() - 1,
          "a directory that does not run from / to /");
    check(!url->getResource().isEmpty(), "an empty resource");
    check(url->getHost().find(":") == KySimpleString::npos, "a host with a colon");
    // The normalised text reads back to the same parts (ports that atoi
    // cannot write back, such as negative ones, aside).
    if (url->getPort() >= 0 && url->getPort() <= kMaxPort) {
        KyURL again;
        check(again.parse(url->getText(), 0) == 1, "the normalised text does not parse");
        check(again.getText() == url->getText() && again.getHost() == url->getHost() &&
                  again.getPort() == url->getPort() && again.getDirectory() == directory &&
                  again.getResource() == url->getResource() &&
                  again.getScheme() == url->getScheme(),
              "the normalised text parses differently");
    }
    delete url;
}

// Returns the bytes of a zero-terminated output of size bytes.
std::string terminated(const char* output, int32_t size) {
    const void* zero = std::memchr(output, 0, static_cast<size_t>(size));
    check(zero != nullptr, "a result of 0 without its terminating zero");
    return std::string(output, static_cast<const char*>(zero));
}

void checkEscapes(const std::string& source, int32_t size, int32_t mask) {
    const char* text = source.c_str(); // the functions read up to the first zero byte
    const int32_t backSize = static_cast<int32_t>(std::strlen(text) + 1);
    // Exactly size bytes, so that one byte too many is an overflow.
    std::unique_ptr<char[]> output(new char[static_cast<size_t>(size)]);
    std::unique_ptr<char[]> back(new char[static_cast<size_t>(backSize)]);

    if (escapeURL(text, output.get(), size, mask) == 1) {
        const std::string escaped = terminated(output.get(), size);
        check(unescapeURL(escaped.c_str(), back.get(), backSize) == 0,
              "an escaped text does not unescape");
        check(std::strcmp(back.get(), text) == 0, "escapeURL is not undone by unescapeURL");
    }
    if (escapeReserved(text, output.get(), size) == 0) {
        const std::string escaped = terminated(output.get(), size);
        check(escaped.find_first_of(" \"#&'/:;<=>?@[\\]^`{|}~") == std::string::npos,
              "a reserved byte left unescaped");
        check(unescapeURL(escaped.c_str(), back.get(), backSize) == 0,
              "an escaped text does not unescape");
        check(std::strcmp(back.get(), text) == 0, "escapeReserved is not undone by unescapeURL");
    }
    if (unescapeURL(text, output.get(), size) == 0) {
        check(terminated(output.get(), size).size() < static_cast<size_t>(backSize),
              "unescaping grew the text");
    }
    for (int32_t which = -1; which <= 2; ++which) {
        hexDigit(static_cast<uint8_t>(size), which);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const int32_t outputSize = 1 + input.takeByte() + 16 * (options >> 4);
    const std::string text = input.takeRest();

    KySimpleString url;
    url.assignBytes(text.size(), text.data());
    checkParse(url, options & 1);
    checkEscapes(text, outputSize, (options >> 1) & 15);
    return 0;
}
