// kyfetch.exe's Negotiate under Wine, whose Kerberos provider runs on the
// host's MIT libraries: the ticket of the test's own KDC (KRB5CCNAME and
// KRB5_CONFIG reach Wine from this process) against squid with
// negotiate_kerberos_auth.
#include <gtest/gtest.h>

#include <string>

#include "KyWineKyfetch.h"
#include "support/KyKerberosRealm.h"
#include "support/KyRealPeers.h"

namespace {

using kytest::KyKerberosRealm;

constexpr const char* kBody = "the kerberised text\n";

TEST(KyWineNegotiate, TheCurrentLoginReachesThroughSquid) {
    KyKerberosRealm realm;
    ASSERT_TRUE(realm.start());
    ASSERT_TRUE(realm.getTicket());
    kytest::KySquidPeer squid;
    squid.requireNegotiate(realm.keytab(), realm.krb5Config(),
                           std::string(KyKerberosRealm::kService) + "@" + KyKerberosRealm::kRealm);
    ASSERT_TRUE(squid.start());
    kytest::KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serve("open.txt", kBody));
    ASSERT_TRUE(nginx.start());
    const kytest::KyRunResult run = kytest::runKyfetch(
        {"-s", "-S", "-v", "--timeout", kytest::kFetchTimeout, "--proxy-negotiate", "-U", ":", "-x",
         "localhost:" + std::to_string(squid.port()),
         "http://localhost:" + std::to_string(nginx.port()) + "/open.txt"});
    ASSERT_EQ(0, run.exitStatus) << kytest::describe(run) << squid.logs();
    EXPECT_EQ(kBody, run.out);
    EXPECT_NE(std::string::npos, run.err.find("Proxy-Authorization: Negotiate *****")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("proxy authentication: Negotiate")) << run.err;
}

} // namespace

namespace {

// The server's side: Apache's final token goes back to Wine's provider.
TEST(KyWineNegotiate, TheCurrentLoginReachesApache) {
    KyKerberosRealm realm;
    ASSERT_TRUE(realm.start());
    ASSERT_TRUE(realm.getTicket());
    kytest::KyApachePeer apache;
    apache.requireNegotiate(realm.keytab());
    ASSERT_TRUE(apache.serve("secret.txt", kBody));
    ASSERT_TRUE(apache.start());
    const kytest::KyRunResult run = kytest::runKyfetch(
        {"-s", "-S", "-v", "--timeout", kytest::kFetchTimeout, "--negotiate", "-u", ":",
         "http://localhost:" + std::to_string(apache.port()) + "/private/secret.txt"});
    ASSERT_EQ(0, run.exitStatus) << kytest::describe(run) << apache.logs();
    EXPECT_EQ(kBody, run.out);
    EXPECT_NE(std::string::npos, run.err.find("server authentication: Negotiate")) << run.err;
}

} // namespace
