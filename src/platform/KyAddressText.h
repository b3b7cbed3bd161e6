#ifndef KYHTTP_PLATFORM_KYADDRESSTEXT_H
#define KYHTTP_PLATFORM_KYADDRESSTEXT_H

#include <cstdint>

#include "platform/KyPlatform.h"

namespace LW_HTTP {
namespace platform {

// The address of text: strict dotted-decimal IPv4, or IPv6 (inet_pton
// rules) with an optional "%zone" whose number becomes scope (a named zone
// is left to the resolver: scope 0). False, address unchanged, otherwise.
bool parseAddressText(const char* text, NetAddress* address);
// Writes address as inet_ntop does (an IPv6 scope as "%number") into text
// (kAddressTextSize bytes).
void formatAddressText(const NetAddress& address, char* text);
// True when both name the same address (family, bytes and scope).
bool sameAddress(const NetAddress& one, const NetAddress& other);

} // namespace platform
} // namespace LW_HTTP

#endif
