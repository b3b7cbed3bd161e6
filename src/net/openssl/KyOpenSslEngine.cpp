#include "net/openssl/KyOpenSslEngine.h"

#include <new>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "foundation/KyJoinedText.h"
#include "net/openssl/KyOpenSslSessionCache.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kTimedOut = -13;
constexpr int32_t kSendFailed = -10;
constexpr int32_t kRecvFailed = -11;
constexpr int32_t kConnectionReset = -14;
// What before() gives when the read or write may go ahead.
constexpr int32_t kGoOn = 1;
// The BIO's type is only a label: BIO_get_new_index would hand out one of a
// few hundred numbers of the whole process for every engine.
constexpr int kBioType = BIO_TYPE_SOURCE_SINK;

KyOpenSslEngine* engineOf(BIO* bio) {
    return static_cast<KyOpenSslEngine*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    const int32_t n = engineOf(bio)->transportWrite(bytes, length);
    if (n == kTimedOut) {
        BIO_set_retry_write(bio);
    }
    return n < 0 ? -1 : n;
}

// A time-out asks OpenSSL to try again later, which keeps the session as it
// is; any other failure is final.
int bioRead(BIO* bio, char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    const int32_t n = engineOf(bio)->transportRead(bytes, length);
    if (n == kTimedOut) {
        BIO_set_retry_read(bio);
    }
    return n < 0 ? -1 : n;
}

long bioControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // every write goes out at once
    case BIO_CTRL_EOF:
        // Tells OpenSSL that a read of 0 was the peer's close, which without
        // close_notify it reports as an unexpected end.
        return engineOf(bio)->transportAtEnd() ? 1 : 0;
    default:
        return 0;
    }
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

bool isNameMismatch(long verifyResult) {
    return verifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
           verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// The subject as one line of "KEY=value" parts, most general first
// ("C=DE, O=Example, CN=srv"); "" when there is no certificate or no memory.
KySimpleString subjectLine(X509* certificate) {
    KySimpleString line;
    BIO* text = certificate != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
    if (text == nullptr) {
        return line;
    }
    const unsigned long flags = XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ;
    char* bytes = nullptr;
    if (X509_NAME_print_ex(text, X509_get_subject_name(certificate), 0, flags) >= 0) {
        const long length = BIO_get_mem_data(text, &bytes);
        if (length > 0 && bytes != nullptr) {
            line.assignBytes(static_cast<uint64_t>(length), bytes);
        }
    }
    BIO_free(text);
    return line;
}

bool isUnexpectedEnd(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_SSL &&
           ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// What the certificate must name: only its subjectAltName counts, never the
// subject's CN. An address is checked as the bytes the resolver read from
// it (OpenSSL's own reading of "0177.0.0.1" would be 177.0.0.1), an IPv6
// one without its brackets and zone.
int32_t nameTheCheck(X509_VERIFY_PARAM* check, const char* serverName, bool address) {
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                               X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    uint8_t bytes[kIPv6AddressBytes];
    int32_t length = 0;
    int named = 0;
    if (!address) {
        named = X509_VERIFY_PARAM_set1_host(check, serverName, 0);
    } else if ((length = readAddressLiteral(serverName, bytes)) != 0) {
        named = X509_VERIFY_PARAM_set1_ip(check, bytes, size_t(length));
    } else {
        named = X509_VERIFY_PARAM_set1_ip_asc(check, serverName);
    }
    return named == 1 ? 0 : kTlsHandshakeFailed;
}

// OpenSSL hands every session the server grants (a TLS 1.3 ticket may come
// with any record after the handshake) to the engine of the connection.
int onNewSession(SSL* ssl, SSL_SESSION* granted) {
    BIO* bio = SSL_get_rbio(ssl);
    auto* engine = bio != nullptr ? static_cast<KyOpenSslEngine*>(BIO_get_data(bio)) : nullptr;
    return engine != nullptr && engine->keepGrantedSession(granted) ? 1 : 0;
}

} // namespace

KyOpenSslEngine::KyOpenSslEngine(KyTlsTransport& transport, const KyTlsOptions& options)
    : transport(transport), caFile(options.caFile != nullptr ? options.caFile : ""),
      insecure(options.insecure), revocation(options.revocation) {}

KyOpenSslEngine::~KyOpenSslEngine() {
    reset();
    SSL_CTX_free(context);
    BIO_meth_free(bioMethod);
}

int32_t KyOpenSslEngine::transportRead(char* buffer, int32_t length) {
    // The first read of a handshake follows the ClientHello: while the
    // server works on its answer, the certificates it will be checked
    // against are loaded.
    if (trustPending && loadTrust() != 0) {
        return kRecvFailed;
    }
    const int32_t n = transport.receive(buffer, length);
    if (n == 0) {
        transportClosed = true;
    } else if (n < 0) {
        transportFailure = n;
    }
    return n;
}

int32_t KyOpenSslEngine::transportWrite(const char* buffer, int32_t length) {
    const int32_t n = transport.sendAll(buffer, length);
    if (n < 0) {
        transportFailure = n;
    }
    return n;
}

int32_t KyOpenSslEngine::prepareContext() {
    if (context != nullptr) {
        return 0;
    }
    if (bioMethod == nullptr) {
        bioMethod = BIO_meth_new(kBioType, "kyhttp socket");
        if (bioMethod == nullptr || BIO_meth_set_write(bioMethod, bioWrite) != 1 ||
            BIO_meth_set_read(bioMethod, bioRead) != 1 ||
            BIO_meth_set_ctrl(bioMethod, bioControl) != 1 ||
            BIO_meth_set_create(bioMethod, bioCreate) != 1) {
            return kTlsHandshakeFailed;
        }
    }
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) {
        return kTlsHandshakeFailed;
    }
    if (SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(made, TLS1_3_VERSION) != 1) {
        SSL_CTX_free(made);
        return kTlsHandshakeFailed;
    }
    // Fewer receives: OpenSSL takes what has arrived, not a record header
    // and then its body.
    SSL_CTX_set_read_ahead(made, 1);
    SSL_CTX_set_verify(made, insecure != 0 ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    if (sessionCache != nullptr) {
        SSL_CTX_set_session_cache_mode(made,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(made, onNewSession);
    }
    context = made;
    trustPending = insecure == 0;
    return 0;
}

// Parsing a CA file costs about as much as the server's signature, the
// system's whole bundle far more: loaded once the ClientHello is out (see
// transportRead), the time overlaps the server's. A context that could not
// load them is dropped, so that the next handshake tries again.
int32_t KyOpenSslEngine::loadTrust() {
    trustPending = false;
    const int loaded = caFile.isEmpty()
                           ? SSL_CTX_set_default_verify_paths(context)
                           : SSL_CTX_load_verify_locations(context, caFile.cStr(), nullptr);
    if (loaded != 1) {
        trustFailure = caFile.isEmpty() ? kTlsHandshakeFailed : kTlsCaFileUnreadable;
    }
    return trustFailure;
}

int32_t KyOpenSslEngine::prepareSession(const char* serverName) {
    session = SSL_new(context);
    BIO* bio = bioMethod != nullptr ? BIO_new(bioMethod) : nullptr;
    if (session == nullptr || bio == nullptr) {
        BIO_free(bio);
        return kTlsHandshakeFailed;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(session, bio, bio); // the session owns it from here on
    SSL_set_connect_state(session);
    const bool address = isAddressLiteral(serverName);
    if (!address && SSL_set_tlsext_host_name(session, serverName) != 1) {
        return kTlsHandshakeFailed;
    }
    offerKeptSession(serverName);
    return insecure == 0 ? nameTheCheck(SSL_get0_param(session), serverName, address) : 0;
}

int32_t KyOpenSslEngine::handshake(const char* serverName) {
    reset();
    if (serverName == nullptr || serverName[0] == '\0') {
        return kTlsHandshakeFailed;
    }
    ERR_clear_error();
    int32_t code = prepareContext();
    if (code == 0) {
        code = prepareSession(serverName);
    }
    if (code == 0 && SSL_connect(session) != 1) {
        code = handshakeFailure();
    }
    if (code == 0 && insecure == 0 && revocation == kTlsRevocationStrict) {
        code = kTlsRevocationUnknown;
    }
    ERR_clear_error();
    if (trustFailure != 0) {
        SSL_CTX_free(context);
        context = nullptr;
        trustFailure = 0;
    }
    if (code != 0) {
        if (offeredSession && sessionCache != nullptr) {
            sessionCache->forget(sessionKey); // the next handshake is a full one
        }
        reset();
        return code;
    }
    established = true;
    describeSession();
    return 0;
}

void KyOpenSslEngine::describeSession() {
    info.version = SSL_get_version(session);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(session);
    const char* name = cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : nullptr;
    if (name == nullptr && cipher != nullptr) {
        name = SSL_CIPHER_get_name(cipher);
    }
    info.cipher = name != nullptr ? name : "";
    info.subject = subjectLine(SSL_get0_peer_certificate(session));
    info.resumed = SSL_session_reused(session) == 1 ? 1 : 0;
    ERR_clear_error();
}

bool KyOpenSslEngine::holdsUnreadBytes() const {
    // Decrypted bytes, and those of records not yet processed.
    return session != nullptr && SSL_has_pending(session) == 1;
}

void KyOpenSslEngine::useSessionCache(KyTlsSessionCache* cache, const char* peer) {
    sessionCache = dynamic_cast<KyOpenSslSessionCache*>(cache);
    // A session skips the checks of the certificate: it is resumed only
    // under the settings that checked it.
    KyJoinedText key;
    key.add(peer != nullptr ? peer : "").add("\n").add(caFile).add("\n");
    key.add(insecure != 0 ? "insecure\n" : "checked\n");
    key.add(revocation == kTlsRevocationStrict ? "strict\n"
            : revocation == kTlsRevocationOff  ? "off\n"
                                               : "best effort\n");
    sessionPeer = key.take();
    if (sessionPeer.isEmpty()) {
        sessionCache = nullptr; // no memory: nothing is kept
    }
}

void KyOpenSslEngine::offerKeptSession(const char* serverName) {
    offeredSession = false;
    if (sessionCache == nullptr) {
        return;
    }
    KyJoinedText key;
    key.add(sessionPeer).add(serverName);
    sessionKey = key.take();
    SSL_SESSION* kept = sessionKey.isEmpty() ? nullptr : sessionCache->find(sessionKey);
    offeredSession = kept != nullptr && SSL_set_session(session, kept) == 1;
}

bool KyOpenSslEngine::keepGrantedSession(SSL_SESSION* granted) {
    if (sessionCache == nullptr || sessionKey.isEmpty() || SSL_SESSION_is_resumable(granted) != 1) {
        return false;
    }
    sessionCache->keep(sessionKey, granted);
    return true;
}

int32_t KyOpenSslEngine::handshakeFailure() {
    // Certificates that cannot be loaded come first, also when the
    // handshake failed before its first read.
    if ((trustPending && loadTrust() != 0) || trustFailure != 0) {
        return trustFailure;
    }
    if (insecure == 0) {
        const long verified = SSL_get_verify_result(session);
        if (verified != X509_V_OK) {
            return isNameMismatch(verified) ? kTlsNameMismatch : kTlsCertificateNotTrusted;
        }
    }
    return transportFailure == kTimedOut ? kTimedOut : kTlsHandshakeFailed;
}

void KyOpenSslEngine::reset() {
    SSL_free(session); // also frees the BIO
    session = nullptr;
    established = false;
    brokenCode = 0;
    timedOut = false;
    closeNotifySent = false;
    transportFailure = 0;
    transportClosed = false;
    info = KyTlsSessionInfo();
}

int32_t KyOpenSslEngine::before(int32_t length, int32_t notEstablished) {
    if (!established) {
        return notEstablished;
    }
    if (brokenCode != 0) {
        return brokenCode;
    }
    if (length < 1) {
        return 0;
    }
    ERR_clear_error();
    transportFailure = 0;
    return kGoOn;
}

int32_t KyOpenSslEngine::readOrPeek(void* buffer, int32_t length, bool take) {
    const int32_t ready = before(length, kRecvFailed);
    if (ready != kGoOn) {
        return ready;
    }
    const int result = take ? SSL_read(session, buffer, length) : SSL_peek(session, buffer, length);
    const int32_t n = result > 0 ? result : readFailure(result);
    ERR_clear_error();
    return n;
}

int32_t KyOpenSslEngine::read(void* buffer, int32_t length) {
    return readOrPeek(buffer, length, true);
}

int32_t KyOpenSslEngine::peek(void* buffer, int32_t length) {
    return readOrPeek(buffer, length, false);
}

int32_t KyOpenSslEngine::readFailure(int32_t result) {
    switch (SSL_get_error(session, result)) {
    case SSL_ERROR_ZERO_RETURN:
        return 0; // close_notify: the orderly end
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        timedOut = true;
        return kTimedOut;
    case SSL_ERROR_SYSCALL:
        // The transport failed (a reset) or ended, without close_notify.
        brokenCode = transportFailure == 0 || transportFailure == kConnectionReset
                         ? kTlsClosedWithoutNotify
                         : transportFailure;
        return brokenCode;
    default:
        brokenCode =
            isUnexpectedEnd(ERR_peek_error()) ? kTlsClosedWithoutNotify : kTlsProtocolError;
        return brokenCode;
    }
}

int32_t KyOpenSslEngine::write(const void* buffer, int32_t length) {
    const int32_t ready = before(length, kSendFailed);
    if (ready != kGoOn) {
        return ready;
    }
    const int result = SSL_write(session, buffer, length);
    const int32_t n = result == length ? length : writeFailure(result);
    ERR_clear_error();
    return n;
}

// A record that went out in part cannot be taken back: the session ends.
int32_t KyOpenSslEngine::writeFailure(int32_t result) {
    const int kind = SSL_get_error(session, result);
    if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
        timedOut = true;
        brokenCode = kTimedOut;
    } else if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
        brokenCode = transportFailure != 0 ? transportFailure : kSendFailed;
    } else {
        brokenCode = kTlsProtocolError;
    }
    return brokenCode;
}

void KyOpenSslEngine::shutdown() {
    if (!established || brokenCode != 0 || timedOut || closeNotifySent) {
        return;
    }
    closeNotifySent = true;
    ERR_clear_error();
    SSL_shutdown(session);
    ERR_clear_error();
}

KyTlsEngine* newTlsEngine(KyTlsTransport& transport, const KyTlsOptions& options) {
    return new (std::nothrow) KyOpenSslEngine(transport, options);
}

const char* tlsEngineName() {
    return "OpenSSL";
}

} // namespace LW_HTTP
