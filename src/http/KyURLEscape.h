#ifndef KYHTTP_HTTP_KYURLESCAPE_H
#define KYHTTP_HTTP_KYURLESCAPE_H

#include <cstdint>

namespace LW_HTTP {

// Percent-escaping of URL texts. The character classes cover the bytes 32 to
// 127; each class holds the one before it. Bytes below 32, 127 and bytes from
// 128 up belong to no class.
enum KyURLCharClass : int32_t {
    kURLClassPlain = 1, // letters, digits and * - . @ _
    kURLClassPlus = 2,  // plain and +
    kURLClassSlash = 4, // plus-class and /
    kURLClassColon = 8, // slash-class and : (the class the URL parser keeps)
};

// The class bits of byte; 0 for a byte in no class.
int32_t urlCharClasses(uint8_t byte);

// Copies source to output, writing every byte whose classes share no bit with
// classMask as "%" and two upper-case hex digits, then a zero byte. 1 on
// success; 0, with nothing written, for a null source or output or when the
// result and its zero byte need more than capacity bytes.
int32_t escapeURL(const char* source, char* output, int32_t capacity, int32_t classMask);

// Copies source to output, writing the reserved bytes (blank " # % & ' / : ;
// < = > ? @ [ \ ] ^ ` { | } ~, control bytes, 127 and bytes from 128 up) as
// "%" and two lower-case hex digits. The output is zero-filled first. 0 when
// the whole source fitted with at least one byte to spare (the output is then
// zero-terminated); -1 as soon as size bytes are written (the output is full,
// perhaps with an escape cut short, and not terminated). A size below 1 or a
// null output writes nothing and gives -1; a null source reads as "".
int32_t escapeReserved(const char* source, char* output, int32_t size);

// Copies source to output, turning every "%" followed by two hex digits
// (either case) into the byte of that value; any other "%" stays as it is.
// Results and the size rule as escapeReserved.
int32_t unescapeURL(const char* source, char* output, int32_t size);

// The lower-case hex digit of the low nibble of byte (which 0) or of its high
// nibble (which 1); 0 for any other which.
char hexDigit(uint8_t byte, int32_t which);

} // namespace LW_HTTP

#endif
