// The proxies among the real peers: squid (HTTP), danted and microsocks (SOCKS).
#include "KyRealPeers.h"

#ifndef _WIN32

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kytest {

namespace {

// squid drops to this account when started as root; its logs must be writable by it.
constexpr const char* kSquidAccount = "proxy";
// danted's workers and its log folder use this account when started as root.
constexpr const char* kDanteAccount = "nobody";
// Where Debian puts squid's authentication helpers.
constexpr const char* kSquidHelperFolder = "/usr/lib/squid/";
// squid keeps some shared memory in files named after its service here.
constexpr const char* kSharedMemoryFolder = "/dev/shm";
// squid takes two seconds or more to end on SIGTERM even with a short
// shutdown_lifetime; nothing of it needs a clean end (logs go out unbuffered,
// afterStop removes its shared memory), so a stop kills it at once.
constexpr int kSquidStopGraceSeconds = 0;
// Helpers per scheme: one more than a test uses at a time, started on demand.
constexpr const char* kSquidHelperChildren = "children 2 startup=0 idle=1";

// Clients from 127.0.0.1 may reach any host and port, CONNECT included (no
// Safe_ports rules). Nothing is cached, the ICMP pinger stays off, and a stop
// waits at most a second for open connections.
constexpr const char* kSquidConfig = R"(http_port 127.0.0.1:@PORT@
visible_hostname localhost
pid_filename @LOGS@/squid.pid
@USER@cache deny all
access_log @LOGS@/access.log
cache_log @LOGS@/cache.log
cache_store_log none
coredump_dir @LOGS@
shutdown_lifetime 1 seconds
pinger_enable off
@AUTH@@EXTRA@acl loopback_clients src 127.0.0.1/32
http_access deny !loopback_clients
@ACCESS@http_access deny all
)";

// SOCKS 4 and 5 without authentication for clients on loopback; its
// outgoing connections leave from 127.0.0.1.
constexpr const char* kDanteConfig = R"(logoutput: @LOGS@/danted.log
@DEBUG@internal: 127.0.0.1 port = @PORT@
external: 127.0.0.1
clientmethod: none
socksmethod: none
@USERS@client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }
)";

bool squidHelper(const char* name, std::string* path, std::string* error) {
    *path = std::string(kSquidHelperFolder) + name;
    if (::access(path->c_str(), X_OK) == 0)
        return true;
    *error = "squid's helper " + *path + " is missing (package squid)";
    return false;
}

// The name of the last part of a mkdtemp folder: letters and digits only.
std::string uniqueSuffix(const std::string& path) {
    return path.substr(path.rfind('-') + 1);
}

} // namespace

KySquidPeer::KySquidPeer() : KyRealPeer("squid", kSquidStopGraceSeconds) {
    // squid names its shared memory after the service; a name of its own
    // keeps two squids apart and lets afterStop find what is left.
    serviceName = "kysquid" + uniqueSuffix(folder().path());
}

void KySquidPeer::requireAuth(const std::vector<KyPeerAuth>& authSchemes,
                              const std::string& authRealm,
                              const std::vector<KyPeerUser>& authUsers) {
    schemes = authSchemes;
    realm = authRealm;
    users = authUsers;
}

bool KySquidPeer::writeAuthConfig(std::string* config, std::string* error) const {
    if (!isPlainPeerRealm(realm)) {
        *error = "the realm must be plain words: '" + realm + "'";
        return false;
    }
    for (KyPeerAuth scheme : schemes) {
        std::string helper;
        std::string name;
        switch (scheme) {
        case KyPeerAuth::Basic:
            name = "basic";
            if (!squidHelper("basic_ncsa_auth", &helper, error) ||
                !writeApr1UserFile(folder(), "users.htpasswd", users, error))
                return false;
            helper += " " + folder().file("users.htpasswd");
            break;
        case KyPeerAuth::Digest:
            name = "digest";
            if (!squidHelper("digest_file_auth", &helper, error) ||
                !writeHtdigestFile(folder(), "users.htdigest", realm, users, error))
                return false;
            helper += " -c " + folder().file("users.htdigest");
            break;
        case KyPeerAuth::Ntlm:
            name = "ntlm";
            if (!squidHelper("ntlm_fake_auth", &helper, error))
                return false;
            break;
        }
        *config += "auth_param " + name + " program " + helper + "\n";
        if (scheme != KyPeerAuth::Ntlm)
            *config += "auth_param " + name + " realm " + realm + "\n";
        *config += "auth_param " + name + " " + kSquidHelperChildren + "\n";
    }
    return true;
}

void KySquidPeer::requireNegotiate(const std::string& keytab, const std::string& krb5Config,
                                   const std::string& principal) {
    // The helper reads the realm's files from its environment, which squid
    // does not pass on: a script of the peer's own sets it.
    const std::string script = "#!/bin/sh\nexport KRB5_CONFIG='" + krb5Config +
                               "'\nexport KRB5_KTNAME='" + keytab + "'\nexec " +
                               kSquidHelperFolder + "negotiate_kerberos_auth -k '" + keytab +
                               "' -s " + principal + "\n";
    const std::string path = folder().file("negotiate-helper.sh");
    folder().writeFile("negotiate-helper.sh", script);
    ::chmod(path.c_str(), 0755);
    negotiateConfig = "auth_param negotiate program " + path + "\n" + "auth_param negotiate " +
                      kSquidHelperChildren + "\nauth_param negotiate keep_alive on\n";
}

bool KySquidPeer::configure(int port, std::string* error) {
    if (!makeLogFolder(kSquidAccount, error))
        return false;
    std::string auth = negotiateConfig;
    if (!schemes.empty() && !writeAuthConfig(&auth, error))
        return false;
    std::string access = schemes.empty() && negotiateConfig.empty()
                             ? "http_access allow loopback_clients\n"
                             : "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
    std::string user =
        ::geteuid() == 0 ? std::string("cache_effective_user ") + kSquidAccount + "\n" : "";
    std::string config = fillTemplate(kSquidConfig, {{"EXTRA", extraConfig},
                                                     {"AUTH", auth},
                                                     {"ACCESS", access},
                                                     {"USER", user},
                                                     {"LOGS", logFolder()},
                                                     {"PORT", std::to_string(port)}});
    if (folder().writeFile("squid.conf", config))
        return true;
    *error = "cannot write " + folder().file("squid.conf");
    return false;
}

std::vector<std::string> KySquidPeer::commandLine(const std::string& executable, int) const {
    // -N: no daemon, no worker kids; the process we start is the proxy.
    return {executable, "-N", "-n", serviceName, "-f", folder().file("squid.conf")};
}

void KySquidPeer::afterStop() {
    // A killed squid leaves its pid file, which could stop the next start
    // should another process get that pid meanwhile, and its shared memory.
    ::unlink((logFolder() + "/squid.pid").c_str());
    DIR* shared = ::opendir(kSharedMemoryFolder);
    if (!shared)
        return;
    std::string prefix = serviceName + "-";
    while (dirent* item = ::readdir(shared))
        if (std::strncmp(item->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlink((std::string(kSharedMemoryFolder) + "/" + item->d_name).c_str());
    ::closedir(shared);
}

std::vector<std::string> KySquidPeer::crashLeftovers() const {
    return {folder().path(), std::string(kSharedMemoryFolder) + "/" + serviceName};
}

bool KyDantePeer::configure(int port, std::string* error) {
    if (!makeLogFolder(kDanteAccount, error))
        return false;
    std::string users = ::geteuid() == 0 ? std::string("user.privileged: root\n"
                                                       "user.unprivileged: ") +
                                               kDanteAccount + "\n"
                                         : "";
    std::string config = fillTemplate(kDanteConfig, {{"USERS", users},
                                                     {"LOGS", logFolder()},
                                                     {"PORT", std::to_string(port)},
                                                     {"DEBUG", debugLog ? "debug: 1\n" : ""}});
    if (folder().writeFile("danted.conf", config))
        return true;
    *error = "cannot write " + folder().file("danted.conf");
    return false;
}

std::vector<std::string> KyDantePeer::commandLine(const std::string& executable, int) const {
    // Without -D danted stays in the foreground.
    return {executable, "-f", folder().file("danted.conf"), "-p", logFolder() + "/danted.pid"};
}

bool KyMicrosocksPeer::configure(int, std::string* error) {
    if (login.name.empty() && login.password.empty())
        return true;
    if (isPlainPeerToken(login.name) && isPlainPeerToken(login.password))
        return true;
    *error = "the login of microsocks must be plain tokens: '" + login.name + "'";
    return false;
}

std::vector<std::string> KyMicrosocksPeer::commandLine(const std::string& executable,
                                                       int port) const {
    std::vector<std::string> line = {executable, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!login.name.empty()) {
        line.insert(line.end(), {"-u", login.name, "-P", login.password});
    }
    return line;
}

} // namespace kytest

#endif
