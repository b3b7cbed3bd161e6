#include "Progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kyfetch {

namespace {

// Bodies up to this size finish too fast for a bar to help.
constexpr int64_t kShowAboveBytes = 1024 * 1024;
// Redrawing more often only costs terminal output.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarWidth = 40;

double mebibytes(int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

Progress::Progress(bool enabled) : enabled(enabled) {}

void Progress::begin(int64_t declaredLength) {
    declared = declaredLength;
    if (declared >= 0 && declared <= kShowAboveBytes) {
        enabled = false;
    }
}

void Progress::advance(int64_t bytesSoFar) {
    lastBytes = bytesSoFar;
    if (!enabled || (declared < 0 && bytesSoFar <= kShowAboveBytes)) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn && now - lastDraw < kRedrawInterval) {
        return;
    }
    lastDraw = now;
    draw(bytesSoFar);
}

void Progress::draw(int64_t bytesSoFar) {
    drawn = true;
    lastBytes = bytesSoFar;
    if (declared <= 0) {
        std::fprintf(stderr, "\r%10.1f MiB", mebibytes(bytesSoFar));
        std::fflush(stderr);
        return;
    }
    const int64_t shown = bytesSoFar < declared ? bytesSoFar : declared;
    const int filled = static_cast<int>(shown * kBarWidth / declared);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : ' ';
    }
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%% %.1f / %.1f MiB", bar,
                 static_cast<int>(shown * 100 / declared), mebibytes(shown), mebibytes(declared));
    std::fflush(stderr);
}

void Progress::finish() {
    if (drawn) {
        draw(lastBytes);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn = false;
    }
}

} // namespace kyfetch
