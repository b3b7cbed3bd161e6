#include "http/KyDownloader.h"

#include <cstring>
#include <new>

#include "http/KyByteBuffer.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpURLConnection.h"
#include "http/KyInputStream.h"
#include "http/KyRedirectFollower.h"
#include "http/KyURL.h"
#include "http/KyURLConnection.h"

namespace LW_HTTP {

namespace {

// The piece in which the buffer form reads the body stream.
constexpr int32_t kBufferPieceBytes = 1024;
// The streaming form hands larger pieces to its sink, each one what has
// arrived so far, received straight into the piece: one receive and one
// sink call for up to this many bytes.
constexpr int32_t kStreamPieceBytes = 64 * 1024;

// What one fetch makes, destroyed in this order whatever the outcome.
struct FetchParts {
    KyURL* url = nullptr;
    KyURLConnection* connection = nullptr;
    KyInputStream* stream = nullptr;
    char* scratch = nullptr;

    FetchParts() = default;
    FetchParts(const FetchParts&) = delete;
    FetchParts& operator=(const FetchParts&) = delete;
    ~FetchParts() {
        delete url;
        delete connection;
        delete stream; // releases its reference to the socket
        delete[] scratch;
    }
};

// Keeps the first bytes of the body, at most a destination's size, in a
// doubling buffer; the rest is counted by the fetch and dropped.
class GatheringSink : public KyBodySink {
public:
    explicit GatheringSink(uint64_t keep) : kept(keep) {}

    // A declared length sizes the block once instead of doubling it up to
    // there; without memory for it the block just grows as bytes come.
    void begin(int64_t declaredLength) override {
        if (declaredLength > 0) {
            const uint64_t declared = static_cast<uint64_t>(declaredLength);
            kept.reserve(declared < kept.limit() ? declared : kept.limit());
        }
    }

    int32_t write(const char* bytes, int32_t length) override {
        const uint64_t room = kept.limit() - kept.size();
        const uint64_t offered = static_cast<uint64_t>(length);
        const uint64_t take = offered < room ? offered : room;
        if (take > 0 && !kept.append(bytes, take)) {
            outOfMemory = true;
            return 0;
        }
        return 1;
    }

    KyByteBuffer kept;
    bool outOfMemory = false;
};

// The buffer form reads the stream in its 1024-byte pieces as specified;
// the streaming form's larger pieces take what has arrived.
void readPiece(KyInputStream& stream, char* scratch, int32_t pieceBytes) {
    if (pieceBytes > kBufferPieceBytes) {
        stream.readAvailable(scratch, pieceBytes);
    } else {
        stream.read(scratch, pieceBytes);
    }
}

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

} // namespace

KyDownloader::KyDownloader(KyDownloaderConfig* config) : config(config) {}

int32_t KyDownloader::fetch(const KySimpleString& url, char* destination, int32_t size,
                            int32_t timeoutSeconds) {
    return fetch(url, destination, size, timeoutSeconds, nullptr);
}

int32_t KyDownloader::fetch(const KySimpleString& url, char* destination, int32_t size,
                            int32_t timeoutSeconds, KyFetchInfo* info) {
    // A null destination keeps nothing, like a size of 0.
    const uint64_t keep = (destination == nullptr || size <= 0) ? 0 : static_cast<uint64_t>(size);
    GatheringSink gathered(keep);
    int64_t bodyLength = 0;
    int32_t result =
        fetchPieces(url, gathered, timeoutSeconds, kBufferPieceBytes, bodyLength, info);
    if (result == kFetchSinkRefused && gathered.outOfMemory) {
        result = kFetchNoMemory;
    }
    int64_t copied = 0;
    if (result == kFetchOK && gathered.kept.size() > 0) {
        std::memcpy(destination, gathered.kept.data(), gathered.kept.size());
        copied = static_cast<int64_t>(gathered.kept.size());
    }
    if (info != nullptr) {
        info->bytesCopied = copied;
        info->bodyLength = bodyLength;
    }
    return result;
}

int32_t KyDownloader::fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                            int64_t* bodyLength) {
    int64_t delivered = 0;
    const int32_t result =
        fetchPieces(url, sink, timeoutSeconds, kStreamPieceBytes, delivered, nullptr);
    if (bodyLength != nullptr) {
        *bodyLength = delivered;
    }
    return result;
}

int32_t KyDownloader::fetch(const KySimpleString& url, KyBodySink& sink, int32_t timeoutSeconds,
                            KyFetchInfo* info) {
    int64_t delivered = 0;
    const int32_t result =
        fetchPieces(url, sink, timeoutSeconds, kStreamPieceBytes, delivered, info);
    if (info != nullptr) {
        info->bytesCopied = 0;
        info->bodyLength = delivered;
    }
    return result;
}

int32_t KyDownloader::fetchPieces(const KySimpleString& url, KyBodySink& sink,
                                  int32_t timeoutSeconds, int32_t pieceBytes, int64_t& bodyLength,
                                  KyFetchInfo* info) {
    bodyLength = 0;
    if (info != nullptr) {
        info->serverAuthScheme = 0;
        info->proxyAuthScheme = 0;
        info->socketError = 0;
        info->tls = KyTlsSessionInfo();
        info->tunnelRefusedStatus = 0;
        info->finalURL = KySimpleString();
        info->redirectCount = 0;
        info->redirectURL = KySimpleString();
    }
    if (config == nullptr) {
        return kFetchNoConnection;
    }
    FetchParts parts;
    // Up to the 200 whose body is read here, redirects followed on the way.
    KyRedirectFollower follower(*config, timeoutSeconds, info);
    const int32_t connected = follower.connect(url, parts.url, parts.connection);
    if (connected != kFetchOK) {
        return connected;
    }
    parts.stream = parts.connection->getInputStream();
    if (parts.stream == nullptr || parts.stream->bad() != 0) {
        return kFetchNoBodyStream;
    }
    parts.scratch = new (std::nothrow) char[pieceBytes];
    if (parts.scratch == nullptr) {
        return kFetchNoMemory;
    }
    const int64_t declared = parts.stream->declaredBodyLength();
    sink.begin(declared > 0 ? declared : -1);
    while (parts.stream->eof() == 0) {
        readPiece(*parts.stream, parts.scratch, pieceBytes);
        if (parts.stream->fail() != 0) {
            noteSocketError(info, *parts.connection);
            return bodyFailure(*parts.stream);
        }
        const int32_t got = parts.stream->gcount();
        if (got > 0) {
            bodyLength += got;
            if (sink.write(parts.scratch, got) == 0) {
                return kFetchSinkRefused;
            }
        }
    }
    return kFetchOK;
}

} // namespace LW_HTTP
