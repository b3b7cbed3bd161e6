#include "Progress.h"

#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kyfetch {

namespace {

// The meter tells seconds; redrawing more often only costs terminal output.
constexpr std::chrono::milliseconds kRedrawInterval{1000};
constexpr int kBarWidth = 66;

// curl's short sizes: 999, 1234, 12.3k, 123M.
std::string shortSize(int64_t bytes) {
    const char* const units = "kMGTP";
    char text[64];
    if (bytes < 100000) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes));
        return text;
    }
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, value < 100.0 ? "%.1f%c" : "%.0f%c", value, units[unit]);
    return text;
}

std::string clock(double seconds) {
    const long long whole = static_cast<long long>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

} // namespace

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool standardOutputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

Progress::Progress(bool enabled, bool bar) : enabled(enabled), bar(bar) {
    started = std::chrono::steady_clock::now();
}

void Progress::begin(int64_t declaredLength) {
    declared = declaredLength;
    if (enabled && !drawn) {
        if (!bar) {
            std::fputs("  % Total    % Received   Average Speed   Time    Time     Time  Current\n"
                       "                          Dload           Total   Spent    Left  Speed\n",
                       stderr);
        }
        draw();
    }
}

void Progress::advance(int64_t bytesSoFar) {
    lastBytes = bytesSoFar;
    if (!enabled) {
        return;
    }
    if (std::chrono::steady_clock::now() - lastDraw >= kRedrawInterval) {
        draw();
    }
}

void Progress::draw() {
    drawn = true;
    lastDraw = std::chrono::steady_clock::now();
    const std::chrono::duration<double> spent = lastDraw - started;
    if (bar) {
        drawBar();
    } else {
        drawMeter(spent.count());
    }
    std::fflush(stderr);
}

void Progress::drawMeter(double seconds) {
    const int64_t total = declared > 0 ? declared : 0;
    const int percent =
        total > 0 ? static_cast<int>((lastBytes < total ? lastBytes : total) * 100 / total) : 0;
    const double speed = seconds > 0 ? static_cast<double>(lastBytes) / seconds : 0;
    const bool knowsLeft = total > 0 && speed > 0;
    const double left = knowsLeft ? static_cast<double>(total - lastBytes) / speed : 0;
    std::fprintf(stderr, "\r%3d %6s %3d %6s   %6s   %8s %8s %8s %6s", percent,
                 shortSize(total).c_str(), percent, shortSize(lastBytes).c_str(),
                 shortSize(static_cast<int64_t>(speed)).c_str(),
                 knowsLeft ? clock(seconds + left).c_str() : "--:--:--", clock(seconds).c_str(),
                 knowsLeft ? clock(left).c_str() : "--:--:--",
                 shortSize(static_cast<int64_t>(speed)).c_str());
}

void Progress::drawBar() {
    if (declared <= 0) {
        std::fprintf(stderr, "\r%s", std::string(static_cast<size_t>(lastBytes > 0), '#').c_str());
        return;
    }
    const int64_t shown = lastBytes < declared ? lastBytes : declared;
    const int filled = static_cast<int>(shown * kBarWidth / declared);
    const std::string marks(static_cast<size_t>(filled), '#');
    std::fprintf(stderr, "\r%-*s %5.1f%%", kBarWidth, marks.c_str(),
                 static_cast<double>(shown) * 100.0 / static_cast<double>(declared));
}

void Progress::finish() {
    if (drawn) {
        draw();
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn = false;
    }
}

} // namespace kyfetch
