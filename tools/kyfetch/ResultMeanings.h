#ifndef KYFETCH_RESULTMEANINGS_H
#define KYFETCH_RESULTMEANINGS_H

#include <cstdint>
#include <string>

namespace kyfetch {

// What a result code of fetch means, in words: the library's own codes by
// their table, any other value as "HTTP status N".
std::string resultMeaning(int32_t code);

} // namespace kyfetch

#endif
