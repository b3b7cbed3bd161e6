#ifndef KYHTTP_AUTH_KYCREDENTIALTEXT_H
#define KYHTTP_AUTH_KYCREDENTIALTEXT_H

#include <cstdint>
#include <cstring>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// Joins the pieces of a credentials text of any length and remembers whether
// every piece arrived: an append that runs out of memory leaves the text as it
// was, so a lost piece shows only as a length short of the sum.
class KyCredentialText {
public:
    // Adds the bytes of s up to its first 0 byte; null adds nothing.
    KyCredentialText& add(const char* s) { return add(s, s ? std::strlen(s) : 0); }
    // Adds n bytes of s, which must hold them.
    KyCredentialText& add(const char* s, uint64_t n) {
        text_.appendBytes(n, s);
        expected_ += n;
        return *this;
    }
    KyCredentialText& add(const KySimpleString& s) { return add(s.cStr(), s.length()); }
    // True while no append has failed.
    bool isComplete() const { return text_.length() == expected_; }
    const KySimpleString& get() const { return text_; }
    // Moves a complete, non-empty text that fits the int32 range into out and
    // returns its length; otherwise returns 0 and leaves out unchanged.
    int32_t moveInto(KySimpleString& out);

private:
    KySimpleString text_;
    uint64_t expected_ = 0;
};

// Moves a non-empty text that fits the int32 range into out and returns its
// length; otherwise returns 0 and leaves out unchanged.
inline int32_t takeCredentials(KySimpleString& text, KySimpleString& out) {
    const uint64_t length = text.length();
    if (length == 0 || length > uint64_t(INT32_MAX))
        return 0;
    out = static_cast<KySimpleString&&>(text);
    return int32_t(length);
}

inline int32_t KyCredentialText::moveInto(KySimpleString& out) {
    return isComplete() ? takeCredentials(text_, out) : 0;
}

} // namespace LW_HTTP

#endif
