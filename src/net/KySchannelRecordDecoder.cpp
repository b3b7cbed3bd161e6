#include "net/KySchannelRecordDecoder.h"

namespace LW_HTTP {

namespace {

using Kind = KyTlsRecordResult::Kind;
using Status = KySchannelStep::Status;

// The content type of a TLS 1.2 alert record, in its first byte.
constexpr uint8_t kAlertRecord = 21;

KyTlsRecordResult resultOf(Kind kind, int32_t extraLength = 0) {
    KyTlsRecordResult result;
    result.kind = kind;
    result.extraLength = extraLength;
    return result;
}

} // namespace

KyTlsRecordResult KySchannelRecordDecoder::decrypt(uint8_t* bytes, int32_t length) {
    if (handshakeMessagePending) {
        return continueHandshake(bytes, length, 0);
    }
    return decryptRecord(bytes, length);
}

KyTlsRecordResult KySchannelRecordDecoder::decryptRecord(uint8_t* bytes, int32_t length) {
    const uint8_t contentType = length > 0 ? bytes[0] : 0;
    const KySchannelStep step = calls.decryptMessage(bytes, length);
    if (step.status == Status::Incomplete) {
        return resultOf(Kind::Incomplete);
    }
    if (step.extraLength < 0 || step.extraLength > length) {
        return resultOf(Kind::Failed);
    }
    switch (step.status) {
    case Status::Ok: {
        KyTlsRecordResult result = resultOf(Kind::Data, step.extraLength);
        if (step.plainOffset >= 0) {
            result.plainOffset = step.plainOffset;
            result.plainLength = step.plainLength;
        }
        // Wine's Schannel answers the peer's close_notify with SEC_E_OK and
        // no bytes, not SEC_I_CONTEXT_EXPIRED: an alert record that decrypts
        // to nothing is taken for it (a fatal alert fails the decryption).
        if (result.plainLength == 0 && contentType == kAlertRecord) {
            result.kind = Kind::Closed;
        }
        return result;
    }
    case Status::ContextExpired:
        return resultOf(Kind::Closed, step.extraLength);
    case Status::Renegotiate:
        handshakeMessagePending = true;
        return continueHandshake(bytes, length, length - step.extraLength);
    default:
        return resultOf(Kind::Failed);
    }
}

KyTlsRecordResult KySchannelRecordDecoder::continueHandshake(uint8_t* bytes, int32_t length,
                                                             int32_t consumed) {
    const int32_t given = length - consumed;
    const KySchannelStep step = calls.continueHandshake(bytes + consumed, given);
    if (step.status == Status::Incomplete) {
        // The record that DecryptMessage took is done with; the rest of the
        // message goes back to InitializeSecurityContext with more bytes.
        return consumed > 0 ? resultOf(Kind::Handshake, given) : resultOf(Kind::Incomplete);
    }
    // SEC_I_CONTINUE_NEEDED would be a renegotiation of TLS 1.2, which this
    // client does not take.
    if (step.status != Status::Ok || step.extraLength < 0 || step.extraLength > given) {
        return resultOf(Kind::Failed);
    }
    handshakeMessagePending = false;
    return resultOf(Kind::Handshake, step.extraLength);
}

} // namespace LW_HTTP
