// kyfetch's Negotiate as curl users know it: --negotiate and -u : (the
// current login) against Apache with mod_auth_gssapi, --proxy-negotiate and
// -U : against squid, all with the ticket of a KDC of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"
#include "support/KyKerberosRealm.h"
#include "support/KyRealPeers.h"

using kytest::Kyfetch;
using kytest::KyKerberosRealm;
using kytest::Outcome;

namespace {

constexpr const char* kBody = "the kerberised text\n";

class KyfetchNegotiate : public Kyfetch {
protected:
    void SetUp() override {
        Kyfetch::SetUp();
        ASSERT_TRUE(realm.start());
        ASSERT_TRUE(realm.getTicket());
    }
    KyKerberosRealm realm;
};

TEST_F(KyfetchNegotiate, TheCurrentLoginReachesApache) {
    kytest::KyApachePeer apache;
    apache.requireNegotiate(realm.keytab());
    ASSERT_TRUE(apache.serve("secret.txt", kBody));
    ASSERT_TRUE(apache.start());
    const std::string url =
        "http://localhost:" + std::to_string(apache.port()) + "/private/secret.txt";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
    } cases[] = {
        {"--negotiate -u :", {"--negotiate", "-u", ":"}, 0},
        {"-u : alone", {"-u", ":"}, 0},
        {"--negotiate alone", {"--negotiate"}, 0},
        {"neither", {}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f", "-s", "-S", "-v", "-o", out("f.txt"), url});
        const Outcome outcome = run(args);
        EXPECT_EQ(c.exitCode, outcome.exitCode) << outcome.err << apache.logs();
        if (c.exitCode == 0) {
            EXPECT_EQ(kBody, kytest::readWhole(out("f.txt")));
            EXPECT_NE(std::string::npos, outcome.err.find("> Authorization: Negotiate *****"))
                << outcome.err;
            EXPECT_NE(std::string::npos, outcome.err.find("server authentication: Negotiate"))
                << outcome.err;
        }
    }
}

TEST_F(KyfetchNegotiate, TheCurrentLoginReachesThroughSquid) {
    kytest::KySquidPeer squid;
    squid.requireNegotiate(realm.keytab(), realm.krb5Config(),
                           std::string(KyKerberosRealm::kService) + "@" + KyKerberosRealm::kRealm);
    ASSERT_TRUE(squid.start());
    kytest::KyNginxPeer nginx;
    ASSERT_TRUE(nginx.serve("open.txt", kBody));
    ASSERT_TRUE(nginx.start());
    const std::string proxy = "localhost:" + std::to_string(squid.port());
    const std::string url = "http://localhost:" + std::to_string(nginx.port()) + "/open.txt";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--proxy-negotiate", "-U", ":"},
          std::vector<std::string>{"-U", ":"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-s", "-S", "-x", proxy, "-o", out("f.txt"), url});
        const Outcome outcome = run(args);
        EXPECT_EQ(0, outcome.exitCode) << outcome.err << squid.logs();
        EXPECT_EQ(kBody, kytest::readWhole(out("f.txt")));
    }
    const Outcome refused = run({"-f", "-s", "-x", proxy, "-o", out("g.txt"), url});
    EXPECT_EQ(22, refused.exitCode) << refused.err;
}

TEST_F(KyfetchNegotiate, TheVersionNamesSpnego) {
    const Outcome outcome = run({"--version"});
    EXPECT_EQ(0, outcome.exitCode);
    EXPECT_NE(std::string::npos, outcome.out.find(" SPNEGO")) << outcome.out;
}

} // namespace
