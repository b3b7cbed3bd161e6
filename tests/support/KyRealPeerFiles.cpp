/*
 * Prepares the folders, user files and configuration texts that a real daemon reads. Names,
 * passwords and realms are checked first and then written without escaping, so those checks are
 * what keeps each record well formed. Hashes come from the openssl program, started through
 * runProgram. The records are gathered in memory and written in one go after the last hash, so a
 * failed openssl run leaves no half-filled user file.
 */
#include "KyRealPeerFiles.h"

#ifndef _WIN32

#include "KyRealPeerProcess.h"

#include <pwd.h>
#include <unistd.h>

namespace kytest {

namespace {

// Length of an MD5 digest written in hex.
constexpr std::size_t kMd5HexLength = 32;

std::string trimmed(const std::string& text) {
    std::string::size_type end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// An empty list passes. The message names the user but leaves the password out.
bool checkUsers(const std::vector<KyPeerUser>& users, std::string* error) {
    for (const KyPeerUser& user : users) {
        if (!isPlainPeerToken(user.name) || !isPlainPeerToken(user.password)) {
            *error =
                "user names and passwords of real peers must be plain tokens: '" + user.name + "'";
            return false;
        }
    }
    return true;
}

} // namespace

bool isPlainPeerToken(const std::string& text) {
    if (text.empty())
        return false;
    // With a signed char, bytes above 127 are negative and fail the first test; with an unsigned
    // one they fail the second.
    for (char c : text)
        if (c <= ' ' || c > '~' || c == '"' || c == '\'' || c == '\\' || c == ':')
            return false;
    return true;
}

bool isPlainPeerRealm(const std::string& text) {
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type blank = text.find(' ', start);
        // A leading, trailing or doubled blank leaves an empty piece, which is refused: two blanks
        // between a and b give "a", "" and "b". When no blank is left, npos - start is still long
        // enough to take the whole tail.
        if (!isPlainPeerToken(text.substr(start, blank - start)))
            return false;
        if (blank == std::string::npos)
            return true;
        start = blank + 1;
    }
}

std::string fillTemplate(const char* text,
                         const std::vector<std::pair<const char*, std::string>>& values) {
    std::string filled = text;
    // Pairs are applied in the order given, so a value may hold the @NAME@ of a later pair. The
    // search goes on behind the inserted value, so a value that holds its own key cannot loop.
    // Names without a pair stay in the text.
    for (const auto& value : values) {
        std::string key = std::string("@") + value.first + "@";
        for (std::string::size_type at = filled.find(key); at != std::string::npos;
             at = filled.find(key, at + value.second.size()))
            filled.replace(at, key.size(), value.second);
    }
    return filled;
}

bool makeFolderFor(const KyTempDir& folder, const std::string& relative, const char* user,
                   std::string* error) {
    if (!folder.makeDir(relative)) {
        *error = "cannot create " + folder.file(relative);
        return false;
    }
    if (::geteuid() != 0)
        return true; // the daemon keeps our account and can write our folders
    passwd* account = ::getpwnam(user);
    if (!account) {
        *error = std::string("the system account ") + user + " is missing";
        return false;
    }
    if (::chown(folder.file(relative).c_str(), account->pw_uid, account->pw_gid) != 0) {
        *error = "cannot give " + folder.file(relative) + " to " + user;
        return false;
    }
    return true;
}

bool md5Hex(const std::string& text, std::string* hex, std::string* error) {
    std::string output;
    if (!runProgram({"openssl", "md5", "-r"}, text, &output, error))
        return false;
    // "<hex> *stdin"
    *hex = output.substr(0, output.find(' '));
    // Output without a blank is taken whole by the substr above, and this length check then
    // refuses it.
    if (hex->size() != kMd5HexLength) {
        *error = "unexpected output of openssl md5: " + output;
        return false;
    }
    return true;
}

bool writeApr1UserFile(const KyTempDir& folder, const std::string& relative,
                       const std::vector<KyPeerUser>& users, std::string* error) {
    if (!checkUsers(users, error))
        return false;
    std::string lines;
    for (const KyPeerUser& user : users) {
        std::string hash;
        // The password goes through stdin, not the command line.
        if (!runProgram({"openssl", "passwd", "-apr1", "-stdin"}, user.password + "\n", &hash,
                        error))
            return false;
        lines += user.name + ":" + trimmed(hash) + "\n";
    }
    if (!folder.writeFile(relative, lines)) {
        *error = "cannot write " + folder.file(relative);
        return false;
    }
    return true;
}

bool writeHtdigestFile(const KyTempDir& folder, const std::string& relative,
                       const std::string& realm, const std::vector<KyPeerUser>& users,
                       std::string* error) {
    if (!checkUsers(users, error))
        return false;
    if (!isPlainPeerRealm(realm)) {
        *error = "a realm of a real peer must be plain words: '" + realm + "'";
        return false;
    }
    std::string lines;
    for (const KyPeerUser& user : users) {
        std::string ha1;
        // The realm is part of the hash, so the server has to announce this same realm or no login
        // will match.
        if (!md5Hex(user.name + ":" + realm + ":" + user.password, &ha1, error))
            return false;
        lines += user.name + ":" + realm + ":" + ha1 + "\n";
    }
    if (!folder.writeFile(relative, lines)) {
        *error = "cannot write " + folder.file(relative);
        return false;
    }
    return true;
}

} // namespace kytest

#endif
