// URI references split into their parts and resolved against a base: a
// split text writes out to itself, a resolved path holds no dot segments,
// and resolving a target once more changes nothing.
//
// Input: the base, KyFuzzInput::kSeparator, the reference.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KyFuzzInput.h"
#include "foundation/KySimpleString.h"
#include "http/KyURIReference.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

KySimpleString bytesOf(const std::string& text) {
    KySimpleString bytes;
    bytes.assignBytes(text.size(), text.data());
    return bytes;
}

bool holdsDotSegment(const KySimpleString& path) {
    const std::string text(path.cStr(), static_cast<size_t>(path.length()));
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('/', start);
        const std::string segment = text.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

KyURIReference splitBack(const KySimpleString& text) {
    KyURIReference parts;
    check(parts.split(text), "a split ran out of memory");
    check(parts.toText(true) == text, "a split text does not write out to itself");
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const KyURIReference base = splitBack(bytesOf(input.takeText()));
    const KyURIReference reference = splitBack(bytesOf(input.takeRest()));

    KySimpleString once;
    check(KyURIReference::removeDotSegments(reference.path, once), "no memory for a path");
    KySimpleString twice;
    check(KyURIReference::removeDotSegments(once, twice), "no memory for a path");
    check(once == twice && !holdsDotSegment(once), "dot segments left in a path");

    KyURIReference target;
    const bool resolved = KyURIReference::resolve(base, reference, target);
    check(resolved == base.hasScheme, "a resolution against a base with a scheme failed");
    if (!resolved) {
        return 0;
    }
    check(target.hasScheme, "a target without a scheme");
    check(target.hasFragment == reference.hasFragment, "a fragment not the reference's");
    // An empty reference path keeps the base's path as it stands.
    if (reference.path.isEmpty()) {
        return 0;
    }
    check(!holdsDotSegment(target.path), "dot segments left in a target");
    KyURIReference targetAgain;
    KyURIReference again;
    check(targetAgain.split(target.toText(true)), "a split ran out of memory");
    check(KyURIReference::resolve(base, targetAgain, again), "a target does not resolve");
    check(again.toText(true) == target.toText(true), "resolving a target changed it");
    return 0;
}
