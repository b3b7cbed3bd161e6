#ifndef KYHTTP_TESTS_SUPPORT_KYKERBEROSREALM_H
#define KYHTTP_TESTS_SUPPORT_KYKERBEROSREALM_H

#include "KyRealPeers.h"

#include <string>
#include <vector>

namespace kytest {

// An MIT Kerberos KDC (krb5kdc) of a realm of its own on a free loopback
// port (TCP and UDP), with a user principal and the service key of
// HTTP/localhost in a keytab that every daemon may read. start() also points
// this process (and every program it starts afterwards) at the realm:
// KRB5_CONFIG, KRB5_KDC_PROFILE and a credential cache of its own in
// KRB5CCNAME; the destructor puts the earlier values back.
//
//     KyKerberosRealm realm;
//     ASSERT_TRUE(realm.start());
//     ASSERT_TRUE(realm.getTicket());   // kinit alice
//     ... fetch http://localhost:PORT/ from a server that uses realm.keytab() ...
class KyKerberosRealm : public KyRealPeer {
public:
    static constexpr const char* kRealm = "KYHTTP.TEST";
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "alice-secret-7";
    // The service the URLs' host "localhost" names.
    static constexpr const char* kService = "HTTP/localhost";

    KyKerberosRealm();
    ~KyKerberosRealm() override;

    // The keytab holding the key of HTTP/localhost.
    std::string keytab() const { return folder().file("http.keytab"); }
    // The krb5.conf of the realm.
    std::string krb5Config() const { return folder().file("krb5.conf"); }
    // "alice@KYHTTP.TEST".
    static std::string userPrincipal() { return std::string(kUser) + "@" + kRealm; }
    // kinit of the user into the credential cache; false with a message.
    testing::AssertionResult getTicket();
    // kdestroy: the cache holds no ticket afterwards.
    void dropTicket();

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override { return {"logs/kdc.log"}; }

private:
    bool makeDatabase(std::string* error);
    void pointProcessAtRealm();

    struct SavedVariable {
        const char* name;
        bool wasSet;
        std::string value;
    };
    std::vector<SavedVariable> saved;
};

} // namespace kytest

#endif
