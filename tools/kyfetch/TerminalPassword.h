#ifndef KYFETCH_TERMINALPASSWORD_H
#define KYFETCH_TERMINALPASSWORD_H

#include <string>

namespace kyfetch {

enum class PromptOutcome {
    read,       // password holds the line typed
    noTerminal, // there is no terminal to ask on (no controlling terminal, no console)
    failed,     // the terminal gave no line (end of input, read error); message says why
};

// Writes prompt to the terminal (not to standard error), reads one line
// with echo off and gives it without its line end. The terminal's mode is
// restored on every path, also when a signal ends the program meanwhile.
PromptOutcome readPasswordFromTerminal(const std::string& prompt, std::string& password,
                                       std::string& message);

} // namespace kyfetch

#endif
