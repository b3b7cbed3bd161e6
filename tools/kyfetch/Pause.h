#ifndef KYFETCH_PAUSE_H
#define KYFETCH_PAUSE_H

#include <cstdint>

namespace kyfetch {

// Sleeps for about that many milliseconds (nothing for 0 or less).
void pauseMilliseconds(int64_t milliseconds);

} // namespace kyfetch

#endif
