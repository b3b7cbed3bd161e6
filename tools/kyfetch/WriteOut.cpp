/*
 * Checks and expands a --write-out format. Both public functions go through walk, which alone
 * knows the syntax, so a format is split the same way when checked and when expanded. The check
 * looks names up in kVariables, while the expansion gets their text from valueOf, so a new
 * variable has to be added to both.
 */
#include "WriteOut.h"

#include <cstdio>

namespace kyfetch {

namespace {

const char* const kVariables[] = {"http_code",     "size_download", "time_total",
                                  "url_effective", "num_redirects", "redirect_url"};

bool isKnown(const std::string& name) {
    for (const char* known : kVariables) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

std::string valueOf(const std::string& name, const TransferFacts& facts) {
    char text[64];
    if (name == "http_code") {
        // Pads to three digits, so a status of 0 is shown as "000".
        std::snprintf(text, sizeof text, "%03d", facts.httpCode);
    } else if (name == "size_download") {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(facts.sizeDownload));
    } else if (name == "time_total") {
        std::snprintf(text, sizeof text, "%.6f", facts.timeTotal);
    } else if (name == "num_redirects") {
        std::snprintf(text, sizeof text, "%d", facts.numRedirects);
    } else if (name == "url_effective") {
        return facts.urlEffective;
    } else if (name == "redirect_url") {
        return facts.redirectUrl;
    } else {
        return std::string();
    }
    return text;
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
