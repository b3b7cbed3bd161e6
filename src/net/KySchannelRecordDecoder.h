#ifndef KYHTTP_NET_KYSCHANNELRECORDDECODER_H
#define KYHTTP_NET_KYSCHANNELRECORDDECODER_H

#include <cstdint>

#include "net/KyTlsRecordReader.h"

namespace LW_HTTP {

// What one call of Schannel's receive side gave, in its own terms, with the
// numbers of its output buffers.
struct KySchannelStep {
    enum class Status {
        Ok,             // SEC_E_OK
        Incomplete,     // SEC_E_INCOMPLETE_MESSAGE: more bytes are needed
        Renegotiate,    // SEC_I_RENEGOTIATE: a handshake message came
        ContextExpired, // SEC_I_CONTEXT_EXPIRED: the peer's close_notify
        ContinueNeeded, // SEC_I_CONTINUE_NEEDED: a whole new handshake is asked for
        Failed,         // any other status, or the output token could not be sent
    };
    Status status = Status::Failed;
    // DecryptMessage's SECBUFFER_DATA within the bytes given; no plaintext
    // when there is no such buffer (plainOffset -1).
    int32_t plainOffset = -1;
    int32_t plainLength = 0;
    // The count of SECBUFFER_EXTRA: bytes at the end of those given that the
    // call left (0 when it gave no such buffer).
    int32_t extraLength = 0;
};

// The two calls of Schannel that the receive side makes; each works on the
// bytes it is given, in place.
class KySchannelRecordCalls {
public:
    // DecryptMessage over bytes[0, length), the first record decrypted in place.
    virtual KySchannelStep decryptMessage(uint8_t* bytes, int32_t length) = 0;
    // InitializeSecurityContext with bytes[0, length) as its input token
    // (length may be 0); any output token goes to the peer before it returns.
    virtual KySchannelStep continueHandshake(uint8_t* bytes, int32_t length) = 0;

protected:
    ~KySchannelRecordCalls() = default;
};

// Schannel's receive side as a KyTlsRecordReader sees it. A handshake
// message after the handshake (a TLS 1.3 session ticket or key update) makes
// DecryptMessage return SEC_I_RENEGOTIATE; InitializeSecurityContext then
// gets that call's SECBUFFER_EXTRA bytes at once, and decrypting goes on
// only after it has returned, with whatever it left. It may take none of
// them: they are then the next records to decrypt. A message that is not
// whole yet goes back to InitializeSecurityContext with the bytes that
// follow. A renegotiation of TLS 1.2 (a new handshake inside the stream) is
// refused.
class KySchannelRecordDecoder : public KyTlsRecordDecoder {
public:
    // Keeps calls for its lifetime.
    explicit KySchannelRecordDecoder(KySchannelRecordCalls& calls) : calls(calls) {}

    KyTlsRecordResult decrypt(uint8_t* bytes, int32_t length) override;
    // Forgets a handshake message under way, for a new session.
    void clear() { handshakeMessagePending = false; }

private:
    KyTlsRecordResult decryptRecord(uint8_t* bytes, int32_t length);
    // Gives bytes[consumed, length) to InitializeSecurityContext, the first
    // consumed bytes being a record that DecryptMessage took.
    KyTlsRecordResult continueHandshake(uint8_t* bytes, int32_t length, int32_t consumed);

    KySchannelRecordCalls& calls;
    // InitializeSecurityContext waits for the rest of a handshake message.
    bool handshakeMessagePending = false;
};

} // namespace LW_HTTP

#endif
