#include "Options.h"

#include <cstdlib>
#include <cstring>

namespace kyfetch {

namespace {

// curl's default port for a proxy given without one.
constexpr int32_t kDefaultProxyPort = 1080;
constexpr int64_t kMaxTimeoutSeconds = 2147483647;

const char* const kUsage =
    "Usage: kyfetch [options] URL\n"
    "Fetches one http:// URL with GET and writes its body.\n"
    "\n"
    "  -o, --output FILE          write to FILE (default: standard output); the body goes\n"
    "                             to a temporary file beside FILE, renamed on success\n"
    "  -x, --proxy [http://|socks://]HOST[:PORT]\n"
    "                             use an HTTP proxy, or a SOCKS proxy (4, then 5)\n"
    "  -U, --proxy-user USER[:PASSWORD]\n"
    "                             proxy credentials (password from KYFETCH_PROXY_PASSWORD)\n"
    "  -u, --user USER[:PASSWORD] server credentials, DOMAIN\\user for NTLM\n"
    "                             (password from KYFETCH_PASSWORD)\n"
    "      --timeout SECONDS      limit of each send or receive (0: none; default 30)\n"
    "      --max-time SECONDS     limit of the whole fetch (0: none, the default)\n"
    "      --max-size BYTES       refuse a body longer than BYTES\n"
    "  -A, --user-agent TEXT      the User-Agent text\n"
    "      --no-escape            send the URL as written, without percent-escaping\n"
    "      --dump-config          write the configuration to standard error\n"
    "  -v, --verbose              write the result, body size, time and the schemes that\n"
    "                             answered (Basic, Digest, NTLM) to standard error\n"
    "      --help                 this text\n"
    "      --version              the version\n"
    "\n"
    "Exit status: 0 success, 1 the fetch failed, 2 bad usage.\n";

struct OptionInfo {
    char shortName; // 0 when there is none
    const char* longName;
    bool takesValue;
};

const OptionInfo kOptionTable[] = {
    {'o', "output", true},     {'x', "proxy", true},    {'U', "proxy-user", true},
    {'u', "user", true},       {0, "timeout", true},    {0, "max-size", true},
    {'A', "user-agent", true}, {0, "no-escape", false}, {0, "dump-config", false},
    {'v', "verbose", false},   {0, "help", false},      {0, "version", false},
    {0, "max-time", true},
};

const OptionInfo* findLong(const std::string& name) {
    for (const OptionInfo& option : kOptionTable) {
        if (name == option.longName) {
            return &option;
        }
    }
    return nullptr;
}

const OptionInfo* findShort(char name) {
    for (const OptionInfo& option : kOptionTable) {
        if (option.shortName != 0 && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

// A decimal number of digits only, within [0, max].
bool parseCount(const std::string& text, int64_t max, int64_t& value) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
        if (result > max) {
            return false;
        }
    }
    value = result;
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool parseProxy(const std::string& text, Options& options, std::string& message) {
    std::string rest = text;
    int32_t type = 0;
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = lowerCase(rest.substr(0, schemeEnd));
        if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") {
            type = 1;
        } else if (scheme != "http") {
            message = "unsupported proxy scheme '" + scheme + "'";
            return false;
        }
        rest = rest.substr(schemeEnd + 3);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    int64_t port = kDefaultProxyPort;
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        if (!parseCount(rest.substr(colon + 1), 65535, port) || port == 0) {
            message = "bad proxy port in '" + text + "'";
            return false;
        }
        rest = rest.substr(0, colon);
    }
    if (rest.empty() || rest.find_first_of(":/@[]") != std::string::npos) {
        message = "bad proxy host in '" + text + "'";
        return false;
    }
    options.useProxy = true;
    options.proxyType = type;
    options.proxyHost = rest;
    options.proxyPort = static_cast<int32_t>(port);
    return true;
}

// USER[:PASSWORD]; the password bytes in argv are overwritten once copied.
void parseCredentials(char* value, const char* passwordVariable, Credentials& credentials) {
    credentials.given = true;
    char* colon = std::strchr(value, ':');
    if (colon == nullptr) {
        credentials.user = value;
        const char* fromEnvironment = std::getenv(passwordVariable);
        credentials.password = fromEnvironment != nullptr ? fromEnvironment : "";
        return;
    }
    credentials.user.assign(value, static_cast<size_t>(colon - value));
    credentials.password = colon + 1;
    for (char* p = colon + 1; *p != '\0'; ++p) {
        *p = '*';
    }
}

bool applyOption(const OptionInfo& option, char* value, Options& options, ParseResult& result) {
    const std::string name = option.longName;
    int64_t number = 0;
    if (name == "output") {
        options.outputPath = value;
    } else if (name == "proxy") {
        return parseProxy(value, options, result.message);
    } else if (name == "proxy-user") {
        parseCredentials(value, "KYFETCH_PROXY_PASSWORD", options.proxyCredentials);
    } else if (name == "user") {
        parseCredentials(value, "KYFETCH_PASSWORD", options.serverCredentials);
    } else if (name == "timeout") {
        if (!parseCount(value, kMaxTimeoutSeconds, number)) {
            result.message = std::string("bad --timeout '") + value + "'";
            return false;
        }
        options.timeoutSeconds = static_cast<int32_t>(number);
    } else if (name == "max-time") {
        if (!parseCount(value, kMaxTimeoutSeconds, number)) {
            result.message = std::string("bad --max-time '") + value + "'";
            return false;
        }
        options.maxTimeSeconds = static_cast<int32_t>(number);
    } else if (name == "max-size") {
        if (!parseCount(value, INT64_MAX, number)) {
            result.message = std::string("bad --max-size '") + value + "'";
            return false;
        }
        options.maxSize = number;
    } else if (name == "user-agent") {
        options.userAgentGiven = true;
        options.userAgent = value;
    } else if (name == "no-escape") {
        options.noEscape = true;
    } else if (name == "dump-config") {
        options.dumpConfig = true;
    } else if (name == "verbose") {
        options.verbose = true;
    } else if (name == "help") {
        result.outcome = ParseOutcome::help;
    } else if (name == "version") {
        result.outcome = ParseOutcome::version;
    }
    return true;
}

ParseResult usageError(const std::string& message) {
    ParseResult result;
    result.outcome = ParseOutcome::usageError;
    result.message = message;
    return result;
}

} // namespace

ParseResult parseOptions(int argc, char** argv, Options& options) {
    ParseResult result;
    bool optionsEnded = false;
    int urls = 0;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        const OptionInfo* option = nullptr;
        char* value = nullptr;
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg[0] == '-' && arg[1] == '-') {
            char* equals = std::strchr(arg + 2, '=');
            const std::string name =
                equals != nullptr ? std::string(arg + 2, static_cast<size_t>(equals - arg - 2))
                                  : std::string(arg + 2);
            option = findLong(name);
            if (option == nullptr) {
                return usageError("unknown option --" + name);
            }
            if (equals != nullptr) {
                if (!option->takesValue) {
                    return usageError("option --" + name + " takes no value");
                }
                value = equals + 1;
            }
        } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            option = findShort(arg[1]);
            if (option == nullptr) {
                return usageError(std::string("unknown option -") + arg[1]);
            }
            if (arg[2] != '\0') {
                if (!option->takesValue) {
                    return usageError(std::string("option -") + arg[1] + " takes no value");
                }
                value = arg + 2;
            }
        } else {
            options.url = arg;
            ++urls;
            continue;
        }
        if (option->takesValue && value == nullptr) {
            if (i + 1 >= argc) {
                return usageError(std::string("option --") + option->longName + " needs a value");
            }
            value = argv[++i];
        }
        if (!applyOption(*option, value, options, result)) {
            return usageError(result.message);
        }
        if (result.outcome != ParseOutcome::run) {
            return result;
        }
    }
    if (urls != 1) {
        return usageError(urls == 0 ? "no URL given" : "more than one URL given");
    }
    return result;
}

const char* usageText() {
    return kUsage;
}

} // namespace kyfetch
