#include "PasswordSource.h"

#include <cstdlib>

#include "TerminalPassword.h"

namespace kyfetch {

bool completePassword(Credentials& credentials, const PasswordSide& side, std::string& message) {
    if (!credentials.given || credentials.passwordGiven) {
        return true;
    }
    if (const char* fromEnvironment = std::getenv(side.variable)) {
        credentials.password = fromEnvironment;
        credentials.passwordGiven = true;
        return true;
    }
    const std::string prompt =
        std::string("Enter ") + side.description + " password for user '" + credentials.user + "':";
    std::string why;
    switch (readPasswordFromTerminal(prompt, credentials.password, why)) {
    case PromptOutcome::read:
        credentials.passwordGiven = true;
        return true;
    case PromptOutcome::noTerminal:
        message = std::string("no password for ") + side.option + " " + credentials.user +
                  ": give USER:PASSWORD, set " + side.variable + ", or run kyfetch on a terminal";
        return false;
    case PromptOutcome::failed:
        break;
    }
    message = std::string("no password for ") + side.option + " " + credentials.user + ": " + why;
    return false;
}

} // namespace kyfetch
