/*
 * Reads one line from the terminal with echo switched off, through the console calls on Windows
 * and through /dev/tty and termios elsewhere. Both paths save the terminal's mode in
 * namespace-level variables before echo goes off, so that a control or signal handler can put it
 * back when the program is ended during typing. The reading loop is shared: readLine collects
 * bytes through a callable of the platform and reports how the line ended, and outcomeOf turns
 * that into the caller's outcome and message. Because the saved mode is shared state, one prompt
 * must finish before another starts.
 */
#include "TerminalPassword.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kyfetch {

namespace {

// Longer than any password worth typing; a longer line is refused, not cut.
constexpr size_t kMaxPasswordBytes = 1024;

enum class LineEnd { newline, endOfInput, tooLong, failed };

// Adds bytes up to a line end to line; tells how the line ended.
template <typename ReadByte> LineEnd readLine(ReadByte readByte, std::string& line) {
    // readByte gives a negative number for an error, 0 for end of input and a positive number when
    // c holds a byte. Bytes gathered before an error or end of input stay in line;
    // readPasswordFromTerminal clears them.
    for (;;) {
        char c = 0;
        const int got = readByte(c);
        if (got < 0) {
            return LineEnd::failed;
        }
        if (got == 0) {
            return LineEnd::endOfInput;
        }
        if (c == '\n') {
            // A line ended by "\r\n" loses both bytes, so "abc\r\n" gives "abc"; a '\r' elsewhere
            // in the line is kept.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return LineEnd::newline;
        }
        if (line.size() >= kMaxPasswordBytes) {
            return LineEnd::tooLong;
        }
        line.push_back(c);
    }
}

PromptOutcome outcomeOf(LineEnd end, std::string& message) {
    switch (end) {
    case LineEnd::newline:
        return PromptOutcome::read;
    case LineEnd::endOfInput:
        message = "no password was typed (end of input)";
        break;
    case LineEnd::tooLong:
        message =
            "the password typed is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
        break;
    case LineEnd::failed:
        message = std::string("the terminal could not be read: ") + std::strerror(errno);
        break;
    }
    return PromptOutcome::failed;
}

#ifdef _WIN32

// The console's input mode before echo went off, for the control handler.
HANDLE echoConsole = INVALID_HANDLE_VALUE;
DWORD echoMode = 0;

// Reads only the two variables above, so both must be set before this handler is registered.
BOOL WINAPI restoreConsoleOnControl(DWORD) {
    SetConsoleMode(echoConsole, echoMode);
    return FALSE; // the default handler ends the program as before
}

PromptOutcome readFromConsole(const std::string& prompt, std::string& password,
                              std::string& message) {
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return PromptOutcome::noTerminal;
    }
    DWORD mode = 0;
    HANDLE output =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // Both ends must be usable: without the input's mode echo could not be restored, and without
    // the output the prompt could not be shown.
    if (!GetConsoleMode(input, &mode) || output == INVALID_HANDLE_VALUE) {
        CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) {
            CloseHandle(output);
        }
        return PromptOutcome::noTerminal;
    }
    echoConsole = input;
    echoMode = mode;
    SetConsoleCtrlHandler(restoreConsoleOnControl, TRUE);
    // Line input makes the console hand over finished lines, and processed input turns Ctrl+C into
    // a control event, which reaches the handler, instead of a byte of the password.
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                              ENABLE_PROCESSED_INPUT);
    DWORD written = 0;
    WriteFile(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    const LineEnd end = readLine(
        [input](char& c) {
            DWORD got = 0;
            if (!ReadFile(input, &c, 1, &got, nullptr)) {
                return -1;
            }
            return static_cast<int>(got);
        },
        password);
    // The mode goes back before the handler is removed, so there is no moment with echo off and no
    // handler.
    SetConsoleMode(input, mode);
    SetConsoleCtrlHandler(restoreConsoleOnControl, FALSE);
    WriteFile(output, "\r\n", 2, &written, nullptr);
    CloseHandle(output);
    CloseHandle(input);
    return outcomeOf(end, message);
}

#else

// The terminal and its mode before echo went off, for the signal handler.
int echoTerminal = -1;
termios echoMode;

const int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signal is blocked while its own handler runs, so the raised one is delivered on return. By
// then the default action is set, and the program ends by that signal with echo restored.
extern "C" void restoreTerminalAndRaise(int signalNumber) {
    tcsetattr(echoTerminal, TCSAFLUSH, &echoMode);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Keeps echo off for the length of a scope. The caller must have filled echoMode with tcgetattr
// first, since both the quiet mode and the restored one come from it.
class EchoOff {
public:
    explicit EchoOff(int terminal) {
        echoTerminal = terminal;
        struct sigaction restore;
        std::memset(&restore, 0, sizeof restore);
        restore.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < kSignalCount; ++i) {
            // The handlers go in before echo is turned off, and the former ones are kept in
            // previous under the same index for the destructor.
            sigaction(kRestoredSignals[i], &restore, &previous[i]);
        }
        termios quiet = echoMode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        // TCSAFLUSH also drops input not yet read, so the rest of a line refused as too long does
        // not reach whatever reads the terminal next.
        tcsetattr(echoTerminal, TCSAFLUSH, &echoMode);
        for (size_t i = 0; i < kSignalCount; ++i) {
            sigaction(kRestoredSignals[i], &previous[i], nullptr);
        }
        echoTerminal = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr size_t kSignalCount = sizeof kRestoredSignals / sizeof kRestoredSignals[0];
    struct sigaction previous[kSignalCount];
};

// Continues after a partial write: if 4 of 10 bytes go out, the next call starts at offset 4 with
// 6 left. Errors other than an interruption end it without a report.
void writeAll(int terminal, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(terminal, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

PromptOutcome readFromTerminal(const std::string& prompt, std::string& password,
                               std::string& message) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return PromptOutcome::noTerminal;
    }
    // Fills the echoMode that EchoOff and the signal handler rely on, so it must come before
    // EchoOff is constructed.
    if (tcgetattr(terminal, &echoMode) != 0) {
        close(terminal);
        return PromptOutcome::noTerminal;
    }
    // Declared outside the block because the block's end is what restores echo, before the line
    // end is written.
    LineEnd end = LineEnd::failed;
    {
        EchoOff quiet(terminal);
        writeAll(terminal, prompt);
        end = readLine(
            [terminal](char& c) {
                ssize_t got = 0;
                do {
                    got = read(terminal, &c, 1);
                } while (got < 0 && errno == EINTR);
                return static_cast<int>(got);
            },
            password);
    }
    // The typed line end was not echoed.
    writeAll(terminal, "\n");
    close(terminal);
    return outcomeOf(end, message);
}

#endif

} // namespace

PromptOutcome readPasswordFromTerminal(const std::string& prompt, std::string& password,
                                       std::string& message) {
    // readLine appends, so leftovers from the caller would otherwise become part of the password.
    password.clear();
#ifdef _WIN32
    const PromptOutcome outcome = readFromConsole(prompt, password, message);
#else
    const PromptOutcome outcome = readFromTerminal(prompt, password, message);
#endif
    if (outcome != PromptOutcome::read) {
        password.clear();
    }
    return outcome;
}

} // namespace kyfetch
