/*
 * Builds a test CA and a server certificate signed by it with OpenSSL, all in memory, and hands
 * them out as PEM text. A certificate is first filled in, then given its extensions and signed
 * last, because the signature covers all that came before. The CA must exist before the server
 * certificate, which takes its issuer name from the CA's subject and its signature from the CA's
 * key. Smart pointers free keys and certificates on the early returns, so a refused step only has
 * to return false.
 */
#include "KyTlsTestCredentials.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kytest {

namespace {

constexpr long kSecondsPerDay = 24 * 60 * 60;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension is freed here whether or not it was added; freeing null does nothing.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key named commonName, not signed yet, whose issuer is
// issuer (itself when null).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long serial, int validDays,
                            X509* issuer) {
    Certificate certificate(X509_new());
    if (!certificate) {
        return nullptr;
    }
    X509* made = certificate.get();
    // Offsets in seconds from now. 30 days gives -3600 to 2592000; 0 or less gives -172800 to
    // -86400, a period that is in order but already over.
    const long notBefore = validDays > 0 ? -3600 : -2 * kSecondsPerDay;
    const long notAfter = validDays > 0 ? validDays * kSecondsPerDay : -kSecondsPerDay;
    X509_NAME* name = X509_get_subject_name(made);
    // Version 2 means X.509 v3, as the field counts from zero; extensions need v3. The common name
    // must be entered before the issuer is set, because a certificate that is its own issuer
    // copies name as it stands then.
    const bool filled =
        X509_set_version(made, 2) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(made), serial) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(made), notBefore) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(made), notAfter) != nullptr &&
        X509_set_pubkey(made, key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(made, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
    if (!filled) {
        return nullptr;
    }
    return certificate;
}

// The bytes belong to the BIO, so they are copied before it is freed. A failure gives an empty
// string, which makeTlsCredentials checks for.
std::string pemOf(X509* certificate) {
    BIO* text = BIO_new(BIO_s_mem());
    std::string pem;
    if (text != nullptr && PEM_write_bio_X509(text, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(text, &data);
        pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(text);
    return pem;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* text = BIO_new(BIO_s_mem());
    std::string pem;
    // No cipher and no passphrase: the key is written unencrypted.
    if (text != nullptr &&
        PEM_write_bio_PrivateKey(text, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(text, &data);
        pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(text);
    return pem;
}

} // namespace

bool makeTlsCredentials(const std::string& altNames, int validDays, KyTlsCredentials* out) {
    Key caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    Key serverKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!caKey || !serverKey) {
        return false;
    }
    Certificate ca = makeCertificate(caKey.get(), "test-ca", 1, 30, nullptr);
    // X509_sign gets no digest because Ed25519 does its own hashing and refuses a separate one. It
    // returns the signature's size, so 0 is the failure.
    if (!ca || !addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        X509_sign(ca.get(), caKey.get(), nullptr) == 0) {
        return false;
    }
    // validDays applies to the server certificate only. The CA keeps its 30 days, so an expired
    // chain is expired at the server's certificate alone.
    Certificate server = makeCertificate(serverKey.get(), "server", 2, validDays, ca.get());
    if (!server || !addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames.c_str()) ||
        X509_sign(server.get(), caKey.get(), nullptr) == 0) {
        return false;
    }
    out->caPem = pemOf(ca.get());
    out->certificatePem = pemOf(server.get());
    out->keyPem = pemOf(serverKey.get());
    return !out->caPem.empty() && !out->certificatePem.empty() && !out->keyPem.empty();
}

} // namespace kytest
