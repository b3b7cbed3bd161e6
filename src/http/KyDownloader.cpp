#include "http/KyDownloader.h"

#include <new>

#include "http/KyBodyTarget.h"
#include "http/KyConnectionPool.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyGatheredBody.h"
#include "http/KyHttpURLConnection.h"
#include "http/KyInputStream.h"
#include "http/KyRedirectFollower.h"
#include "http/KyURL.h"
#include "http/KyURLConnection.h"
#include "net/KyTlsSessionCache.h"

namespace LW_HTTP {

namespace {

// The streaming form hands its sink pieces of what has arrived, each
// received straight into the piece: one receive and one sink call for up to
// this many bytes.
constexpr int32_t kStreamPieceBytes = 64 * 1024;
// Bytes of a body beyond the destination are received into this much room
// and dropped; the first look past the kept bytes, which usually finds the
// end, needs no more than a small area.
constexpr int32_t kDropBytes = 64 * 1024;
constexpr int32_t kFirstDropBytes = 512;
// Results from here up are HTTP statuses.
constexpr int32_t kLowestStatus = 100;

// What one fetch makes, destroyed in this order whatever the outcome.
struct FetchParts {
    KyURL* url = nullptr;
    KyURLConnection* connection = nullptr;
    KyInputStream* stream = nullptr;

    FetchParts() = default;
    FetchParts(const FetchParts&) = delete;
    FetchParts& operator=(const FetchParts&) = delete;
    ~FetchParts() {
        delete url;
        delete connection;
        delete stream; // releases its reference to the socket
    }
};

// The streaming form: every arrival goes to the caller's sink from one piece.
class SinkTarget : public KyBodyTarget {
public:
    explicit SinkTarget(KyBodySink& sink) : sink(sink) {}
    ~SinkTarget() override { delete[] allocated; }
    SinkTarget(const SinkTarget&) = delete;
    SinkTarget& operator=(const SinkTarget&) = delete;

    void begin(int64_t declaredLength) override { sink.begin(declaredLength); }

    // The piece starts a page: wherever the heap puts a block, receiving
    // into it then never meets the aliasing that slows a copy whose
    // destination lies a little past its source within a page.
    char* room(int32_t& length) override {
        if (allocated == nullptr) {
            constexpr uintptr_t page = KyGatheredBody::kCopyAliasBytes;
            allocated = new (std::nothrow) char[kStreamPieceBytes + page];
            if (allocated == nullptr) {
                return nullptr;
            }
            piece = allocated + (page - reinterpret_cast<uintptr_t>(allocated) % page) % page;
        }
        length = kStreamPieceBytes;
        return piece;
    }

    int32_t arrived(int32_t length) override { return sink.write(piece, length); }

private:
    KyBodySink& sink;
    char* allocated = nullptr;
    char* piece = nullptr;
};

// The buffer form: the first bytes of the body, at most the destination's
// size, are received straight into the gathered blocks; the rest into an
// area of constant size, and dropped. A body's rest that the socket holds
// whole first (all of it, or what follows a first part) is received straight
// into the destination instead: its reading can no longer fail, and fresh
// memory for the blocks costs more than the look.
class GatherTarget : public KyBodyTarget {
public:
    GatherTarget(uint64_t keep, char* destination, bool mayHold)
        : gathered(keep, destination), destination(destination), keep(keep), mayHold(mayHold) {}
    ~GatherTarget() override { delete[] dropArea; }
    GatherTarget(const GatherTarget&) = delete;
    GatherTarget& operator=(const GatherTarget&) = delete;

    // The wire bytes of a body that fills the rest of the destination, with
    // room for the framing of small chunks: the socket holds no more than
    // the blocks would.
    int64_t bytesToHold() const override {
        const uint64_t left = keep - gathered.size();
        if (left == 0 || !mayHold || direct) {
            return 0;
        }
        return static_cast<int64_t>(left + left / kFramingShare + kFramingSlackBytes);
    }

    // No room reaches past the body's end: a chunked body is received
    // framing and all, then closed up, and nothing behind the body may be
    // written.
    void restIsHeld(int64_t dataBytes) override {
        direct = true;
        const uint64_t end = gathered.size() + static_cast<uint64_t>(dataBytes);
        directEnd = end < keep ? end : keep;
    }

    // A declared length sizes one block for the body; without memory for it
    // the blocks are made as bytes come.
    void begin(int64_t declaredLength) override {
        if (declaredLength > 0 && !direct) {
            gathered.expect(static_cast<uint64_t>(declaredLength));
        }
    }

    char* room(int32_t& length) override {
        if (direct) {
            return directRoom(length);
        }
        uint64_t free = 0;
        char* into = gathered.nextRoom(free);
        if (into != nullptr) {
            length =
                free < static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(free) : INT32_MAX;
            dropping = false;
            return into;
        }
        if (gathered.outOfMemory()) {
            return nullptr;
        }
        dropping = true;
        return dropRoom(length);
    }

    int32_t arrived(int32_t length) override {
        if (dropping) {
            hasDropped = true;
        } else if (direct) {
            written += static_cast<uint64_t>(length);
        } else {
            gathered.commit(static_cast<uint64_t>(length));
        }
        return 1;
    }

    bool wentStraightToTheDestination() const { return direct; }
    // Puts the bytes kept in the blocks into the destination when the body
    // came whole, in one copy; the bytes the destination now holds. The
    // part the socket held is there already, behind them.
    int64_t deliver(bool whole) const {
        if (!whole && !direct) {
            return 0;
        }
        gathered.copyTo(destination);
        return static_cast<int64_t>(gathered.size() + written);
    }

private:
    // The share of a body that the framing of small chunks may add.
    static constexpr uint64_t kFramingShare = 16;
    // The last chunk's line and a short trailer.
    static constexpr uint64_t kFramingSlackBytes = 4 * 1024;

    // Behind the bytes the blocks kept before the rest was held.
    char* directRoom(int32_t& length) {
        const uint64_t at = gathered.size() + written;
        const uint64_t free = directEnd > at ? directEnd - at : 0;
        if (free == 0) {
            dropping = true;
            return dropRoom(length);
        }
        dropping = false;
        length = free < static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(free) : INT32_MAX;
        return destination + at;
    }

    // Once bytes were dropped, more are likely: a larger area takes them in
    // fewer receives (the small one serves when there is no memory for it).
    char* dropRoom(int32_t& length) {
        if (hasDropped && dropArea == nullptr) {
            dropArea = new (std::nothrow) char[kDropBytes];
        }
        if (dropArea != nullptr) {
            length = kDropBytes;
            return dropArea;
        }
        length = kFirstDropBytes;
        return firstDropArea;
    }

    KyGatheredBody gathered;
    char* destination;
    uint64_t keep;
    bool mayHold;
    bool direct = false;
    uint64_t directEnd = 0; // where the held rest's bytes end in the destination
    uint64_t written = 0;   // into the destination, once direct
    char firstDropArea[kFirstDropBytes];
    char* dropArea = nullptr;
    bool dropping = false;
    bool hasDropped = false;
};

// What the connection's socket last recorded, for a caller that asked for it.
void noteSocketError(KyFetchInfo* info, const KyURLConnection& connection) {
    if (info != nullptr) {
        // openURLConnection makes no other kind of connection.
        info->socketError = static_cast<const KyHttpURLConnection&>(connection).getSocketError();
    }
}

int32_t bodyFailure(KyInputStream& stream) {
    return stream.timedOut() != 0 ? kFetchBodyTimedOut : kFetchBodyIncomplete;
}

// Whether the socket is to hold the rest of a body for its target: the
// body's first part goes to the target's blocks until the rest would fit.
class BodyHold {
public:
    BodyHold(KyInputStream& stream, KyBodyTarget& target)
        : stream(stream), target(target), trying(target.bytesToHold() > 0) {}

    // Before the target's room is asked for: asks the socket once the rest
    // would fit. A wait that ran out has failed the stream: the read tells.
    void askWhenDue() {
        if (trying && beforeAsking <= 0) {
            ask();
        }
    }
    // Cuts a room of the blocks so that they take no more than must come
    // before the next ask.
    void cut(int32_t& length) const {
        if (trying && length > beforeAsking) {
            length = static_cast<int32_t>(beforeAsking);
        }
    }
    void received(int32_t got) {
        if (trying) {
            beforeAsking -= got;
        }
    }

private:
    // Once the rest fits, the socket holds it: a second "later" means it
    // cannot, and the body is gathered to its end.
    static constexpr int32_t kMostLaterAnswers = 2;

    void ask() {
        const int64_t rest = target.bytesToHold();
        if (rest <= holdable) {
            int64_t bytes = 0;
            const KyInputStream::Hold outcome = stream.holdRestOfBody(rest, bytes);
            trying = outcome == KyInputStream::Hold::later && ++laterAnswers < kMostLaterAnswers;
            if (outcome == KyInputStream::Hold::later) {
                holdable = bytes;
            } else if (outcome == KyInputStream::Hold::held) {
                target.restIsHeld(bytes);
            }
        }
        // After a "later", holdable is below rest.
        beforeAsking = trying ? rest - holdable : 0;
    }

    KyInputStream& stream;
    KyBodyTarget& target;
    bool trying;
    int64_t holdable = INT64_MAX; // what the socket said it could hold
    int64_t beforeAsking = 0;     // bytes the blocks take before the next ask
    int32_t laterAnswers = 0;
};

// Receives the body of stream into target to its end; bodyLength counts what
// landed. kFetchOK or the code of the failure.
int32_t readBody(KyInputStream& stream, KyBodyTarget& target, int64_t& bodyLength) {
    BodyHold hold(stream, target);
    hold.askWhenDue(); // before begin: a body held whole needs no block
    const int64_t declared = stream.declaredBodyLength();
    target.begin(declared > 0 ? declared : -1);
    // Each receive takes what has arrived, as much as the room holds, but
    // never more than the body still owes: the time-out bounds the wait for
    // the next byte, and nothing after the body is taken.
    while (stream.eof() == 0) {
        hold.askWhenDue();
        int32_t length = 0;
        char* room = target.room(length);
        if (room == nullptr) {
            return kFetchNoMemory;
        }
        hold.cut(length);
        stream.readAvailable(room, length);
        if (stream.fail() != 0) {
            return bodyFailure(stream);
        }
        const int32_t got = stream.gcount();
        if (got > 0) {
            bodyLength += got;
            hold.received(got);
            if (target.arrived(got) == 0) {
                return kFetchSinkRefused;
            }
        }
    }
    return kFetchOK;
}

} // namespace

KyDownloader::KyDownloader(KyDownloaderConfig* config) : config(config) {}

KyDownloader::~KyDownloader() {
    delete pool; // its sockets' layers hand sessions to the cache until then
    delete tlsSessions;
}

void KyDownloader::closeConnections() {
    if (pool != nullptr) {
        pool->closeAll();
    }
}

int32_t KyDownloader::keptConnectionCount() const {
    return pool != nullptr ? pool->size() : 0;
}

int32_t KyDownloader::fetch(const KySimpleString& url, char* destination, int32_t size,
                            int32_t timeoutSeconds) {
    return fetch(url, destination, size, timeoutSeconds, nullptr);
}

int32_t KyDownloader::fetch(const KySimpleString& url, char* destination, int32_t size,
                            int32_t timeoutSeconds, KyFetchInfo* info) {
    // A null destination keeps nothing, like a size of 0.
    const uint64_t keep = (destination == nullptr || size <= 0) ? 0 : static_cast<uint64_t>(size);
    const bool mayHold = config != nullptr && config->getHoldBodyInSocket() != 0;
    GatherTarget gathered(keep, keep > 0 ? destination : nullptr, mayHold);
    int64_t bodyLength = 0;
    const int32_t result = fetchPieces(url, gathered, timeoutSeconds, bodyLength, info);
    // Only a whole body reaches the destination; a status other than 2xx
    // has one only when any status is accepted.
    const int64_t copied = gathered.deliver(result == kFetchOK || result >= kLowestStatus);
    if (info != nullptr) {
        info->bytesCopied = copied;
        info->bodyLength = bodyLength;
        info->bodyHeldBySocket = gathered.wentStraightToTheDestination() ? 1 : 0;
    }
    return result;
}

int32_t KyDownloader::fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                            int64_t* bodyLength) {
    int64_t delivered = 0;
    SinkTarget target(sink);
    const int32_t result = fetchPieces(url, target, timeoutSeconds, delivered, nullptr);
    if (bodyLength != nullptr) {
        *bodyLength = delivered;
    }
    return result;
}

int32_t KyDownloader::fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                            KyFetchInfo* info) {
    int64_t delivered = 0;
    SinkTarget target(sink);
    const int32_t result = fetchPieces(url, target, timeoutSeconds, delivered, info);
    if (info != nullptr) {
        info->bytesCopied = 0;
        info->bodyLength = delivered;
    }
    return result;
}

int32_t KyDownloader::fetchPieces(const KySimpleString& url, KyBodyTarget& target,
                                  int32_t timeoutSeconds, int64_t& bodyLength, KyFetchInfo* info) {
    bodyLength = 0;
    if (info != nullptr) {
        *info = KyFetchInfo(); // nothing of an earlier fetch stays
    }
    if (config == nullptr) {
        return kFetchNoConnection;
    }
    FetchParts parts;
    const bool reuse = config->getReuseConnections() != 0;
    if (reuse && pool == nullptr) {
        pool = new (std::nothrow) KyConnectionPool(); // without it, nothing is kept
        tlsSessions = newTlsSessionCache();
    }
    // Up to the 200 whose body is read here, redirects followed on the way.
    KyRedirectFollower follower(*config, timeoutSeconds, info, reuse ? pool : nullptr,
                                reuse ? tlsSessions : nullptr);
    const int32_t connected = follower.connect(url, parts.url, parts.connection);
    // The stream is ours whatever the result: under acceptAnyStatus a
    // redirect refused or one too many leaves its body's stream behind.
    parts.stream = parts.connection != nullptr ? parts.connection->getInputStream() : nullptr;
    // Under acceptAnyStatus a final status other than 2xx comes with its body.
    const bool statusWithBody = connected >= kLowestStatus && parts.stream != nullptr;
    if (connected != kFetchOK && !statusWithBody) {
        return connected;
    }
    if (parts.stream == nullptr || parts.stream->bad() != 0) {
        return kFetchNoBodyStream;
    }
    const int32_t result = readBody(*parts.stream, target, bodyLength);
    if (result == kFetchBodyIncomplete || result == kFetchBodyTimedOut) {
        noteSocketError(info, *parts.connection);
    }
    if (result == kFetchOK && reuse && pool != nullptr) {
        // openURLConnection makes no other kind of connection.
        auto& http = static_cast<KyHttpURLConnection&>(*parts.connection);
        pool->put(KyConnectionPool::routeKey(*parts.url, *config), http.takeReusableSocket());
    }
    return result != kFetchOK ? result : connected;
}

} // namespace LW_HTTP
