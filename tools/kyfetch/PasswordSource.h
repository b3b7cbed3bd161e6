#ifndef KYFETCH_PASSWORDSOURCE_H
#define KYFETCH_PASSWORDSOURCE_H

#include <string>

#include "Options.h"

namespace kyfetch {

// Which credentials, for the texts.
struct PasswordSide {
    const char* option;      // "-u"
    const char* variable;    // "KYFETCH_PASSWORD"
    const char* description; // "host", as in the prompt "Enter host password for user 'bob':"
};

inline constexpr PasswordSide kServerSide = {"-u", "KYFETCH_PASSWORD", "host"};
inline constexpr PasswordSide kProxySide = {"-U", "KYFETCH_PROXY_PASSWORD", "proxy"};

// Gives credentials that were named without a password one: from the
// side's environment variable when it is set (even to nothing), else typed
// on the terminal without echo. false with message when neither can be had,
// so that a missing password is never sent as an empty one.
bool completePassword(Credentials& credentials, const PasswordSide& side, std::string& message);

} // namespace kyfetch

#endif
