// The HTTP servers among the real peers: nginx, lighttpd, Apache, python3 http.server.
#include "KyRealPeers.h"

#ifndef _WIN32

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace kytest {

namespace {

// The account that nginx's and lighttpd's workers use when started as root.
constexpr const char* kServerAccount = "nobody";
// One worker with room for 256 connections (tests open a handful). SSI
// makes the length of every file under /chunked/ unknown, so nginx sends it
// chunked.
constexpr const char* kNginxConfig = R"(daemon off;
master_process on;
worker_processes 1;
pid @LOGS@/nginx.pid;
error_log @LOGS@/error.log info;
events { worker_connections 256; }
http {
    access_log @LOGS@/access.log;
    client_body_temp_path @TEMP@/body;
    proxy_temp_path @TEMP@/proxy;
    fastcgi_temp_path @TEMP@/fastcgi;
    uwsgi_temp_path @TEMP@/uwsgi;
    scgi_temp_path @TEMP@/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:@PORT@@LISTEN@;
        root @WWW@;
        location /chunked/ { alias @WWW@/; ssi on; ssi_types *; }
        location /private/ { alias @WWW@/; @PRIVATE@}
@EXTRA@    }
}
)";

// The alias maps /private/ to the document root, so one file answers under two paths: /a.txt stays
// open while /private/a.txt can ask for a login. configure appends the account lines and the login
// section to this text when they are needed.
constexpr const char* kLighttpdConfig = R"(server.document-root = "@WWW@"
server.bind = "127.0.0.1"
server.port = @PORT@
server.pid-file = "@LOGS@/lighttpd.pid"
server.errorlog = "@LOGS@/error.log"
server.modules = ("mod_alias", "mod_auth", "mod_authn_file")
alias.url = ("/private/" => "@WWW@/")
)";

// The htdigest file serves both methods: lighttpd hashes a Basic password
// with the realm and compares. Its one-second pause after a wrong password
// would slow down every test of refused credentials.
constexpr const char* kLighttpdAuthConfig = R"(auth.backend = "htdigest"
server.feature-flags = ("auth.delay-invalid-creds" => "disable")
auth.backend.htdigest.userfile = "@USERS@"
auth.require = ("/private/" => ("method" => "@METHOD@", "realm" => "@REALM@", "require" => "valid-user"))
)";

// Where Debian puts Apache's modules.
constexpr const char* kApacheModuleFolder = "/usr/lib/apache2/modules";
// One worker and no keep-alive: requests are served, and logged, in order.
constexpr const char* kApacheConfig = R"(ServerRoot "@ROOT@"
ServerName localhost
Listen 127.0.0.1:@PORT@
PidFile "@LOGS@/apache2.pid"
DefaultRuntimeDir "@LOGS@"
Mutex file:@LOGS@ default
LoadModule mpm_prefork_module @MODULES@/mod_mpm_prefork.so
LoadModule alias_module @MODULES@/mod_alias.so
LoadModule authn_core_module @MODULES@/mod_authn_core.so
LoadModule authn_file_module @MODULES@/mod_authn_file.so
LoadModule authz_core_module @MODULES@/mod_authz_core.so
LoadModule authz_user_module @MODULES@/mod_authz_user.so
LoadModule auth_digest_module @MODULES@/mod_auth_digest.so
@USER@StartServers 1
MinSpareServers 1
MaxSpareServers 1
ServerLimit 1
MaxRequestWorkers 1
KeepAlive Off
ErrorLog "@LOGS@/error.log"
LogLevel info
CustomLog "@LOGS@/access.log" "%h %u %{Authorization}i %s"
DocumentRoot "@WWW@"
<Directory "@WWW@">
    Require all granted
</Directory>
Alias /private/ "@WWW@/"
@PRIVATE@)";

// mod_auth_gssapi answers with the final token on the 200; Basic stays off.
constexpr const char* kApacheNegotiateConfig =
    R"(LoadModule auth_gssapi_module @MODULES@/mod_auth_gssapi.so
<Location /private/>
    AuthType GSSAPI
    AuthName "Kerberos"
    GssapiCredStore keytab:@KEYTAB@
    GssapiAllowedMech krb5
    GssapiBasicAuth Off
    Require valid-user
</Location>
)";

constexpr const char* kApacheTlsConfig = R"(LoadModule ssl_module @MODULES@/mod_ssl.so
SSLEngine on
SSLCertificateFile "@CERTIFICATE@"
SSLCertificateKeyFile "@KEY@"
)";

// Takes the place of @PRIVATE@ in kApacheConfig. Without users that place stays empty and
// /private/ is served without a login.
constexpr const char* kApacheDigestConfig = R"(<Location /private/>
    AuthType Digest
    AuthName "@REALM@"
    AuthDigestDomain /private/
    AuthUserFile "@USERS@"
    Require valid-user
</Location>
)";

// The realm ends up inside a quoted string of the configuration, where a quote or backslash would
// change the meaning of the line. Names and passwords are left to the functions that write the
// user files. The test for an empty list matters for lighttpd, whose requireAuth turns
// authentication on whatever the list holds; nginx and Apache come here only with users.
bool checkAuthSettings(const std::string& realm, const std::vector<KyPeerUser>& users,
                       std::string* error) {
    if (!isPlainPeerRealm(realm)) {
        *error = "the realm must be plain words: '" + realm + "'";
        return false;
    }
    if (users.empty()) {
        *error = "authentication needs at least one user";
        return false;
    }
    return true;
}

bool prepareDocRoot(const KyTempDir& folder, std::string* error) {
    if (folder.makeDir("www"))
        return true;
    *error = "cannot create " + folder.file("www");
    return false;
}

// Called as the last step of a configure, so that an earlier failure leaves no new configuration
// behind.
bool writeConfig(const KyTempDir& folder, const char* name, const std::string& text,
                 std::string* error) {
    if (folder.writeFile(name, text))
        return true;
    *error = "cannot write " + folder.file(name);
    return false;
}

// lighttpd wants the group by name; nobody's primary group is nogroup on Debian.
std::string primaryGroupOf(const char* user) {
    // Both lookups return pointers to storage that the C library reuses, so the name is copied
    // into the result at once. A missing account and a missing group both give an empty string,
    // which the callers report as an error.
    passwd* account = ::getpwnam(user);
    group* primary = account ? ::getgrgid(account->pw_gid) : nullptr;
    return primary ? primary->gr_name : "";
}

} // namespace

// Only stores the settings; configure turns them into a user file and directives, so this has to
// be called before it. An empty list leaves /private/ open.
void KyNginxPeer::requireBasicAuth(const std::string& authRealm,
                                   const std::vector<KyPeerUser>& authUsers) {
    realm = authRealm;
    users = authUsers;
}

bool KyNginxPeer::configure(int port, std::string* error) {
    if (!prepareDocRoot(folder(), error) || !makeLogFolder(kServerAccount, error) ||
        !folder().makeDir("temp"))
        return false;
    // The five temp paths of the template lie below temp, which keeps nginx from using the default
    // folders it was built with.
    std::string www = docRoot(), logs = logFolder(), temp = folder().file("temp");
    std::string privateLocation;
    if (!users.empty()) {
        if (!checkAuthSettings(realm, users, error) ||
            !writeApr1UserFile(folder(), "users.htpasswd", users, error))
            return false;
        // These two directives land inside the braces of the /private/ location, so the rest of
        // the server asks for no password.
        privateLocation = "auth_basic \"" + realm + "\"; auth_basic_user_file " +
                          folder().file("users.htpasswd") + "; ";
    }
    // The added text comes first so that it may use the other names too.
    std::string config = fillTemplate(kNginxConfig, {{"EXTRA", extraConfig},
                                                     {"PRIVATE", privateLocation},
                                                     {"LOGS", logs},
                                                     {"TEMP", temp},
                                                     {"WWW", www},
                                                     {"PORT", std::to_string(port)},
                                                     {"LISTEN", tlsListener ? " ssl" : ""}});
    return writeConfig(folder(), "nginx.conf", config, error);
}

std::vector<std::string> KyNginxPeer::commandLine(const std::string& executable, int) const {
    // The port is not needed here because nginx.conf already holds it. -p makes relative paths
    // start in the test's folder, and -e sends messages from before the configuration is read to
    // the same error log. "daemon off" in the file keeps the started process in front.
    return {executable,
            "-p",
            folder().path() + "/",
            "-e",
            logFolder() + "/error.log",
            "-c",
            folder().file("nginx.conf")};
}

// Nothing is checked yet, since there is no way to report an error here; an unsupported method is
// refused in configure.
void KyLighttpdPeer::requireAuth(KyPeerAuth authMethod, const std::string& authRealm,
                                 const std::vector<KyPeerUser>& authUsers) {
    authRequired = true;
    method = authMethod;
    realm = authRealm;
    users = authUsers;
}

bool KyLighttpdPeer::configure(int port, std::string* error) {
    if (!prepareDocRoot(folder(), error) || !makeLogFolder(kServerAccount, error))
        return false;
    std::string config =
        fillTemplate(kLighttpdConfig,
                     {{"WWW", docRoot()}, {"LOGS", logFolder()}, {"PORT", std::to_string(port)}});
    // Only root can switch to another account, so for other users the two lines are left out and
    // lighttpd keeps the account of the tests.
    if (::geteuid() == 0) {
        std::string group = primaryGroupOf(kServerAccount);
        if (group.empty()) {
            *error = std::string("the system account ") + kServerAccount + " is missing";
            return false;
        }
        // With the account nobody in the group nogroup this adds server.username = "nobody" and
        // server.groupname = "nogroup", each on its own line.
        config += std::string("server.username = \"") + kServerAccount + "\"\n" +
                  "server.groupname = \"" + group + "\"\n";
    }
    if (authRequired) {
        // Has to come before the method is written: the choice below turns whatever is not Digest
        // into "basic", so Ntlm would quietly become Basic.
        if (method == KyPeerAuth::Ntlm) {
            *error = "lighttpd offers only Basic and Digest";
            return false;
        }
        if (!checkAuthSettings(realm, users, error) ||
            !writeHtdigestFile(folder(), "users.htdigest", realm, users, error))
            return false;
        // The realm given here must be the one used for the user file, because each stored hash
        // covers it.
        config += fillTemplate(kLighttpdAuthConfig,
                               {{"USERS", folder().file("users.htdigest")},
                                {"METHOD", method == KyPeerAuth::Digest ? "digest" : "basic"},
                                {"REALM", realm}});
    }
    return writeConfig(folder(), "lighttpd.conf", config, error);
}

std::vector<std::string> KyLighttpdPeer::commandLine(const std::string& executable, int) const {
    // -D keeps lighttpd in the foreground, so the process that was started is the server itself
    // and can be watched and stopped by its pid.
    return {executable, "-D", "-f", folder().file("lighttpd.conf")};
}

// There is no separate switch: a list with at least one user turns Digest on at the next
// configure.
void KyApachePeer::requireDigestAuth(const std::string& authRealm,
                                     const std::vector<KyPeerUser>& authUsers) {
    realm = authRealm;
    users = authUsers;
}

std::string KyApachePeer::accessLog() const {
    bool found = false;
    // The path has to stay in step with the CustomLog line of kApacheConfig. Each line there holds
    // the client address, the user, the Authorization header as it was received and the status, so
    // a test can see what the client sent.
    return folder().readFile("logs/access.log", &found);
}

bool KyApachePeer::configure(int port, std::string* error) {
    if (!prepareDocRoot(folder(), error) || !makeLogFolder(kServerAccount, error))
        return false;
    std::string user;
    if (::geteuid() == 0) {
        const std::string group = primaryGroupOf(kServerAccount);
        if (group.empty()) {
            *error = std::string("the system account ") + kServerAccount + " is missing";
            return false;
        }
        user = std::string("User ") + kServerAccount + "\nGroup " + group + "\n";
    }
    std::string sections;
    if (!users.empty()) {
        if (!checkAuthSettings(realm, users, error) ||
            !writeHtdigestFile(folder(), "users.htdigest", realm, users, error))
            return false;
        sections = fillTemplate(kApacheDigestConfig,
                                {{"REALM", realm}, {"USERS", folder().file("users.htdigest")}});
    }
    if (!negotiateKeytab.empty()) {
        sections = fillTemplate(kApacheNegotiateConfig,
                                {{"KEYTAB", negotiateKeytab}, {"MODULES", kApacheModuleFolder}});
    }
    if (!tlsCertificate.empty()) {
        sections += fillTemplate(
            kApacheTlsConfig,
            {{"MODULES", kApacheModuleFolder}, {"CERTIFICATE", tlsCertificate}, {"KEY", tlsKey}});
    }
    const std::string config = fillTemplate(kApacheConfig, {{"PRIVATE", sections},
                                                            {"USER", user},
                                                            {"ROOT", folder().path()},
                                                            {"LOGS", logFolder()},
                                                            {"MODULES", kApacheModuleFolder},
                                                            {"WWW", docRoot()},
                                                            {"PORT", std::to_string(port)}});
    return writeConfig(folder(), "apache2.conf", config, error);
}

std::vector<std::string> KyApachePeer::commandLine(const std::string& executable, int) const {
    // -DFOREGROUND: the process we start is the server and stays in front.
    return {executable, "-d", folder().path(), "-f", folder().file("apache2.conf"), "-DFOREGROUND"};
}

// This server has no configuration file, so the document root is all it needs. The port is ignored
// here and passed on the command line instead.
bool KyPythonHttpPeer::configure(int, std::string* error) {
    return prepareDocRoot(folder(), error);
}

// --directory makes the server use the document root whatever folder the process is started in,
// and --bind keeps it off the other network interfaces.
std::vector<std::string> KyPythonHttpPeer::commandLine(const std::string& executable,
                                                       int port) const {
    // -u: its request log reaches logs() at once
    return {executable,           "-u",          "-m",     "http.server", "--bind", "127.0.0.1",
            std::to_string(port), "--directory", docRoot()};
}

} // namespace kytest

#endif
