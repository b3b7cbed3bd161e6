#ifndef KYHTTP_TESTS_SUPPORT_TLS_KYTLSTESTCREDENTIALS_H
#define KYHTTP_TESTS_SUPPORT_TLS_KYTLSTESTCREDENTIALS_H

#include <string>

namespace kytest {

// A throw-away CA and a server certificate signed by it, as PEM text.
struct KyTlsCredentials {
    std::string caPem;          // the CA's certificate: what a client trusts
    std::string certificatePem; // the server's, signed by the CA
    std::string keyPem;         // the server's private key
};

// Makes credentials in memory with Ed25519 keys, whose signatures have a
// fixed size, so that every handshake with them has the same length.
// altNames: the server certificate's subjectAltName ("IP:10.0.0.1,DNS:srv").
// validDays > 0: valid from an hour ago for that many days; otherwise the
// certificate expired yesterday. False when OpenSSL refused a step.
bool makeTlsCredentials(const std::string& altNames, int validDays, KyTlsCredentials* out);

} // namespace kytest

#endif
