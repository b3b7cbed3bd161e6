#ifndef KYHTTP_NET_WINDOWS_KYSCHANNELENGINE_H
#define KYHTTP_NET_WINDOWS_KYSCHANNELENGINE_H

#include <cstdint>
#include <memory>

#include "foundation/KySimpleString.h"
#include "net/KySchannelRecordDecoder.h"
#include "net/KyTlsEngine.h"
#include "net/KyTlsRecordReader.h"
#include "net/windows/KySchannelHeaders.h"
#include "net/windows/KySchannelVerifier.h"
#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {

class KySchannelSessionCache;

// The TLS engine of Windows: Schannel through the function table of the
// system's security provider (security.dll, loaded at the first handshake):
// AcquireCredentialsHandle with the Schannel package, the
// InitializeSecurityContext loop, EncryptMessage and DecryptMessage, and
// QueryContextAttributes for the stream sizes and the server's certificate,
// which KySchannelVerifier checks with crypt32.dll's functions (loaded
// at the first handshake too). Received records are decrypted in place
// by a KyTlsRecordReader through a KySchannelRecordDecoder.
class KySchannelEngine : public KyTlsEngine, private KySchannelRecordCalls {
public:
    // Keeps transport and a copy of options; loads nothing yet.
    KySchannelEngine(KyTlsTransport& transport, const KyTlsOptions& options);
    ~KySchannelEngine() override;
    KySchannelEngine(const KySchannelEngine&) = delete;
    KySchannelEngine& operator=(const KySchannelEngine&) = delete;

    int32_t handshake(const char* serverName) override;
    int32_t read(void* buffer, int32_t length) override;
    int32_t peek(void* buffer, int32_t length) override;
    int32_t write(const void* buffer, int32_t length) override;
    void shutdown() override;
    void reset() override;
    bool isEstablished() const override { return established; }
    bool holdsUnreadBytes() const override { return reader.holdsBytes(); }
    const KyTlsSessionInfo& sessionInfo() const override { return info; }
    void useSessionCache(KyTlsSessionCache* cache, const char* peer) override;

private:
    KySchannelStep decryptMessage(uint8_t* bytes, int32_t length) override;
    KySchannelStep continueHandshake(uint8_t* bytes, int32_t length) override;
    // Points credentials at the cache's handle, or at one of its own.
    int32_t acquireCredentials();
    int32_t runHandshake();
    int32_t finishHandshake(const uint8_t* leftover, int32_t length);
    // Checks the server's certificate (unless insecure) and notes its subject.
    int32_t checkCertificate();
    // Notes the version and cipher suite that the handshake agreed on.
    void describeSession();
    // One InitializeSecurityContext step over input (none for the first,
    // nor with a null input):
    // its status; its token goes to the peer; extra receives the count of
    // input bytes it left.
    SECURITY_STATUS step(uint8_t* input, int32_t length, bool first, int32_t& extra,
                         int32_t& sendCode);
    int32_t readOrPeek(void* buffer, int32_t length, bool take);
    char* target();

    KyTlsTransport& transport;
    KySimpleString caFile;
    int32_t insecure;
    platform::KySecurityLibrary library;
    const SecurityFunctionTableA* sspi = nullptr;
    KySchannelVerifier verifier;
    // The cache's handle when one was given, else this engine's own.
    KySchannelSessionCache* sessionCache = nullptr;
    CredHandle* credentials = nullptr;
    CredHandle ownCredentials = {};
    bool holdsOwnCredentials = false;
    CtxtHandle context = {};
    bool holdsContext = false;
    unsigned long requestFlags = 0;
    KySimpleString serverName;
    // The name the handshake gives Schannel (and so SNI); empty for an address.
    KySimpleString targetName;
    SecPkgContext_StreamSizes sizes = {};
    KyTlsRecordReader reader;
    KySchannelRecordDecoder decoder{*this};
    std::unique_ptr<uint8_t[]> sendBuffer;
    bool established = false;
    KyTlsSessionInfo info;
    int32_t brokenCode = 0;
    bool timedOut = false;
    bool closeNotifySent = false;
};

} // namespace LW_HTTP

#endif
