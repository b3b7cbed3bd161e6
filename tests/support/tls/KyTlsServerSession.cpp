#include "KyTlsServerSession.h"

#include <algorithm>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace kytest {

namespace {

bool takeCredentials(SSL_CTX* context, const std::string& certificatePem,
                     const std::string& keyPem) {
    BIO* certificateText = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
    BIO* keyText = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
    X509* certificate =
        certificateText ? PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
    const bool taken = certificate != nullptr && key != nullptr &&
                       SSL_CTX_use_certificate(context, certificate) == 1 &&
                       SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateText);
    BIO_free(keyText);
    return taken;
}

} // namespace

KyTlsServerSession::KyTlsServerSession(const std::string& certificatePem, const std::string& keyPem,
                                       int version) {
    context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return;
    }
    if (version != 0 && version < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_cipher_list(context, "DEFAULT@SECLEVEL=0");
    }
    SSL_CTX_set_min_proto_version(context, version != 0 ? version : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, version != 0 ? version : TLS1_3_VERSION);
    if (!takeCredentials(context, certificatePem, keyPem)) {
        failureText = "the certificate or key was not taken";
        return;
    }
    SSL* made = SSL_new(context);
    input = BIO_new(BIO_s_mem());
    output = BIO_new(BIO_s_mem());
    if (made == nullptr || input == nullptr || output == nullptr) {
        SSL_free(made);
        BIO_free(input);
        BIO_free(output);
        input = output = nullptr;
        return;
    }
    SSL_set_bio(made, input, output);
    SSL_set_accept_state(made);
    session = made;
}

KyTlsServerSession::~KyTlsServerSession() {
    SSL_free(session);
    SSL_CTX_free(context);
}

bool KyTlsServerSession::fail(const char* what) {
    failed = true;
    char detail[256];
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    failureText = std::string(what) + ": " + detail;
    ERR_clear_error();
    return false;
}

void KyTlsServerSession::drain(std::string& out) {
    char block[16384];
    for (;;) {
        const int n = BIO_read(output, block, sizeof block);
        if (n <= 0) {
            return;
        }
        out.append(block, static_cast<std::size_t>(n));
    }
}

bool KyTlsServerSession::feed(const std::string& fromClient, std::string& out) {
    if (session == nullptr || failed) {
        return false;
    }
    if (!fromClient.empty() &&
        BIO_write(input, fromClient.data(), static_cast<int>(fromClient.size())) <= 0) {
        return fail("buffering the client's bytes");
    }
    if (!handshakeDone) {
        const int result = SSL_do_handshake(session);
        if (result == 1) {
            handshakeDone = true;
        } else if (SSL_get_error(session, result) != SSL_ERROR_WANT_READ) {
            drain(out); // the alert goes out
            return fail("handshake");
        }
    }
    while (handshakeDone && !closeNotifyReceived) {
        char block[16384];
        const int n = SSL_read(session, block, sizeof block);
        if (n > 0) {
            plaintext.append(block, static_cast<std::size_t>(n));
            continue;
        }
        const int kind = SSL_get_error(session, n);
        if (kind == SSL_ERROR_ZERO_RETURN) {
            closeNotifyReceived = true;
        } else if (kind != SSL_ERROR_WANT_READ) {
            drain(out);
            return fail("reading a record");
        }
        break;
    }
    drain(out);
    return true;
}

bool KyTlsServerSession::write(const std::string& plaintextOut, std::string& out,
                               std::size_t recordBytes) {
    if (session == nullptr || !handshakeDone) {
        return false;
    }
    const std::size_t piece = recordBytes != 0 ? recordBytes : plaintextOut.size();
    for (std::size_t at = 0; at < plaintextOut.size(); at += piece) {
        const std::size_t length = std::min(piece, plaintextOut.size() - at);
        if (SSL_write(session, plaintextOut.data() + at, static_cast<int>(length)) <= 0) {
            return fail("writing a record");
        }
        drain(out);
    }
    return true;
}

void KyTlsServerSession::withoutTickets() {
    if (session != nullptr) {
        SSL_set_num_tickets(session, 0);
        SSL_set_options(session, SSL_OP_NO_TICKET);
    }
}

std::string KyTlsServerSession::serverName() const {
    const char* name =
        session != nullptr ? SSL_get_servername(session, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name != nullptr ? name : "";
}

int KyTlsServerSession::version() const {
    return session != nullptr && handshakeDone ? SSL_version(session) : 0;
}

void KyTlsServerSession::closeNotify(std::string& out) {
    if (session != nullptr) {
        SSL_shutdown(session);
        ERR_clear_error();
        drain(out);
    }
}

} // namespace kytest
