#ifndef KYHTTP_PLATFORM_WINDOWS_KYINETADDR_H
#define KYHTTP_PLATFORM_WINDOWS_KYINETADDR_H

#include <cstdint>

namespace LW_HTTP {
namespace platform {

// The IPv4 address (network byte order) that Winsock's inet_addr gives for
// text, without the call that MSVC marks deprecated (inet_pton takes only
// four decimal parts). The forms a.b.c.d, a.b.c (c fills 16 bits), a.b (b
// fills 24 bits) and a (32 bits); each part decimal, octal after a leading
// 0, or hexadecimal after 0x; a blank (space, tab, CR, LF, VT, FF) ends the
// text early. A single space gives 0, as inet_addr documents; anything else
// gives the all-ones value, as do null and "".
uint32_t readInetAddr(const char* text);

} // namespace platform
} // namespace LW_HTTP

#endif
