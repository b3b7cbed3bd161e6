#ifndef KYHTTP_NET_KYTLSRECORDREADER_H
#define KYHTTP_NET_KYTLSRECORDREADER_H

#include <cstdint>

#include "net/KyTlsTransport.h"

namespace LW_HTTP {

// What decrypting the bytes at the front of the reader's buffer gave.
struct KyTlsRecordResult {
    enum class Kind {
        Data,       // one record, decrypted in place (it may hold no bytes)
        Incomplete, // the bytes do not hold a whole record yet
        Closed,     // the record was the peer's close_notify
        Handshake,  // a handshake message after the handshake (a ticket, a
                    // key update): the decoder has taken it
        Failed,     // the record is bad, or the session is
    };
    Kind kind = Kind::Failed;
    // Data: where the plaintext lies within the bytes given.
    int32_t plainOffset = 0;
    int32_t plainLength = 0;
    // Data, Closed, Handshake: how many bytes at the end of those given
    // belong to later records. Data and Closed leave fewer than were given;
    // Handshake may leave them all (the message was whole in bytes given
    // before, and those given now are the next record).
    int32_t extraLength = 0;
};

// The engine's side of the reader: decrypts one record in place.
class KyTlsRecordDecoder {
public:
    // Decrypts the record at the start of bytes[0, length), in place.
    virtual KyTlsRecordResult decrypt(uint8_t* bytes, int32_t length) = 0;

protected:
    ~KyTlsRecordDecoder() = default;
};

// The receive side of an engine that decrypts whole records in place, as
// Schannel's DecryptMessage does: ciphertext comes from the transport into
// one buffer of a fixed size (a record with its header and trailer), is
// decrypted where it lies, and its plaintext is handed out from there, also
// in parts, before the bytes of the next record are looked at. Bytes that
// came after a record (a decryption's "extra") wait at the front of the
// buffer for the next one. Nothing here trusts the decoder's numbers beyond
// the bytes it was given.
class KyTlsRecordReader {
public:
    KyTlsRecordReader() = default;
    ~KyTlsRecordReader();
    KyTlsRecordReader(const KyTlsRecordReader&) = delete;
    KyTlsRecordReader& operator=(const KyTlsRecordReader&) = delete;

    // Empties the reader and makes its buffer hold capacity bytes of
    // ciphertext, keeping held bytes (see hold). False when memory runs out
    // or capacity is below what is held.
    bool reserve(int32_t capacity);
    // Ciphertext that came before the reader took over (what the handshake
    // received past its last message), to be decrypted first. False when it
    // does not fit.
    bool hold(const uint8_t* bytes, int32_t length);
    // Up to length decrypted bytes, taken or (take false) left for the next
    // call: waits for one whole record when no plaintext is held. The
    // count; 0 after close_notify (and ever after); or a negative code:
    // -13 (the transport's time ran out; the bytes so far stay), -73 (the
    // peer closed or reset without close_notify), -75 (a bad record, one
    // larger than the buffer, or a long run of records without plaintext),
    // or the transport's own code. Failures other than -13 stay.
    int32_t read(void* buffer, int32_t length, bool take, KyTlsTransport& transport,
                 KyTlsRecordDecoder& decoder);
    // Forgets everything held, the buffer stays.
    void clear();
    // True while ciphertext or plaintext that came from the peer is held.
    bool holdsBytes() const { return cipherLength > 0 || plainLength > 0; }

private:
    int32_t copyPlain(void* buffer, int32_t length, bool take);
    // Decrypts the ciphertext held: true when a step was made, false when
    // more bytes are needed (or a failure was noted).
    bool decryptHeld(KyTlsRecordDecoder& decoder);
    bool receiveMore(KyTlsTransport& transport, int32_t& code);
    void compact();

    uint8_t* buffer = nullptr;
    int32_t capacity = 0;
    int32_t cipherStart = 0;
    int32_t cipherLength = 0;
    int32_t plainStart = 0;
    int32_t plainLength = 0;
    // The ciphertext held is known to end inside a record.
    bool needMore = false;
    bool closed = false;
    int32_t failure = 0;
    int32_t stepsWithoutPlaintext = 0;
};

} // namespace LW_HTTP

#endif
