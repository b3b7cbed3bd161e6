// kyfetch with https:// URLs against a TLS server of the test's own on
// loopback: --cacert and -k, the TLS lines of -v, curl's exit statuses of
// each refusal (35, 60, 77), HTTPS_PROXY and a tunnel the proxy refuses (56),
// and no TLS below 1.2 even where the system's OpenSSL policy allows it.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "KyTlsLoopbackPeer.h"
#include "KyTlsTestCredentials.h"
#include "KyfetchRun.h"
#include "support/KyRealPeerProcess.h"
#include "support/KyTestCertificates.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::KyTlsLoopbackPeer;
using kytest::KyTlsPeerScript;
using kytest::okAnswer;
using kytest::Outcome;

namespace {

const char* const kTlsHint =
    "kyfetch: kyfetch could not establish a secure connection to the server. If its certificate\n"
    "kyfetch: comes from a CA of your own, name that CA's certificate with --cacert FILE;\n"
    "kyfetch: to turn off kyfetch's verification of the server's certificate, use the\n"
    "kyfetch: -k (or --insecure) option.\n";

// One answer over TLS, ended by close_notify.
KyTlsPeerScript tlsAnswer(const std::string& body) {
    KyTlsPeerScript script;
    script.answer = {{okAnswer(body), 0}};
    return script;
}

// The default host is an address, so a certificate has to list it as an IP entry; "localhost"
// needs a DNS entry instead.
std::string httpsUrl(uint16_t port, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(port) + "/t.txt";
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Credentials for 127.0.0.1 and localhost, and their CA in the work folder.
class KyfetchHttps : public Kyfetch {
protected:
    void SetUp() override {
        // The base class goes first: it checks the work folder that the CA files are written to.
        Kyfetch::SetUp();
        ASSERT_TRUE(kytest::makeTlsCredentials("IP:127.0.0.1,DNS:localhost", 30, &good));
        ASSERT_TRUE(kytest::makeTlsCredentials("DNS:other.example", 30, &otherName));
        ASSERT_TRUE(work.writeFile("ca.pem", good.caPem));
        // With this CA trusted, otherName's chain verifies, which leaves its host name as the only
        // thing to refuse.
        ASSERT_TRUE(work.writeFile("other-ca.pem", otherName.caPem));
    }
    std::string caFile() const { return work.file("ca.pem"); }

    kytest::KyTlsCredentials good;
    kytest::KyTlsCredentials otherName;
};

} // namespace

TEST_F(KyfetchHttps, FetchesWithTheCaFileAndTellsTheSessionWithV) {
    KyTlsLoopbackPeer peer(good.certificatePem, good.keyPem, {tlsAnswer("over tls")});
    ASSERT_TRUE(peer.isListening());
    // "localhost" rather than the address, because SNI carries host names only and the peer's
    // record of it is checked below.
    const Outcome r = run({"-v", "--cacert", caFile(), httpsUrl(peer.port(), "localhost")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("over tls", r.out);
    // After the handshake, before the request it carries.
    const size_t session = r.err.find("* SSL connection using TLSv1.3 / TLS_");
    EXPECT_NE(session, std::string::npos) << r.err;
    // One string over three lines checks the order too: the certificate's line must come directly
    // before the request's first line.
    EXPECT_TRUE(holds(r.err, "\n* Server certificate: subject: CN=server\n> GET /t.txt HTTP/1.1\n"))
        << r.err;
    ASSERT_TRUE(peer.finish());
    EXPECT_EQ(peer.record(0).serverName, "localhost");
    // Position 0 means the request starts with this text. The port after "localhost:" is left out
    // because it is chosen at run time.
    EXPECT_EQ(0u, peer.record(0).request.find("GET /t.txt HTTP/1.1\r\nHost: localhost:"))
        << peer.record(0).request;
}

TEST_F(KyfetchHttps, EachRefusalHasCurlsExitStatus) {
    struct Case {
        const char* name;
        bool otherNameCertificate;
        std::vector<std::string> options;
        int exitCode;
        std::string errorLine; // "" for a success
    };
    const std::string noFile = work.file("missing.pem");
    const Case cases[] = {
        {"the system's store does not know the test CA",
         false,
         {},
         60,
         "kyfetch: (60) The server's certificate is not trusted\n"},
        {"another CA",
         false,
         {"--cacert", work.file("other-ca.pem")},
         60,
         "kyfetch: (60) The server's certificate is not trusted\n"},
        {"another name",
         true,
         {"--cacert", work.file("other-ca.pem")},
         60,
         "kyfetch: (60) The server's certificate is not made out to 127.0.0.1 (the "
         "server's certificate does not match the host name)\n"},
        {"-k takes another name", true, {"-k"}, 0, ""},
        {"--insecure takes an unknown CA", false, {"--insecure"}, 0, ""},
        {"a CA file that is not there",
         false,
         {"--cacert", noFile},
         77,
         "kyfetch: (77) Cannot read the CA file " + noFile + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kytest::KyTlsCredentials& credentials = c.otherNameCertificate ? otherName : good;
        KyTlsLoopbackPeer peer(credentials.certificatePem, credentials.keyPem, {tlsAnswer("ok")});
        ASSERT_TRUE(peer.isListening());
        std::vector<std::string> args = c.options;
        args.push_back(httpsUrl(peer.port()));
        const Outcome r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        // A refused certificate adds curl's hint about --cacert and -k.
        EXPECT_EQ(c.errorLine + (c.exitCode == 60 ? kTlsHint : ""), r.err);
        EXPECT_EQ(c.exitCode == 0 ? "ok" : "", r.out);
        peer.stop();
    }
}

// The OpenSSL engine learns no revocation status, so strict refuses every
// certificate that it would otherwise accept; the last of the flags counts.
TEST_F(KyfetchHttps, RevocationFlagsReachTheConfigurationAndStrictFailsClosed) {
    struct Case {
        std::vector<std::string> flags;
        std::string dumpLine; // "" when the setting keeps its default
        int exitCode;
    };
    const Case cases[] = {
        {{}, "", 0},
        {{"--ssl-revoke-best-effort"}, "", 0},
        {{"--ssl-no-revoke"}, "tls revocation : 2\n", 0},
        {{"--ssl-revoke-strict"}, "tls revocation : 1\n", 60},
        {{"--ssl-revoke-strict", "--ssl-revoke-best-effort"}, "", 0},
        {{"--ssl-revoke-strict", "-k"}, "tls revocation : 1\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "no flag" : c.flags[0] + " ...");
        KyTlsLoopbackPeer peer(good.certificatePem, good.keyPem, {tlsAnswer("ok")});
        ASSERT_TRUE(peer.isListening());
        std::vector<std::string> args = c.flags;
        for (const char* more : {"--dump-config", "--cacert"}) {
            args.push_back(more);
        }
        args.push_back(caFile());
        args.push_back(httpsUrl(peer.port()));
        const Outcome r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_EQ(c.dumpLine.empty(), r.err.find("tls revocation") == std::string::npos) << r.err;
        if (!c.dumpLine.empty()) {
            EXPECT_NE(r.err.find(c.dumpLine), std::string::npos) << r.err;
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(holds(r.err, "kyfetch: (60) The revocation status of the server's "
                                     "certificate could not be learnt (--ssl-revoke-strict)\n"))
                << r.err;
        }
        EXPECT_EQ(c.exitCode == 0 ? "ok" : "", r.out);
        peer.stop();
    }
}

// As curl: a numeric host is checked for the address it reaches, here
// 127.0.0.1 in other forms, never for another reading of its text.
TEST_F(KyfetchHttps, ANumericHostIsCheckedForTheAddressItReaches) {
    kytest::KyTlsCredentials decimalReading;
    ASSERT_TRUE(kytest::makeTlsCredentials("IP:177.0.0.1", 30, &decimalReading));
    ASSERT_TRUE(work.writeFile("decimal-ca.pem", decimalReading.caPem));
    struct Case {
        const char* host;
        bool forTheAddressReached;
        int exitCode;
    };
    const Case cases[] = {
        {"0177.0.0.1", true, 0}, {"127.1", true, 0},        {"0x7f.0.0.1", true, 0},
        {"2130706433", true, 0}, {"0177.0.0.1", false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const kytest::KyTlsCredentials& credentials =
            c.forTheAddressReached ? good : decimalReading;
        KyTlsLoopbackPeer peer(credentials.certificatePem, credentials.keyPem, {tlsAnswer("ok")});
        ASSERT_TRUE(peer.isListening());
        const std::string ca = c.forTheAddressReached ? caFile() : work.file("decimal-ca.pem");
        const Outcome r = run({"--cacert", ca, httpsUrl(peer.port(), c.host)});
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_EQ(c.exitCode == 0 ? "ok" : "", r.out);
        peer.stop();
    }
}

TEST_F(KyfetchHttps, APlainHttpServerFailsTheHandshakeWith35) {
    KyScriptedPeer plain({KyPeerScript().expect(5).send(okAnswer("plain")).close()});
    const Outcome r = run({"--cacert", caFile(), httpsUrl(plain.port())});
    EXPECT_EQ(35, r.exitCode);
    EXPECT_EQ("kyfetch: (35) TLS handshake failed\n" + std::string(kTlsHint), r.err);
}

// https_proxy and HTTPS_PROXY name the proxy of https URLs (http_proxy
// does not); the proxy is asked for a tunnel, and its refusal is curl's 56.
TEST_F(KyfetchHttps, HttpsProxyTunnelsAndARefusedTunnelIs56) {
    struct Case {
        std::string variable;
        bool throughTheProxy;
    };
    const Case cases[] = {{"https_proxy", true}, {"HTTPS_PROXY", true}, {"http_proxy", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        KyScriptedPeer proxy({KyPeerScript::answer(
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
        KyTlsLoopbackPeer origin(good.certificatePem, good.keyPem, {tlsAnswer("direct")});
        const std::string proxyAddress = kytest::addressOf(proxy);
        const Outcome r =
            run({"-v", "-w", "%{http_code}", "--cacert", caFile(), httpsUrl(origin.port())},
                {c.variable + "=" + proxyAddress});
        if (!c.throughTheProxy) {
            EXPECT_EQ(0, r.exitCode) << r.err;
            EXPECT_EQ("direct200", r.out);
            EXPECT_EQ(0u, proxy.acceptedCount());
            continue;
        }
        EXPECT_EQ(56, r.exitCode) << r.err;
        EXPECT_EQ("000", r.out) << "the proxy's status is no answer of the server";
        EXPECT_TRUE(
            holds(r.err, "kyfetch: proxy: HTTP " + proxyAddress + " (from " + c.variable + ")\n"))
            << r.err;
        EXPECT_TRUE(
            holds(r.err, "kyfetch: (56) The proxy refused the tunnel: CONNECT answered 403\n"))
            << r.err;
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(0u, proxy.received(0).find("CONNECT 127.0.0.1:" + std::to_string(origin.port()) +
                                             " HTTP/1.1\r\n"))
            << proxy.received(0);
        origin.stop();
    }
}

TEST_F(KyfetchHttps, TheVersionNamesHttps) {
    const Outcome r = run({"--version"});
    EXPECT_EQ(0, r.exitCode);
    // Both texts end in a line break, so https must be the last protocol on its line and SSL the
    // last word of its own.
    EXPECT_TRUE(holds(r.out, "Protocols: http https\n")) << r.out;
    EXPECT_TRUE(holds(r.out, " SSL\n")) << r.out;
}

// The credentials of -u belong to the first server. The redirect leads to another scheme and port,
// which is another origin, so the second request must arrive without an Authorization header.
TEST_F(KyfetchHttps, FollowsARedirectToHttpsWithoutTheServersCredentials) {
    // The TLS peer is made first because its port goes into the plain server's Location header.
    KyTlsLoopbackPeer secure(good.certificatePem, good.keyPem, {tlsAnswer("moved here")});
    ASSERT_TRUE(secure.isListening());
    const std::string target = httpsUrl(secure.port());
    KyScriptedPeer plain({KyPeerScript::answer("HTTP/1.1 301 Moved Permanently\r\nLocation: " +
                                               target + "\r\nContent-Length: 0\r\n\r\n")});
    const Outcome r =
        run({"-v", "-L", "-u", "bob:pw", "--cacert", caFile(), kytest::urlOf(plain, "/t.txt")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("moved here", r.out);
    // The TLS line directly after the redirect's line shows that the new connection was opened for
    // the redirect's target.
    EXPECT_TRUE(holds(r.err, "* redirect 1: " + target + "\n* SSL connection using ")) << r.err;
    ASSERT_TRUE(secure.finish());
    EXPECT_FALSE(holds(secure.record(0).request, "Authorization")) << secure.record(0).request;
}

namespace {

// An OpenSSL configuration of the whole process, as a system whose policy
// allows TLS 1.0 and 1.1 (Debian's refuses them) has it.
const char* const kOldVersionsAllowed = "openssl_conf = kytest_init\n"
                                        "[kytest_init]\n"
                                        "ssl_conf = kytest_ssl\n"
                                        "[kytest_ssl]\n"
                                        "system_default = kytest_tls\n"
                                        "[kytest_tls]\n"
                                        "MinProtocol = TLSv1\n"
                                        "CipherString = DEFAULT@SECLEVEL=0\n";

} // namespace

// kyfetch never speaks TLS 1.0 or 1.1, whatever the system allows. The
// configuration is read when OpenSSL starts, so it reaches kyfetch through
// OPENSSL_CONF; openssl s_client under the same configuration shows first
// that it does allow the old version. RSA certificates: an Ed25519 key
// cannot sign in TLS 1.0 or 1.1.
TEST_F(KyfetchHttps, NoTlsBelowOneTwoEvenWhereThePolicyAllowsIt) {
    kytest::KyTestCertificates certificates;
    ASSERT_TRUE(certificates.make());
    const std::string certificate =
        kytest::readWholeFile(certificates.certificate(kytest::KyServerCertificate::Good));
    const std::string key = kytest::readWholeFile(certificates.key());
    ASSERT_TRUE(work.writeFile("old-versions.cnf", kOldVersionsAllowed));
    const std::string configuration = "OPENSSL_CONF=" + work.file("old-versions.cnf");
    struct Case {
        const char* protocol; // as openssl names it
        int version;
        int exitCode;
    };
    const Case cases[] = {
        {"TLSv1", TLS1_VERSION, 35},
        {"TLSv1.1", TLS1_1_VERSION, 35},
        {"TLSv1.2", TLS1_2_VERSION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        KyTlsPeerScript probe = tlsAnswer("probed");
        probe.version = c.version;
        KyTlsPeerScript fetch = tlsAnswer("fetched");
        fetch.version = c.version;
        KyTlsLoopbackPeer peer(certificate, key, {probe, fetch});
        ASSERT_TRUE(peer.isListening());
        const std::string address = "127.0.0.1:" + std::to_string(peer.port());
        std::string said;
        std::string why;
        ASSERT_TRUE(kytest::runProgram({"env", configuration, "openssl", "s_client", "-connect",
                                        address, "-CAfile", certificates.caFile()},
                                       "", &said, &why))
            << why;
        EXPECT_TRUE(holds(said, std::string("Protocol  : ") + c.protocol + "\n"))
            << "the configuration allows the version: " << said;
        const Outcome r =
            run({"--cacert", certificates.caFile(), httpsUrl(peer.port())}, {configuration});
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_EQ(c.exitCode == 0 ? "fetched" : "", r.out);
        ASSERT_TRUE(peer.finish());
        EXPECT_EQ(peer.record(1).version, c.exitCode == 0 ? c.version : 0);
    }
}
