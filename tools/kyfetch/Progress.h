#ifndef KYFETCH_PROGRESS_H
#define KYFETCH_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kyfetch {

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and the body is longer than 1 MiB (by its declared length,
// or once that much has arrived when no length was declared).
class Progress {
public:
    // enabled: false keeps it silent whatever the terminal.
    explicit Progress(bool enabled);

    void begin(int64_t declaredLength);
    void advance(int64_t bytesSoFar);
    // Ends the line, when one was drawn.
    void finish();

private:
    void draw(int64_t bytesSoFar);

    bool enabled;
    bool drawn = false;
    int64_t declared = -1;
    int64_t lastBytes = 0;
    std::chrono::steady_clock::time_point lastDraw;
};

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

} // namespace kyfetch

#endif
