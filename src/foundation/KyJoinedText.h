#ifndef KYHTTP_FOUNDATION_KYJOINEDTEXT_H
#define KYHTTP_FOUNDATION_KYJOINEDTEXT_H

#include <cstdint>
#include <cstring>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Joins the pieces of a text of any length and remembers whether every piece
// arrived: an append that runs out of memory leaves the counted string as it
// was, so a lost piece shows only as a length short of the sum. A request line
// or a credentials text with a piece missing must never go out.
class KyJoinedText {
public:
    // Adds the bytes of s up to its first 0 byte; null adds nothing.
    KyJoinedText& add(const char* s) { return add(s, s ? std::strlen(s) : 0); }
    // Adds n bytes of s, which must hold them.
    KyJoinedText& add(const char* s, uint64_t n) {
        text_.appendBytes(n, s);
        expected_ += n;
        return *this;
    }
    KyJoinedText& add(const KySimpleString& s) { return add(s.cStr(), s.length()); }
    // True while no append has failed.
    bool isComplete() const { return text_.length() == expected_; }
    // The text so far, complete or not.
    const KySimpleString& get() const { return text_; }
    // Hands over the whole text, or an empty one when memory ran out on the way;
    // the joiner starts again empty.
    KySimpleString take() {
        KySimpleString whole;
        if (isComplete())
            whole = static_cast<KySimpleString&&>(text_);
        text_ = KySimpleString();
        expected_ = 0;
        return whole;
    }

private:
    KySimpleString text_;
    uint64_t expected_ = 0;
};

} // namespace LW_HTTP

#endif
