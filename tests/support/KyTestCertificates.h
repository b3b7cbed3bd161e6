#ifndef KYHTTP_TESTS_SUPPORT_KYTESTCERTIFICATES_H
#define KYHTTP_TESTS_SUPPORT_KYTESTCERTIFICATES_H

#include "KyTempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kytest {

// The server certificates that KyTestCertificates makes, all with one key.
enum class KyServerCertificate {
    Good,      // IP:127.0.0.1 and DNS:localhost, signed by the trusted CA
    Expired,   // the same names and CA, but past its end
    OtherName, // DNS:other.example only, signed by the trusted CA
    UnknownCa, // IP:127.0.0.1 and DNS:localhost, signed by a CA nobody trusts
    // Subject CN=localhost and no subjectAltName, signed by the trusted CA.
    CommonNameOnly,
    // IP:177.0.0.1 only, signed by the trusted CA: "0177.0.0.1" (127.0.0.1
    // to the resolver) misread as decimal.
    DecimalReading,
};

// Throw-away certificates made with the openssl command line (RSA 2048) in
// a folder of their own, which the destructor removes: a CA for the tests to
// trust and the server certificates above.
//
//     KyTestCertificates certificates;
//     ASSERT_TRUE(certificates.make());
//     options.caFile = certificates.caFile().c_str();
class KyTestCertificates {
public:
    KyTestCertificates() : dir("kytest-certs") {}

    // Runs openssl for every file; says why when a step fails.
    testing::AssertionResult make();
    // The CA to trust, as a PEM file.
    std::string caFile() const { return dir.file("ca.pem"); }
    // The PEM file of a server certificate.
    std::string certificate(KyServerCertificate kind) const;
    // The key of every server certificate (PEM, unencrypted).
    std::string key() const { return dir.file("server.key"); }

private:
    testing::AssertionResult run(const std::vector<std::string>& argv);
    testing::AssertionResult sign(const char* name, const char* request, const char* caName,
                                  const char* days, const char* extensions);

    KyTempDir dir;
};

} // namespace kytest

#endif
