#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERFILES_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERFILES_H

#include "KyTempDir.h"

#include <string>
#include <utility>
#include <vector>

namespace kytest {

// A user name and password that a real peer accepts.
struct KyPeerUser {
    std::string name;
    std::string password;
};

// True when text can stand in a daemon's configuration or user file as it is:
// not empty, printable ASCII without blanks, quotes, backslashes or ':'.
bool isPlainPeerToken(const std::string& text);
// The same for a realm, which may also hold single blanks between words.
bool isPlainPeerRealm(const std::string& text);

// text with every @NAME@ replaced by its value, for configuration templates.
std::string fillTemplate(const char* text,
                         const std::vector<std::pair<const char*, std::string>>& values);

// Creates folder.path()/relative, owned by the system account user when the
// tests run as root (daemons write their logs after dropping to it). Returns
// false with *error set when the folder or the account is missing.
bool makeFolderFor(const KyTempDir& folder, const std::string& relative, const char* user,
                   std::string* error);

// Lower-case hex MD5 of text, computed by openssl (independent of the
// library's own MD5). False with *error when openssl fails.
bool md5Hex(const std::string& text, std::string* hex, std::string* error);

// Writes user:$apr1$... lines (htpasswd form, read by nginx and squid's
// basic_ncsa_auth) to folder.path()/relative.
bool writeApr1UserFile(const KyTempDir& folder, const std::string& relative,
                       const std::vector<KyPeerUser>& users, std::string* error);

// Writes user:realm:MD5(user:realm:password) lines (htdigest form, read by
// lighttpd and squid's digest_file_auth -c) to folder.path()/relative.
bool writeHtdigestFile(const KyTempDir& folder, const std::string& relative,
                       const std::string& realm, const std::vector<KyPeerUser>& users,
                       std::string* error);

} // namespace kytest

#endif
