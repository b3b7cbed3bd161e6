#include "net/KyTlsRecordReader.h"

#include <cstring>
#include <new>

#include "net/KyTlsEngine.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kTimedOut = -13;
constexpr int32_t kConnectionReset = -14;
// Records that hand out nothing (empty ones, handshake messages) in a row
// before the stream counts as hostile: each costs a decryption, not a wait.
constexpr int32_t kMaxStepsWithoutPlaintext = 64;

} // namespace

KyTlsRecordReader::~KyTlsRecordReader() {
    delete[] buffer;
}

void KyTlsRecordReader::clear() {
    cipherStart = cipherLength = plainStart = plainLength = 0;
    needMore = false;
    closed = false;
    failure = 0;
    stepsWithoutPlaintext = 0;
}

bool KyTlsRecordReader::reserve(int32_t newCapacity) {
    if (newCapacity < cipherLength || newCapacity < 1) {
        return false;
    }
    uint8_t* made = new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)];
    if (made == nullptr) {
        return false;
    }
    if (cipherLength > 0) {
        std::memcpy(made, buffer + cipherStart, static_cast<size_t>(cipherLength));
    }
    delete[] buffer;
    buffer = made;
    capacity = newCapacity;
    cipherStart = 0;
    plainStart = plainLength = 0;
    return true;
}

bool KyTlsRecordReader::hold(const uint8_t* bytes, int32_t length) {
    if (length < 0 || buffer == nullptr) {
        return length == 0;
    }
    compact();
    if (length > capacity - cipherLength) {
        return false;
    }
    std::memcpy(buffer + cipherLength, bytes, static_cast<size_t>(length));
    cipherLength += length;
    needMore = false;
    return true;
}

void KyTlsRecordReader::compact() {
    if (cipherStart > 0 && cipherLength > 0) {
        std::memmove(buffer, buffer + cipherStart, static_cast<size_t>(cipherLength));
    }
    cipherStart = 0;
}

int32_t KyTlsRecordReader::copyPlain(void* destination, int32_t length, bool take) {
    const int32_t n = length < plainLength ? length : plainLength;
    std::memcpy(destination, buffer + plainStart, static_cast<size_t>(n));
    if (take) {
        plainStart += n;
        plainLength -= n;
    }
    return n;
}

bool KyTlsRecordReader::decryptHeld(KyTlsRecordDecoder& decoder) {
    using Kind = KyTlsRecordResult::Kind;
    const KyTlsRecordResult result = decoder.decrypt(buffer + cipherStart, cipherLength);
    if (result.kind == Kind::Incomplete) {
        needMore = true;
        return false;
    }
    // A record takes at least one byte; a handshake message after the
    // handshake may be taken by the decoder alone, leaving every byte given.
    const int32_t mostLeft = result.kind == Kind::Handshake ? cipherLength : cipherLength - 1;
    if (result.kind == Kind::Failed || result.extraLength < 0 || result.extraLength > mostLeft) {
        failure = kTlsProtocolError;
        return false;
    }
    const int32_t consumed = cipherLength - result.extraLength;
    if (result.kind == Kind::Data) {
        if (result.plainOffset < 0 || result.plainLength < 0 ||
            result.plainOffset > consumed - result.plainLength) {
            failure = kTlsProtocolError;
            return false;
        }
        // The plaintext lies in the record's own bytes, before those kept.
        plainStart = cipherStart + result.plainOffset;
        plainLength = result.plainLength;
    } else if (result.kind == Kind::Closed) {
        closed = true;
    }
    cipherStart += consumed;
    cipherLength = result.extraLength;
    stepsWithoutPlaintext = plainLength > 0 ? 0 : stepsWithoutPlaintext + 1;
    if (stepsWithoutPlaintext > kMaxStepsWithoutPlaintext) {
        failure = kTlsProtocolError;
    }
    return true;
}

bool KyTlsRecordReader::receiveMore(KyTlsTransport& transport, int32_t& code) {
    compact();
    if (cipherLength == capacity) {
        failure = kTlsProtocolError; // a record longer than any the engine allows
        code = failure;
        return false;
    }
    const int32_t n = transport.receive(buffer + cipherLength, capacity - cipherLength);
    if (n > 0) {
        cipherLength += n > capacity - cipherLength ? capacity - cipherLength : n;
        needMore = false;
        return true;
    }
    if (n == kTimedOut) {
        code = kTimedOut;
        return false;
    }
    failure = n == 0 || n == kConnectionReset ? kTlsClosedWithoutNotify : n;
    code = failure;
    return false;
}

int32_t KyTlsRecordReader::read(void* destination, int32_t length, bool take,
                                KyTlsTransport& transport, KyTlsRecordDecoder& decoder) {
    if (buffer == nullptr) {
        return kTlsProtocolError;
    }
    if (length < 1) {
        return 0;
    }
    for (;;) {
        if (plainLength > 0) {
            return copyPlain(destination, length, take);
        }
        if (closed) {
            return 0;
        }
        if (failure != 0) {
            return failure;
        }
        if (cipherLength > 0 && !needMore) {
            decryptHeld(decoder);
            continue;
        }
        int32_t code = 0;
        if (!receiveMore(transport, code)) {
            return code;
        }
    }
}

} // namespace LW_HTTP
