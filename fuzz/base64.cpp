// Base64 decoding of any text into an output of exactly the documented size,
// and the round trip of the input bytes through encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KyFuzzInput.h"
#include "crypto/KyBase64.h"

using namespace LW_HTTP;
using kyfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX / 4) {
        return 0;
    }
    const int32_t length = static_cast<int32_t>(size);
    const char* text = reinterpret_cast<const char*>(data);

    // Exactly 3 * length / 4 bytes: one byte more written is an overflow.
    const size_t room = static_cast<size_t>(length) * 3 / 4;
    std::unique_ptr<uint8_t[]> decoded(new uint8_t[room == 0 ? 1 : room]);
    const int32_t n = base64Decode(text, decoded.get(), length);
    size_t digits = 0;
    for (size_t i = 0; i < size; ++i) {
        digits += base64DigitValue(data[i]) >= 0 ? 1 : 0;
    }
    check(n >= 0 && static_cast<size_t>(n) == digits * 6 / 8, "not floor(6k / 8) bytes");

    const int64_t encodedLength = base64EncodedLength(length);
    std::unique_ptr<char[]> encoded(new char[static_cast<size_t>(encodedLength) + 1]);
    base64Encode(data, encoded.get(), length);
    std::unique_ptr<uint8_t[]> back(new uint8_t[size + 1]);
    const int32_t m = base64Decode(encoded.get(), back.get(), static_cast<int32_t>(encodedLength));
    check(m == length && std::memcmp(back.get(), data, size) == 0,
          "encode then decode is not the identity");
    const KySimpleString text2 = base64EncodeBytes(data, size);
    check(text2.length() == static_cast<uint64_t>(encodedLength) &&
              std::memcmp(text2.cStr(), encoded.get(), static_cast<size_t>(encodedLength)) == 0,
          "the two encoders differ");
    return 0;
}
