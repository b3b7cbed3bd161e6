// The Kerberos realm of the Negotiate tests: MIT krb5kdc on loopback.
#include "KyKerberosRealm.h"

#ifndef _WIN32

#include <cstdlib>
#include <sys/stat.h>

namespace kytest {

namespace {

constexpr const char* kMasterPassword = "kdc-master-pw";
// Names, not addresses, pick the service; no DNS, TCP only.
constexpr const char* kKrb5Config = R"([libdefaults]
    default_realm = @REALM@
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
    udp_preference_limit = 1
    ignore_acceptor_hostname = true
[realms]
    @REALM@ = {
        kdc = 127.0.0.1:@PORT@
    }
[domain_realm]
    localhost = @REALM@
[logging]
    kdc = FILE:@LOGS@/kdc.log
)";

constexpr const char* kKdcConfig = R"([kdcdefaults]
    kdc_listen = 127.0.0.1:@PORT@
    kdc_tcp_listen = 127.0.0.1:@PORT@
[realms]
    @REALM@ = {
        database_name = @DIR@/principal
        key_stash_file = @DIR@/stash
        acl_file = @DIR@/kadm5.acl
        kdc_listen = 127.0.0.1:@PORT@
        kdc_tcp_listen = 127.0.0.1:@PORT@
    }
[logging]
    kdc = FILE:@LOGS@/kdc.log
)";

} // namespace

KyKerberosRealm::KyKerberosRealm() : KyRealPeer("krb5kdc") {}

KyKerberosRealm::~KyKerberosRealm() {
    stop();
    for (const SavedVariable& variable : saved) {
        if (variable.wasSet)
            ::setenv(variable.name, variable.value.c_str(), 1);
        else
            ::unsetenv(variable.name);
    }
}

void KyKerberosRealm::pointProcessAtRealm() {
    const std::pair<const char*, std::string> values[] = {
        {"KRB5_CONFIG", krb5Config()},
        {"KRB5_KDC_PROFILE", folder().file("kdc.conf")},
        {"KRB5CCNAME", "FILE:" + folder().file("ccache")},
        {"KRB5_KTNAME", keytab()},
    };
    for (const auto& value : values) {
        if (saved.size() < sizeof values / sizeof values[0]) {
            const char* earlier = std::getenv(value.first);
            saved.push_back({value.first, earlier != nullptr, earlier ? earlier : ""});
        }
        ::setenv(value.first, value.second.c_str(), 1);
    }
}

bool KyKerberosRealm::configure(int port, std::string* error) {
    if (!makeLogFolder("root", error))
        return false;
    const std::vector<std::pair<const char*, std::string>> values = {{"REALM", kRealm},
                                                                     {"PORT", std::to_string(port)},
                                                                     {"DIR", folder().path()},
                                                                     {"LOGS", logFolder()}};
    if (!folder().writeFile("krb5.conf", fillTemplate(kKrb5Config, values)) ||
        !folder().writeFile("kdc.conf", fillTemplate(kKdcConfig, values)) ||
        !folder().writeFile("kadm5.acl", "")) {
        *error = "cannot write the realm's configuration in " + folder().path();
        return false;
    }
    pointProcessAtRealm();
    return makeDatabase(error);
}

bool KyKerberosRealm::makeDatabase(std::string* error) {
    // A port taken by someone else makes the start try again here: the
    // database of the first try is made once.
    if (folder().readFile("principal.ok", nullptr) == "yes")
        return true;
    std::string output;
    const std::string realm = kRealm;
    const std::vector<std::vector<std::string>> commands = {
        {"kdb5_util", "create", "-s", "-P", kMasterPassword, "-r", realm},
        {"kadmin.local", "-r", realm, "-q", std::string("addprinc -pw ") + kPassword + " " + kUser},
        {"kadmin.local", "-r", realm, "-q", std::string("addprinc -randkey ") + kService},
        {"kadmin.local", "-r", realm, "-q", "ktadd -k " + keytab() + " " + kService},
    };
    for (const std::vector<std::string>& command : commands) {
        if (!runProgram(command, "", &output, error)) {
            *error =
                command[0] + " failed (packages krb5-kdc, krb5-admin-server): " + *error + output;
            return false;
        }
    }
    // squid's helper and Apache's workers read the key under accounts of their own.
    ::chmod(keytab().c_str(), 0644);
    folder().writeFile("principal.ok", "yes");
    return true;
}

std::vector<std::string> KyKerberosRealm::commandLine(const std::string& executable, int) const {
    // -n: stays in the foreground.
    return {executable, "-n", "-r", kRealm};
}

testing::AssertionResult KyKerberosRealm::getTicket() {
    std::string output;
    std::string error;
    if (!runProgram({"kinit", userPrincipal()}, std::string(kPassword) + "\n", &output, &error))
        return testing::AssertionFailure() << "kinit (package krb5-user): " << error << output;
    return testing::AssertionSuccess();
}

void KyKerberosRealm::dropTicket() {
    std::string output;
    std::string error;
    runProgram({"kdestroy"}, "", &output, &error);
}

} // namespace kytest

#endif
