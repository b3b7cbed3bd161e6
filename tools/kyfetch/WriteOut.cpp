#include "WriteOut.h"

#include <cstdio>

namespace kyfetch {

namespace {

enum class Kind { text, number, seconds };

struct Variable {
    const char* name;
    Kind kind;
};

const Variable kVariables[] = {
    {"http_code", Kind::number},
    {"size_download", Kind::number},
    {"time_total", Kind::seconds},
    {"url_effective", Kind::text},
    {"num_redirects", Kind::number},
    {"redirect_url", Kind::text},
    {"content_type", Kind::text},
    {"remote_ip", Kind::text},
    {"remote_port", Kind::number},
    {"time_connect", Kind::seconds},
    {"time_starttransfer", Kind::seconds},
    {"speed_download", Kind::number},
    {"http_version", Kind::text},
    {"exitcode", Kind::number},
    {"errormsg", Kind::text},
    {"ssl_verify_result", Kind::number},
};

bool isKnown(const std::string& name) {
    if (name == "json") {
        return true;
    }
    for (const Variable& known : kVariables) {
        if (name == known.name) {
            return true;
        }
    }
    return false;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string number(long long value) {
    return std::to_string(value);
}

std::string valueOf(const std::string& name, const TransferFacts& facts);

// A JSON string: quotes, backslashes and control bytes escaped.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json(const TransferFacts& facts) {
    std::string out = "{";
    for (const Variable& variable : kVariables) {
        const std::string value = valueOf(variable.name, facts);
        out += out.size() > 1 ? "," : "";
        out += jsonString(variable.name) + ":";
        out += variable.kind == Kind::text ? jsonString(value) : value;
    }
    return out + "}";
}

std::string valueOf(const std::string& name, const TransferFacts& facts) {
    if (name == "http_code") {
        return formatted("%03.0f", facts.httpCode);
    } else if (name == "size_download") {
        return number(facts.sizeDownload);
    } else if (name == "time_total") {
        return formatted("%.6f", facts.timeTotal);
    } else if (name == "num_redirects") {
        return number(facts.numRedirects);
    } else if (name == "url_effective") {
        return facts.urlEffective;
    } else if (name == "redirect_url") {
        return facts.redirectUrl;
    } else if (name == "content_type") {
        return facts.contentType;
    } else if (name == "remote_ip") {
        return facts.remoteIp;
    } else if (name == "remote_port") {
        return number(facts.remotePort);
    } else if (name == "time_connect") {
        return formatted("%.6f", facts.timeConnect);
    } else if (name == "time_starttransfer") {
        return formatted("%.6f", facts.timeStartTransfer);
    } else if (name == "speed_download") {
        const double speed = facts.timeTotal > 0 ? facts.sizeDownload / facts.timeTotal : 0;
        return formatted("%.0f", speed);
    } else if (name == "http_version") {
        return facts.httpVersion.empty() ? "0" : facts.httpVersion;
    } else if (name == "exitcode") {
        return number(facts.exitCode);
    } else if (name == "errormsg") {
        return facts.errorMessage;
    } else if (name == "ssl_verify_result") {
        return number(facts.sslVerifyResult);
    } else if (name == "json") {
        return json(facts);
    }
    return std::string();
}

// The byte a backslash escape stands for; 0 when the pair stays as written.
char escaped(char c) {
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case '\\':
        return '\\';
    default:
        return 0;
    }
}

// Walks format, handing each variable name to onVariable and each other
// byte to onByte.
template <typename OnVariable, typename OnByte>
void walk(const std::string& format, OnVariable onVariable, OnByte onByte) {
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // At the last byte next is '\0', which matches no pair, so a lone '%' or '\' at the end is
        // copied as it stands.
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        // Tested before "%{", so "%%{x}" gives the text "%{x}" and no variable.
        if (c == '%' && next == '%') {
            onByte('%');
            ++i;
        } else if (c == '%' && next == '{' && format.find('}', i) != std::string::npos) {
            const size_t close = format.find('}', i);
            // For "%{http_code}" at i = 0, close is 11 and the name is the 9 bytes from index 2; i
            // then moves to the brace and the loop steps past it.
            onVariable(format.substr(i + 2, close - i - 2));
            i = close;
        } else if (c == '\\' && escaped(next) != 0) {
            onByte(escaped(next));
            ++i;
        } else {
            onByte(c);
        }
    }
}

} // namespace

bool checkWriteOut(const std::string& format, std::string& message) {
    std::string unknown;
    walk(
        format,
        [&unknown](const std::string& name) {
            // Only the first unknown name is kept. An empty name is stored as "(empty)", since an
            // empty string here means that nothing was wrong.
            if (unknown.empty() && !isKnown(name)) {
                unknown = name.empty() ? "(empty)" : name;
            }
        },
        [](char) {});
    if (!unknown.empty()) {
        message = "unknown --write-out variable '" + unknown + "'";
        return false;
    }
    return true;
}

std::string expandWriteOut(const std::string& format, const TransferFacts& facts) {
    std::string out;
    walk(
        format, [&](const std::string& name) { out += valueOf(name, facts); },
        [&out](char c) { out.push_back(c); });
    return out;
}

} // namespace kyfetch
