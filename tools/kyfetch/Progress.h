#ifndef KYFETCH_PROGRESS_H
#define KYFETCH_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kyfetch {

// curl's progress meter on standard error, for a body of any size, redrawn
// about once a second and once more at the end; or with bar, curl's -# bar
// of "#"s and the percentage.
class Progress {
public:
    // enabled: false keeps it silent.
    Progress(bool enabled, bool bar);
    void begin(int64_t declaredLength);
    void advance(int64_t bytesSoFar);
    // Draws the last state and ends the line, when anything was shown.
    void finish();

private:
    void draw();
    void drawMeter(double seconds);
    void drawBar();

    bool enabled;
    bool bar;
    bool drawn = false;
    int64_t declared = -1;
    int64_t lastBytes = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDraw;
};

// Whether standard error (standard output) is a terminal.
bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

} // namespace kyfetch

#endif
