#include "net/windows/KySchannelEngine.h"

#include "net/windows/KySchannelSessionCache.h"

#include <cstring>
#include <new>

namespace LW_HTTP {

namespace {

constexpr int32_t kTimedOut = -13;
constexpr int32_t kSendFailed = -10;
constexpr int32_t kRecvFailed = -11;
// Room for the handshake's messages as they come: a record at least, and a
// long chain of certificates in several.
constexpr int32_t kHandshakeBufferBytes = 64 * 1024;
// InitializeSecurityContext rounds before a handshake counts as endless.
constexpr int32_t kMaxHandshakeRounds = 64;
// TLS 1.3 records may carry padding beyond the sizes Schannel reports for
// its own; the receive buffer allows for it.
constexpr int32_t kRecordSlack = 2048;

constexpr unsigned long kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                        ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                        ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// A failed status of the handshake as a code. Schannel checks no
// certificate itself (manual validation), but says so when it does.
int32_t handshakeCode(SECURITY_STATUS status) {
    switch (status) {
    case SEC_E_UNTRUSTED_ROOT:
    case SEC_E_CERT_EXPIRED:
    case SEC_E_CERT_UNKNOWN:
        return kTlsCertificateNotTrusted;
    case SEC_E_WRONG_PRINCIPAL:
        return kTlsNameMismatch;
    default:
        return kTlsHandshakeFailed;
    }
}

// The offset of the buffer within bytes[0, length), or -1 when it lies
// (even in part) outside them.
int32_t offsetWithin(const SecBuffer& buffer, const uint8_t* bytes, int32_t length) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer.pvBuffer);
    if (at < start || at - start > static_cast<uintptr_t>(length) ||
        buffer.cbBuffer > static_cast<unsigned long>(length) - (at - start)) {
        return -1;
    }
    return static_cast<int32_t>(at - start);
}

// The name a version of the protocol goes by, as OpenSSL writes it.
const char* protocolName(DWORD protocol) {
    if ((protocol & SP_PROT_TLS1_3) != 0) {
        return "TLSv1.3";
    }
    return (protocol & SP_PROT_TLS1_2) != 0 ? "TLSv1.2" : "";
}

// The ASCII name of a cipher suite in its fixed array of wide characters.
KySimpleString cipherSuiteName(const WCHAR* name, size_t capacity) {
    char ascii[128] = {};
    size_t length = 0;
    while (length < capacity && length + 1 < sizeof ascii && name[length] != 0 &&
           name[length] < 0x80) {
        ascii[length] = static_cast<char>(name[length]);
        ++length;
    }
    return KySimpleString(ascii, length);
}

// The subject as "CN=srv, O=Example"; "" when it cannot be written.
KySimpleString subjectLine(const platform::KyCryptFunctions& crypt, PCCERT_CONTEXT certificate) {
    char text[512] = {};
    const DWORD written = crypt.nameToStrA(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                           CERT_X500_NAME_STR, text, sizeof text);
    return written > 1 ? KySimpleString(text) : KySimpleString();
}

const SecBuffer* findBuffer(const SecBuffer* buffers, int count, unsigned long type) {
    for (int i = 0; i < count; ++i) {
        if (buffers[i].BufferType == type) {
            return &buffers[i];
        }
    }
    return nullptr;
}

} // namespace

KySchannelEngine::KySchannelEngine(KyTlsTransport& transport, const KyTlsOptions& options)
    : transport(transport), caFile(options.caFile != nullptr ? options.caFile : ""),
      insecure(options.insecure), verifier(options.revocation) {}

KySchannelEngine::~KySchannelEngine() {
    reset();
    if (holdsOwnCredentials) {
        sspi->FreeCredentialsHandle(&ownCredentials);
    }
}

char* KySchannelEngine::target() {
    // Schannel reads the name only; its parameter is not const.
    return targetName.isEmpty() ? nullptr : const_cast<char*>(targetName.cStr());
}

void KySchannelEngine::reset() {
    if (holdsContext) {
        sspi->DeleteSecurityContext(&context);
        holdsContext = false;
    }
    reader.clear();
    decoder.clear();
    established = false;
    info = KyTlsSessionInfo();
    brokenCode = 0;
    timedOut = false;
    closeNotifySent = false;
}

void KySchannelEngine::useSessionCache(KyTlsSessionCache* cache, const char* peer) {
    // Schannel finds the session by the credentials handle and target name.
    (void)peer;
    sessionCache = dynamic_cast<KySchannelSessionCache*>(cache);
}

int32_t KySchannelEngine::acquireCredentials() {
    credentials = sessionCache != nullptr ? sessionCache->credentials() : nullptr;
    if (credentials != nullptr) {
        return 0;
    }
    if (!holdsOwnCredentials) {
        holdsOwnCredentials = acquireSchannelCredentials(*sspi, ownCredentials);
    }
    credentials = holdsOwnCredentials ? &ownCredentials : nullptr;
    return credentials != nullptr ? 0 : kTlsHandshakeFailed;
}

int32_t KySchannelEngine::handshake(const char* name) {
    reset();
    if (name == nullptr || name[0] == '\0') {
        return kTlsHandshakeFailed;
    }
    if (sspi == nullptr) {
        sspi = library.load();
        if (sspi == nullptr) {
            return kTlsHandshakeFailed;
        }
    }
    if (!verifier.loadFunctions()) {
        return kTlsHandshakeFailed;
    }
    int32_t code = acquireCredentials();
    if (code == 0 && insecure == 0 && !caFile.isEmpty()) {
        code = verifier.loadCaFile(caFile.cStr());
    }
    if (code != 0) {
        return code;
    }
    serverName.assign(name);
    targetName.assign(isAddressLiteral(name) ? "" : name);
    requestFlags = kRequestFlags;
    code = runHandshake();
    if (code != 0) {
        reset();
    }
    return code;
}

SECURITY_STATUS KySchannelEngine::step(uint8_t* input, int32_t length, bool first, int32_t& extra,
                                       int32_t& sendCode) {
    SecBuffer in[2] = {{static_cast<unsigned long>(length), SECBUFFER_TOKEN, input},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription = {SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = sspi->InitializeSecurityContextA(
        credentials, first ? nullptr : &context, target(), requestFlags, 0, 0,
        first || input == nullptr ? nullptr : &inDescription, 0, first ? &context : nullptr,
        &outDescription, &attributes, nullptr);
    if (first && status >= 0) {
        holdsContext = true;
    }
    sendCode = 0;
    if (out[0].pvBuffer != nullptr) {
        if (out[0].cbBuffer > 0 && out[0].cbBuffer <= INT32_MAX) {
            const int32_t sent =
                transport.sendAll(out[0].pvBuffer, static_cast<int32_t>(out[0].cbBuffer));
            sendCode = sent < 0 ? sent : 0;
        }
        sspi->FreeContextBuffer(out[0].pvBuffer);
    }
    extra = 0;
    if (!first && in[1].BufferType == SECBUFFER_EXTRA &&
        in[1].cbBuffer <= static_cast<unsigned long>(length)) {
        extra = static_cast<int32_t>(in[1].cbBuffer);
    }
    return status;
}

int32_t KySchannelEngine::runHandshake() {
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kHandshakeBufferBytes]);
    if (!input) {
        return kTlsHandshakeFailed;
    }
    int32_t held = 0;
    bool first = true;
    bool needInput = false;
    for (int32_t round = 0; round < kMaxHandshakeRounds; ++round) {
        if (needInput) {
            if (held == kHandshakeBufferBytes) {
                return kTlsHandshakeFailed; // a message longer than any server sends
            }
            const int32_t n = transport.receive(input.get() + held, kHandshakeBufferBytes - held);
            if (n <= 0) {
                return n == kTimedOut ? kTimedOut : kTlsHandshakeFailed;
            }
            held += n;
        }
        int32_t extra = 0;
        int32_t sendCode = 0;
        const SECURITY_STATUS status = step(input.get(), held, first, extra, sendCode);
        first = false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (sendCode != 0) {
            return sendCode == kTimedOut ? kTimedOut : kTlsHandshakeFailed;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asks for a client certificate: there is none to give.
            requestFlags |= ISC_REQ_USE_SUPPLIED_CREDS;
            needInput = false;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            return handshakeCode(status);
        }
        // Bytes past the message just taken belong to the next one.
        std::memmove(input.get(), input.get() + held - extra, static_cast<size_t>(extra));
        held = extra;
        if (status == SEC_E_OK) {
            return finishHandshake(input.get(), held);
        }
        needInput = held == 0;
    }
    return kTlsHandshakeFailed;
}

int32_t KySchannelEngine::finishHandshake(const uint8_t* leftover, int32_t length) {
    if (sspi->QueryContextAttributesA(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
        sizes.cbMaximumMessage == 0 || sizes.cbMaximumMessage > 1024 * 1024 ||
        sizes.cbHeader > 1024 || sizes.cbTrailer > 1024) {
        return kTlsHandshakeFailed;
    }
    const int32_t recordBytes =
        static_cast<int32_t>(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
    sendBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(recordBytes)]);
    if (!sendBuffer || !reader.reserve(recordBytes + kRecordSlack) ||
        !reader.hold(leftover, length)) {
        return kTlsHandshakeFailed;
    }
    const int32_t code = checkCertificate();
    if (code != 0) {
        return code;
    }
    describeSession();
    established = true;
    return 0;
}

int32_t KySchannelEngine::checkCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    if (sspi->QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        return insecure == 0 ? kTlsCertificateNotTrusted : 0;
    }
    const int32_t code = insecure == 0 ? verifier.verify(certificate, serverName.cStr(),
                                                         transport.millisecondsLeft())
                                       : 0;
    if (code == 0) {
        info.subject = subjectLine(verifier.functions(), certificate);
    }
    verifier.functions().freeCertificateContext(certificate);
    return code;
}

void KySchannelEngine::describeSession() {
    SecPkgContext_ConnectionInfo connection = {};
    if (sspi->QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
        SEC_E_OK) {
        info.version = protocolName(connection.dwProtocol);
    }
    // Systems before Windows 10 (and Wine) may not name the suite.
    SecPkgContext_CipherInfo cipher = {};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (sspi->QueryContextAttributesA(&context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
        info.cipher = cipherSuiteName(cipher.szCipherSuite,
                                      sizeof cipher.szCipherSuite / sizeof cipher.szCipherSuite[0]);
    }
    // Not every Schannel answers this (Wine's does not): then no resumption
    // is reported.
    SecPkgContext_SessionInfo session = {};
    if (sspi->QueryContextAttributesA(&context, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK) {
        info.resumed = (session.dwFlags & SSL_SESSION_RECONNECT) != 0 ? 1 : 0;
    }
}

KySchannelStep KySchannelEngine::decryptMessage(uint8_t* bytes, int32_t length) {
    using Status = KySchannelStep::Status;
    SecBuffer buffers[4] = {{static_cast<unsigned long>(length), SECBUFFER_DATA, bytes},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = sspi->DecryptMessage(&context, &description, 0, nullptr);
    KySchannelStep step;
    switch (status) {
    case SEC_E_OK:
        step.status = Status::Ok;
        break;
    case SEC_E_INCOMPLETE_MESSAGE:
        step.status = Status::Incomplete;
        return step;
    case SEC_I_RENEGOTIATE:
        step.status = Status::Renegotiate;
        break;
    case SEC_I_CONTEXT_EXPIRED:
        step.status = Status::ContextExpired;
        break;
    default:
        return step;
    }
    const SecBuffer* extra = findBuffer(buffers, 4, SECBUFFER_EXTRA);
    if (extra != nullptr) {
        if (extra->cbBuffer > static_cast<unsigned long>(length)) {
            step.status = Status::Failed;
            return step;
        }
        step.extraLength = static_cast<int32_t>(extra->cbBuffer);
    }
    const SecBuffer* data = status == SEC_E_OK ? findBuffer(buffers, 4, SECBUFFER_DATA) : nullptr;
    if (data != nullptr) {
        step.plainOffset = offsetWithin(*data, bytes, length);
        step.plainLength = static_cast<int32_t>(data->cbBuffer);
        if (step.plainOffset < 0) {
            step.status = Status::Failed;
        }
    }
    return step;
}

KySchannelStep KySchannelEngine::continueHandshake(uint8_t* bytes, int32_t length) {
    using Status = KySchannelStep::Status;
    int32_t extra = 0;
    int32_t sendCode = 0;
    const SECURITY_STATUS status = step(bytes, length, false, extra, sendCode);
    KySchannelStep result;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        result.status = Status::Incomplete;
    } else if (sendCode == 0 && status == SEC_E_OK) {
        result.status = Status::Ok;
        result.extraLength = extra;
    } else if (sendCode == 0 && status == SEC_I_CONTINUE_NEEDED) {
        result.status = Status::ContinueNeeded;
    }
    return result;
}

int32_t KySchannelEngine::readOrPeek(void* buffer, int32_t length, bool take) {
    if (!established) {
        return kRecvFailed;
    }
    if (brokenCode != 0) {
        return brokenCode;
    }
    const int32_t n = reader.read(buffer, length, take, transport, decoder);
    if (n == kTimedOut) {
        timedOut = true;
    }
    return n;
}

int32_t KySchannelEngine::read(void* buffer, int32_t length) {
    return readOrPeek(buffer, length, true);
}

int32_t KySchannelEngine::peek(void* buffer, int32_t length) {
    return readOrPeek(buffer, length, false);
}

int32_t KySchannelEngine::write(const void* buffer, int32_t length) {
    if (!established) {
        return kSendFailed;
    }
    if (brokenCode != 0) {
        return brokenCode;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const int32_t most = static_cast<int32_t>(sizes.cbMaximumMessage);
    uint8_t* header = sendBuffer.get();
    for (int32_t done = 0; done < length;) {
        const int32_t piece = length - done < most ? length - done : most;
        uint8_t* data = header + sizes.cbHeader;
        std::memcpy(data, bytes + done, static_cast<size_t>(piece));
        SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, data},
                                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, data + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
        if (sspi->EncryptMessage(&context, 0, &description, 0) != SEC_E_OK) {
            brokenCode = kTlsProtocolError;
            return brokenCode;
        }
        // The record is the three parts, one after the other in the buffer.
        const unsigned long total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        const int32_t sent = total <= sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer
                                 ? transport.sendAll(header, static_cast<int32_t>(total))
                                 : kTlsProtocolError;
        if (sent < 0) {
            timedOut = timedOut || sent == kTimedOut;
            brokenCode = sent;
            return brokenCode;
        }
        done += piece;
    }
    return length;
}

void KySchannelEngine::shutdown() {
    if (!established || brokenCode != 0 || timedOut || closeNotifySent) {
        return;
    }
    closeNotifySent = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc description = {SECBUFFER_VERSION, 1, &control};
    if (sspi->ApplyControlToken(&context, &description) != SEC_E_OK) {
        return;
    }
    // The alert comes out of the next step of the context.
    int32_t extra = 0;
    int32_t sendCode = 0;
    step(nullptr, 0, false, extra, sendCode);
}

KyTlsEngine* newTlsEngine(KyTlsTransport& transport, const KyTlsOptions& options) {
    return new (std::nothrow) KySchannelEngine(transport, options);
}

const char* tlsEngineName() {
    return "Schannel";
}

} // namespace LW_HTTP
