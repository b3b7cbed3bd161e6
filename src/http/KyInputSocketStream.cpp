#include "http/KyInputSocketStream.h"

#include <cstring>
#include <new>

#include "net/KySocket.h"

namespace LW_HTTP {

namespace {

constexpr int32_t kSocketTimeoutCode = -13;
constexpr int32_t kWaitAll = 1;

} // namespace

KyInputSocketStream::KyInputSocketStream(KySocket* socket, int64_t contentLength,
                                         int32_t bufferSize)
    : socket(socket), bufferSize(bufferSize), declaredLength(contentLength) {
    // The reference is taken even if the arguments or the allocation then fail, because the
    // destructor releases any non-null socket.
    if (socket != nullptr) {
        socket->addRef();
        if (bufferSize >= kMinBufferSize && contentLength >= 0) {
            buffer = new (std::nothrow) char[bufferSize];
        }
    }
    // With eof and fail set from the start, the reading operations return before they touch the
    // null buffer or a null socket.
    if (buffer == nullptr) {
        eofFlag = 1;
        failFlag = 1;
        badFlag = 1;
        sourceDone = 1;
    }
}

KyInputSocketStream::~KyInputSocketStream() {
    if (socket != nullptr) {
        socket->release();
    }
    delete[] buffer;
}

int32_t KyInputSocketStream::usedBytes() const {
    // When the held bytes wrap, they are the tail of the ring plus its start: with bufferSize 8,
    // readPos 6 and writePos 2 that is 8 - 6 + 2 = 4.
    return writePos >= readPos ? writePos - readPos : bufferSize - readPos + writePos;
}

int32_t KyInputSocketStream::contiguousFreeBytes() const {
    if (writePos >= readPos) {
        // With readPos at 0 the last slot must stay free, or writePos would wrap onto readPos and
        // a full ring would look empty. For bufferSize 8, an empty ring at 0 offers 7 bytes.
        return bufferSize - writePos - (readPos == 0 ? 1 : 0);
    }
    return readPos - writePos - 1;
}

int32_t KyInputSocketStream::contiguousUsedBytes() const {
    return writePos >= readPos ? writePos - readPos : bufferSize - readPos;
}

void KyInputSocketStream::advanceWritePos(int32_t count) {
    writePos += count;
    if (writePos == bufferSize) {
        writePos = 0;
    }
}

void KyInputSocketStream::failSource() {
    // Only the source's own marks are set here, since the ring may still hold bytes; setting
    // failFlag now would make get and read refuse them.
    sourceFailed = 1;
    int32_t code = 0;
    socket->getErrorCode(code);
    if (code == kSocketTimeoutCode) {
        sourceTimedOut = 1;
    }
    sourceDone = 1;
}

void KyInputSocketStream::endSource() {
    // A declared body that is short has failed even if the peer closed in good order, for example
    // 60 bytes received of 100.
    if (declaredLength > 0 && bytesReceived < declaredLength) {
        failSource();
        return;
    }
    // Only an orderly close (a short receive with no error on the socket) ends
    // a close-delimited body: after a reset, a failed receive or a time-out
    // the peer may have had more to send.
    int32_t code = 0;
    socket->getErrorCode(code);
    if (code != 0) {
        failSource();
        return;
    }
    sourceDone = 1;
}

void KyInputSocketStream::countReceived(int32_t n) {
    // The room left is compared before adding, because signed overflow would be undefined.
    bytesReceived = n > INT64_MAX - bytesReceived ? INT64_MAX : bytesReceived + n;
}

void KyInputSocketStream::fillBuffer() {
    if (sourceDone || isRingFull()) {
        return;
    }
    // Free space that wraps takes two receives. With bufferSize 8 and an empty ring at position 5,
    // the first may fill 3 bytes up to the end, the second 4 from the start, which makes the full
    // 7.
    for (;;) {
        const int32_t want = limitToBodyOwed(contiguousFreeBytes());
        // Nothing is owed any more: the declared body is complete. haveData then finds the ring
        // empty and sets eof without fail.
        if (want <= 0) {
            return;
        }
        int32_t got = socket->recv(buffer + writePos, want, kWaitAll, 0);
        // Never trust a count beyond what was asked: the ring must stay whole.
        if (got > want) {
            got = want;
        }
        if (got > 0) {
            countReceived(got);
            advanceWritePos(got);
        }
        // A count below want is taken as the end of the source, so this receive has to wait for
        // all of want; one that returned early would cut the body off. The bytes it did bring are
        // already in the ring.
        if (got < want) {
            endSource();
            return;
        }
        if (isRingFull()) {
            return;
        }
    }
}

bool KyInputSocketStream::haveData() {
    if (usedBytes() > 0) {
        return true;
    }
    fillBuffer();
    if (usedBytes() > 0) {
        return true;
    }
    // Reached only when a caller needs a byte and none is left, so taking exactly the last byte of
    // a body does not yet set eof.
    eofFlag = 1;
    if (sourceFailed) {
        failFlag = 1;
    }
    if (sourceTimedOut) {
        timedOutFlag = 1;
    }
    return false;
}

int32_t KyInputSocketStream::takeByte() {
    // The cast keeps bytes from 0x80 up positive, so none of them can be mistaken for the -1 that
    // marks the end.
    const int32_t byte = static_cast<uint8_t>(buffer[readPos]);
    readPos = readPos + 1 == bufferSize ? 0 : readPos + 1;
    return byte;
}

int32_t KyInputSocketStream::get() {
    if (failFlag || eofFlag) {
        return -1;
    }
    if (hasPutback) {
        hasPutback = 0;
        return static_cast<uint8_t>(putbackByte);
    }
    if (!haveData()) {
        return -1;
    }
    return takeByte();
}

int32_t KyInputSocketStream::peek() {
    if (failFlag || eofFlag) {
        return -1;
    }
    if (hasPutback) {
        return static_cast<uint8_t>(putbackByte);
    }
    if (!haveData()) {
        return -1;
    }
    return static_cast<uint8_t>(buffer[readPos]);
}

void KyInputSocketStream::putback(char byte) {
    // There is one slot only, and a byte pushed back after the end would never be seen, as get
    // checks the flags first.
    if (failFlag || eofFlag || hasPutback) {
        return;
    }
    putbackByte = byte;
    hasPutback = 1;
}

void KyInputSocketStream::ignore(int32_t count, int32_t delimiter) {
    if (count < 0) {
        badFlag = 1;
        return;
    }
    if (failFlag || eofFlag) {
        return;
    }
    lastCount = 0;
    while (lastCount < count) {
        const int32_t byte = get();
        if (byte < 0) {
            return;
        }
        ++lastCount;
        // get yields 0..255 here, so a delimiter outside that range matches nothing and the skip
        // runs to count or to the end.
        if (byte == delimiter) {
            return;
        }
    }
}

void KyInputSocketStream::getline(char* destination, int32_t size, char delimiter) {
    if (destination == nullptr || size < 1) {
        badFlag = 1;
        return;
    }
    if (failFlag || eofFlag) {
        return;
    }
    lastCount = 0;
    int32_t stored = 0;
    // One place is kept for the zero. With size 4, "ab" and a delimiter store 2 bytes and count 3,
    // while "abc" and a delimiter store 3, count 3 and leave the delimiter for the next call.
    while (stored < size - 1) {
        const int32_t byte = get();
        if (byte < 0) {
            break;
        }
        ++lastCount;
        if (byte == static_cast<uint8_t>(delimiter)) {
            break;
        }
        destination[stored++] = static_cast<char>(byte);
    }
    destination[stored] = 0;
}

bool KyInputSocketStream::startRead(char* destination, int32_t count) {
    lastCount = 0;
    if (destination == nullptr || count < 1) {
        badFlag = 1;
        return false;
    }
    if (failFlag || eofFlag) {
        return false;
    }
    if (hasPutback) {
        hasPutback = 0;
        destination[lastCount++] = putbackByte;
    }
    return true;
}

void KyInputSocketStream::takeHeldRun(char* destination, int32_t count) {
    int32_t run = contiguousUsedBytes();
    // Held bytes that wrap need a second call: with bufferSize 8, readPos 6 and writePos 2, the
    // first takes 2 bytes and sets readPos to 0, the next takes the other 2.
    if (run > count - lastCount) {
        run = count - lastCount;
    }
    std::memcpy(destination + lastCount, buffer + readPos, static_cast<size_t>(run));
    lastCount += run;
    readPos += run;
    if (readPos == bufferSize) {
        readPos = 0;
    }
}

int32_t KyInputSocketStream::limitToBodyOwed(int32_t want) const {
    // A zero-length declared body is read to the peer's close.
    if (declaredLength != 0 && declaredLength - bytesReceived < want) {
        return static_cast<int32_t>(declaredLength - bytesReceived);
    }
    return want;
}

void KyInputSocketStream::read(char* destination, int32_t count) {
    if (!startRead(destination, count)) {
        return;
    }
    while (lastCount < count) {
        if (!haveData()) {
            return;
        }
        takeHeldRun(destination, count);
    }
}

int32_t KyInputSocketStream::receiveArrived(char* destination, int32_t count) {
    if (sourceDone) {
        return 0;
    }
    const int32_t want = limitToBodyOwed(count);
    if (want <= 0) {
        return 0;
    }
    int32_t got = socket->recvAvailable(destination, want);
    if (got > want) {
        got = want;
    }
    // Unlike in fillBuffer, a short count is normal here; only zero or less ends the source.
    if (got <= 0) {
        endSource();
        return 0;
    }
    countReceived(got);
    return got;
}

void KyInputSocketStream::readAvailable(char* destination, int32_t count) {
    if (!startRead(destination, count)) {
        return;
    }
    while (lastCount < count && usedBytes() > 0) {
        takeHeldRun(destination, count);
    }
    // Anything already handed out, even a lone pushed-back byte, ends the call, so it never waits
    // on the socket while it has something to return.
    if (lastCount > 0) {
        return;
    }
    lastCount = receiveArrived(destination, count);
    if (lastCount == 0) {
        haveData(); // nothing held and nothing more to come: eof, and any failure
    }
}

KyInputStream::Hold KyInputSocketStream::holdRestOfBody(int64_t mostBytes, int64_t& bytes) {
    const int64_t owed = declaredLength - bytesReceived;
    if (sourceDone || declaredLength <= 0 || owed <= 0 || owed > mostBytes) {
        return Hold::notHeld;
    }
    const int64_t granted = socket->beginHolding(owed);
    if (granted < owed) {
        socket->endHolding(0);
        bytes = granted;
        return granted > 0 ? Hold::later : Hold::notHeld;
    }
    // Woken by each arrival, so that the time-out bounds each wait as it
    // bounds a receive's, or when the queue is full, the peer has closed or
    // a failure waits: then the count stops growing, and the reads tell
    // what happened.
    int64_t queued = socket->queuedBytes();
    while (queued >= 0 && queued < owed) {
        // A look lets the socket tell the peer of the room it has grown to:
        // a peer that filled the room offered before would wait for that.
        char look = 0;
        socket->peekFurther(&look, 1);
        const int32_t waited = socket->awaitMoreThan(queued);
        if (waited == kSocketTimeoutCode) {
            socket->endHolding(0);
            failSource();
            return Hold::failed;
        }
        const int64_t now = waited == 0 ? socket->queuedBytes() : -1;
        queued = now > queued ? now : -1;
    }
    const bool held = queued >= owed;
    socket->endHolding(held ? owed : 0);
    if (!held) {
        return Hold::notHeld;
    }
    bytes = usedBytes() + hasPutback + owed; // the ring's bytes come first
    return Hold::held;
}

} // namespace LW_HTTP
