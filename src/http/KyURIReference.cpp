/*
 * Splits a URI reference into its parts, resolves it against a base and joins the parts again,
 * following RFC 3986. split fills the parts with their has-flags, resolve builds a target from two
 * split references, and toText writes it out. Paths pass through mergePaths when they are relative
 * and through removeDotSegments, which uses DotSegmentRemover. The flags matter beside the texts,
 * because "p?" has an empty query and "p" has none. Lack of memory shows as a text of the wrong
 * length or an incomplete join, and comes back as false, after which the result must not be used.
 */
#include "http/KyURIReference.h"

#include <cstring>
#include <new>

#include "foundation/KyJoinedText.h"

namespace LW_HTTP {

namespace {

constexpr uint64_t npos = KySimpleString::npos;

// The first position at or after from that holds one of stops, else the length.
uint64_t findFirstOf(const KySimpleString& text, uint64_t from, const char* stops) {
    for (uint64_t i = from; i < text.length(); ++i) {
        const char byte = text.charAt(i);
        // strchr also finds the zero that ends stops, so without the first test a zero byte in
        // text would count as a stop.
        if (byte != 0 && std::strchr(stops, byte) != nullptr) {
            return i;
        }
    }
    return text.length();
}

// part = the bytes of text from begin up to end; false when memory ran out.
bool takePart(const KySimpleString& text, uint64_t begin, uint64_t end, KySimpleString& part) {
    // end must not lie before begin, as the length is unsigned. The assignment reports no failure
    // itself, so the length is compared afterwards.
    part.assignBytes(end - begin, text.cStr() + begin);
    return part.length() == end - begin;
}

bool copyText(const KySimpleString& from, KySimpleString& to) {
    to = from;
    return to.length() == from.length();
}

// Walks a path through the steps of section 5.2.4 into an output buffer
// that never grows past the input.
class DotSegmentRemover {
public:
    // output needs room for length bytes: no step writes more than it consumes.
    DotSegmentRemover(const char* input, uint64_t length, char* output)
        : in(input), length(length), out(output) {}

    uint64_t run() {
        // Each step moves position forward by at least one byte, so the loop ends. "/a/b/../c"
        // goes: move "/a", move "/b", drop "/b" and go on at "/c", move "/c", giving "/a/c".
        while (position < length) {
            step();
        }
        return written;
    }

private:
    void step() {
        // The dot forms are tried before the general case, which would copy them as ordinary
        // names. Names that merely begin with dots, such as "/..." or "/.x", match none of them
        // and are kept.
        if (startsWith("../")) {
            position += 3; // A
        } else if (startsWith("./")) {
            position += 2; // A
        } else if (startsWith("/./")) {
            position += 2; // B: the input goes on with its "/"
        } else if (restIs("/.")) {
            out[written++] = '/'; // B, then E of the "/" left
            position = length;
        } else if (startsWith("/../")) {
            // Three of the four bytes are skipped, so the second "/" starts the next segment.
            position += 3; // C
            dropLastSegment();
        } else if (restIs("/..")) {
            // The segment goes first and the "/" is added after it, so "/a/b/.." gives "/a/" and
            // "/.." alone gives "/".
            dropLastSegment(); // C, then E of the "/" left
            out[written++] = '/';
            position = length;
        } else if (restIs(".") || restIs("..")) {
            position = length; // D
        } else {
            moveFirstSegment(); // E
        }
    }

    bool startsWith(const char* prefix) const {
        const uint64_t n = std::strlen(prefix);
        // The length is checked first to keep memcmp inside the input. position never passes
        // length, so the unsigned difference cannot wrap.
        return length - position >= n && std::memcmp(in + position, prefix, n) == 0;
    }

    bool restIs(const char* text) const {
        return length - position == std::strlen(text) && startsWith(text);
    }

    // The last segment of the output and the "/" before it, if any.
    void dropLastSegment() {
        // "/a/b" becomes "/a", and "/a" becomes empty. On an empty output nothing happens, so
        // surplus ".." segments cannot climb above the root.
        while (written > 0 && out[written - 1] != '/') {
            --written;
        }
        if (written > 0) {
            --written;
        }
    }

    // A "/" (if the input starts with one) and what follows up to the next "/".
    void moveFirstSegment() {
        uint64_t end = position;
        // A leading "/" is stepped over first, or the loop would stop on it at once and nothing
        // would be consumed.
        if (in[end] == '/') {
            ++end;
        }
        while (end < length && in[end] != '/') {
            ++end;
        }
        std::memcpy(out + written, in + position, end - position);
        written += end - position;
        position = end;
    }

    const char* in;
    uint64_t length;
    char* out;
    uint64_t position = 0;
    uint64_t written = 0;
};

} // namespace

bool KyURIReference::split(const KySimpleString& text) {
    *this = KyURIReference();
    const uint64_t length = text.length();
    uint64_t position = 0;
    // A scheme ends at the first ":" that comes before any "/", "?" or "#".
    const uint64_t schemeEnd = findFirstOf(text, 0, ":/?#");
    // In "/a:b" the "/" comes first, so the colon belongs to the path; in ":x" nothing stands
    // before it, so there is no scheme either.
    if (schemeEnd > 0 && schemeEnd < length && text.charAt(schemeEnd) == ':') {
        hasScheme = true;
        if (!takePart(text, 0, schemeEnd, scheme)) {
            return false;
        }
        position = schemeEnd + 1;
    }
    if (length - position >= 2 && text.charAt(position) == '/' &&
        text.charAt(position + 1) == '/') {
        const uint64_t end = findFirstOf(text, position + 2, "/?#");
        hasAuthority = true;
        if (!takePart(text, position + 2, end, authority)) {
            return false;
        }
        position = end;
    }
    // The path is always taken and may be empty, which is why it has no flag.
    const uint64_t pathEnd = findFirstOf(text, position, "?#");
    if (!takePart(text, position, pathEnd, path)) {
        return false;
    }
    position = pathEnd;
    if (position < length && text.charAt(position) == '?') {
        // Only "#" ends the query, so a further "?" stays part of it.
        const uint64_t end = findFirstOf(text, position + 1, "#");
        hasQuery = true;
        if (!takePart(text, position + 1, end, query)) {
            return false;
        }
        position = end;
    }
    if (position < length && text.charAt(position) == '#') {
        hasFragment = true;
        return takePart(text, position + 1, length, fragment);
    }
    return true;
}

// The path is rebuilt in a buffer of its own and assigned last, so path and result may be the same
// string.
bool KyURIReference::removeDotSegments(const KySimpleString& path, KySimpleString& result) {
    const uint64_t length = path.length();
    char* output = new (std::nothrow) char[length + 1];
    if (output == nullptr) {
        return false;
    }
    const uint64_t written = DotSegmentRemover(path.cStr(), length, output).run();
    result.assignBytes(written, output);
    delete[] output;
    return result.length() == written;
}

bool KyURIReference::mergePaths(const KyURIReference& base, const KySimpleString& relative,
                                KySimpleString& merged) {
    KyJoinedText joined;
    // With an authority and no path, "c" has to become "/c", or it would run into the host name.
    if (base.hasAuthority && base.path.isEmpty()) {
        joined.add("/");
    } else {
        const uint64_t lastSlash = base.path.rfind("/");
        if (lastSlash != npos) {
            // Everything up to and including the last "/" is kept: "/a/b" with "c" gives "/a/c". A
            // base path without "/" contributes nothing.
            joined.add(base.path.cStr(), lastSlash + 1);
        }
    }
    joined.add(relative);
    const bool complete = joined.isComplete();
    merged = joined.take();
    return complete;
}

// target is cleared first, so it must be a different object from base and reference.
bool KyURIReference::resolve(const KyURIReference& base, const KyURIReference& reference,
                             KyURIReference& target) {
    target = KyURIReference();
    if (!base.hasScheme) {
        return false;
    }
    const KyURIReference& r = reference;
    target.hasScheme = true;
    target.hasQuery = r.hasQuery;
    // Once complete is false, the && skips the copies that follow, so target may be left half
    // filled.
    bool complete = copyText(r.hasScheme ? r.scheme : base.scheme, target.scheme) &&
                    copyText(r.query, target.query);
    // A reference with its own scheme takes nothing from the base, even if the schemes are equal:
    // "http:x" stays without an authority. "//o/x" takes only the scheme from the base.
    if (r.hasScheme || r.hasAuthority) {
        target.hasAuthority = r.hasAuthority;
        complete = complete && copyText(r.authority, target.authority) &&
                   removeDotSegments(r.path, target.path);
    } else {
        target.hasAuthority = base.hasAuthority;
        complete = complete && copyText(base.authority, target.authority);
        if (r.path.isEmpty()) {
            // "?y" or "": the base's path, and its query unless one is given.
            complete = complete && copyText(base.path, target.path);
            if (!r.hasQuery) {
                target.hasQuery = base.hasQuery;
                complete = complete && copyText(base.query, target.query);
            }
        } else if (r.path.charAt(0) == '/') {
            complete = complete && removeDotSegments(r.path, target.path);
        } else {
            KySimpleString merged;
            // The dots are removed after merging, since ".." has to act on the base's segments:
            // "/a/b" with "../c" merges to "/a/../c" and ends as "/c".
            complete = complete && mergePaths(base, r.path, merged) &&
                       removeDotSegments(merged, target.path);
        }
    }
    // The fragment comes from the reference alone; the base's is never inherited.
    target.hasFragment = r.hasFragment;
    return complete && copyText(r.fragment, target.fragment);
}

KySimpleString KyURIReference::toText(bool withFragment) const {
    KyJoinedText text;
    if (hasScheme) {
        text.add(scheme).add(":");
    }
    if (hasAuthority) {
        text.add("//").add(authority);
    }
    text.add(path);
    // The flag decides, not the text, so an empty query keeps its "?".
    if (hasQuery) {
        text.add("?").add(query);
    }
    if (withFragment && hasFragment) {
        text.add("#").add(fragment);
    }
    return text.take();
}

} // namespace LW_HTTP
