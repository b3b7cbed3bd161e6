#ifndef KYHTTP_HTTP_KYBYTERANGE_H
#define KYHTTP_HTTP_KYBYTERANGE_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// "Range: bytes=first-last" with CR LF ("first-" when last is negative).
KySimpleString rangeLine(int64_t first, int64_t last);

// True when a Content-Range value ("bytes 100-199/200", "bytes 100-199/*")
// names a range that starts at first; false for any other range, an
// unsatisfied one ("bytes */200") or a value that is no byte range.
bool contentRangeStartsAt(const KySimpleString& value, int64_t first);

} // namespace LW_HTTP

#endif
