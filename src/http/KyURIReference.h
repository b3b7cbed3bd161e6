#ifndef KYHTTP_HTTP_KYURIREFERENCE_H
#define KYHTTP_HTTP_KYURIREFERENCE_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// A URI reference in the five parts of RFC 3986, as its appendix B splits
// one, and resolved against a base URI as its section 5.2 says:
//
//     http://srv:8080/dir/page.cgi?x=1#top
//     \__/   \______/\___________/ \_/ \_/
//    scheme authority    path     query fragment
//
// Each part but the path may be absent, which differs from empty ("http:"
// has an empty authority only with "//"). Nothing is decoded or checked
// beyond the split: every text is some reference. Owns its texts.
class KyURIReference {
public:
    KyURIReference() = default;
    // Splits text into its parts. False when memory ran out (the parts are
    // then incomplete and must not be used).
    bool split(const KySimpleString& text);

    // The target of reference resolved against base (section 5.2.2, strict:
    // a scheme in the reference makes it absolute), dot segments removed.
    // False, with target incomplete, when base has no scheme or memory ran
    // out.
    static bool resolve(const KyURIReference& base, const KyURIReference& reference,
                        KyURIReference& target);
    // path without its "." and ".." segments (section 5.2.4). False when
    // memory ran out.
    static bool removeDotSegments(const KySimpleString& path, KySimpleString& result);

    // The parts written out again (section 5.3); the fragment only when
    // withFragment. "" when memory ran out.
    KySimpleString toText(bool withFragment) const;

    bool hasScheme = false;
    KySimpleString scheme;
    bool hasAuthority = false;
    KySimpleString authority;
    KySimpleString path;
    bool hasQuery = false;
    KySimpleString query;
    bool hasFragment = false;
    KySimpleString fragment;

private:
    // Section 5.2.3: the reference's relative path appended to the base's
    // path without its last segment.
    static bool mergePaths(const KyURIReference& base, const KySimpleString& relative,
                           KySimpleString& merged);
};

} // namespace LW_HTTP

#endif
