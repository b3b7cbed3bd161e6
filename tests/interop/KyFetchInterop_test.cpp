// Whole fetches against real servers and proxies on loopback: every route
// with bodies around the sizes of the stream's pieces and ring.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "support/KyRealPeers.h"

namespace {

// Fetches files of known content over each route and compares what arrives with the expected
// bytes, once in a caller's buffer and once through a sink. For each pair of route and size,
// prepare brings up the origin server and, where the route has one, the proxy, then hands back the
// URL and the proxy settings. The peers sit in static slots shared by the whole suite, so a case
// reuses what an earlier one started in the same process. Both fetches of a case go through one
// downloader.
enum class Route {
    nginxLength,
    nginxChunked,
    lighttpd,
    pythonHttpServer,
    squidToNginx,
    danteToNginx,
    microsocksToNginx,
};

const char* routeName(Route route) {
    switch (route) {
    case Route::nginxLength:
        return "NginxLength";
    case Route::nginxChunked:
        return "NginxChunked";
    case Route::lighttpd:
        return "Lighttpd";
    case Route::pythonHttpServer:
        return "PythonHttpServer";
    case Route::squidToNginx:
        return "SquidToNginx";
    case Route::danteToNginx:
        return "DanteToNginx";
    case Route::microsocksToNginx:
        return "MicrosocksToNginx";
    }
    return "?";
}

// Serves both as the list of files ensure writes and as the size parameter of the suite, so a size
// added here gets its file and its cases together. The last entry is 1048583 bytes.
const size_t kSizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, (1u << 20) + 7};

std::string fileName(size_t size) {
    return "f" + std::to_string(size) + ".bin";
}

// Collects a streamed body.
class StringSink : public LW_HTTP::KyBodySink {
public:
    // Appends, since a body may come in several pieces. The length must not be negative, because
    // the cast would turn it into a huge count.
    int32_t write(const char* bytes, int32_t length) override {
        body.append(bytes, static_cast<size_t>(length));
        return 1;
    }
    std::string body;
};

} // namespace

class KyFetchInterop : public testing::TestWithParam<std::tuple<Route, size_t>> {
public:
    // Each server starts on first use and stays up until the suite ends, so
    // a run of the whole table starts each of them once (ctest, which runs
    // every case in a process of its own, starts only what a case needs).
    static void TearDownTestSuite() {
        // Proxies go before the servers they forward to, with nginx last. Slots that no case
        // filled are null, and resetting them does nothing.
        for (std::unique_ptr<kytest::KyRealPeer>* peer :
             {&microsocks, &dante, &squid, &python, &lighttpd, &nginx}) {
            peer->reset();
        }
    }

protected:
    // Leaves a running peer alone and replaces one that has stopped. The slot holds a peer on
    // every way out, even a failed one.
    template <typename Peer>
    static testing::AssertionResult ensure(std::unique_ptr<kytest::KyRealPeer>& slot) {
        if (slot && slot->isRunning()) {
            return testing::AssertionSuccess();
        }
        slot.reset(new Peer());
        // Proxies fail this cast and start without files. A server gets the files of all sizes,
        // not just the current one, because later cases reuse it.
        if (auto* server = dynamic_cast<kytest::KyHttpServerPeer*>(slot.get())) {
            for (size_t size : kSizes) {
                if (!server->serveSized(fileName(size), size)) {
                    return testing::AssertionFailure() << "cannot write " << fileName(size);
                }
            }
        }
        return slot->start();
    }

    // The cast is unchecked, so the slot must be filled and hold an HTTP server, never a proxy.
    static kytest::KyHttpServerPeer& server(std::unique_ptr<kytest::KyRealPeer>& slot) {
        return static_cast<kytest::KyHttpServerPeer&>(*slot);
    }

    // Starts what the route needs; fills the URL and the configuration.
    testing::AssertionResult prepare(Route route, size_t size, LW_HTTP::KyDownloaderConfig& config,
                                     std::string& url) {
        const std::string name = "/" + fileName(size);
        testing::AssertionResult started = testing::AssertionSuccess();
        switch (route) {
        case Route::lighttpd:
            started = ensure<kytest::KyLighttpdPeer>(lighttpd);
            url = started ? server(lighttpd).url(name) : "";
            return started;
        case Route::pythonHttpServer:
            started = ensure<kytest::KyPythonHttpPeer>(python);
            url = started ? server(python).url(name) : "";
            return started;
        // The remaining routes all have nginx as their origin.
        default:
            break;
        }
        started = ensure<kytest::KyNginxPeer>(nginx);
        if (!started) {
            return started;
        }
        // The chunked route differs only in its path: size 1025 asks for /chunked/f1025.bin
        // instead of /f1025.bin.
        url = server(nginx).url(route == Route::nginxChunked ? "/chunked" + name : name);
        switch (route) {
        case Route::squidToNginx:
            started = ensure<kytest::KySquidPeer>(squid);
            // The port is read before the outcome is checked, which works because ensure has
            // filled the slot. If the start failed, the caller's assertion ends the case before
            // these settings are used.
            useProxy(config, 0, squid->port());
            break;
        case Route::danteToNginx:
            started = ensure<kytest::KyDantePeer>(dante);
            useProxy(config, 1, dante->port());
            break;
        case Route::microsocksToNginx:
            started = ensure<kytest::KyMicrosocksPeer>(microsocks);
            useProxy(config, 1, microsocks->port());
            break;
        default:
            break;
        }
        return started;
    }

    // Type 0 goes with squid, type 1 with the two SOCKS proxies.
    static void useProxy(LW_HTTP::KyDownloaderConfig& config, int32_t type, int port) {
        config.setUseProxy(1);
        config.setProxyType(type);
        config.setProxyHost("127.0.0.1");
        config.setProxyPort(port);
    }

    static std::unique_ptr<kytest::KyRealPeer> nginx;
    static std::unique_ptr<kytest::KyRealPeer> lighttpd;
    static std::unique_ptr<kytest::KyRealPeer> python;
    static std::unique_ptr<kytest::KyRealPeer> squid;
    static std::unique_ptr<kytest::KyRealPeer> dante;
    static std::unique_ptr<kytest::KyRealPeer> microsocks;
};

std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::nginx;
std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::lighttpd;
std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::python;
std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::squid;
std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::dante;
std::unique_ptr<kytest::KyRealPeer> KyFetchInterop::microsocks;

TEST_P(KyFetchInterop, BodyArrivesByteForByteIntoABufferAndAsAStream) {
    const Route route = std::get<0>(GetParam());
    const size_t size = std::get<1>(GetParam());
    const std::string expected = kytest::patternBytes(size);

    LW_HTTP::KyDownloaderConfig config;
    std::string url;
    ASSERT_TRUE(prepare(route, size, config, url));
    LW_HTTP::KyDownloader downloader(&config);

    // A destination larger than the body: the bytes after it stay as they were.
    constexpr size_t kSpare = 16;
    // With size 0 this still gives a buffer of 16 bytes, all of which must keep the filler.
    std::vector<char> destination(size + kSpare, '\xEE');
    LW_HTTP::KyFetchInfo info;
    ASSERT_EQ(0, downloader.fetch(url.c_str(), destination.data(),
                                  static_cast<int32_t>(destination.size()), 20, &info));
    EXPECT_EQ(static_cast<int64_t>(size), info.bodyLength);
    EXPECT_EQ(static_cast<int64_t>(size), info.bytesCopied);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a megabyte of binary data.
    EXPECT_TRUE(std::memcmp(destination.data(), expected.data(), size) == 0);
    EXPECT_EQ(std::string(kSpare, '\xEE'), std::string(destination.data() + size, kSpare));

    StringSink sink;
    // Starts at -1 so that a count left unset can't pass for the empty body's 0.
    int64_t streamed = -1;
    ASSERT_EQ(0, downloader.fetch(url.c_str(), sink, 20, &streamed));
    EXPECT_EQ(static_cast<int64_t>(size), streamed);
    EXPECT_TRUE(sink.body == expected) << "streamed body differs, " << sink.body.size() << " bytes";
}

// Seven routes times nine sizes make 63 cases.
INSTANTIATE_TEST_SUITE_P(RoutesAndSizes, KyFetchInterop,
                         testing::Combine(testing::Values(Route::nginxLength, Route::nginxChunked,
                                                          Route::lighttpd, Route::pythonHttpServer,
                                                          Route::squidToNginx, Route::danteToNginx,
                                                          Route::microsocksToNginx),
                                          testing::ValuesIn(kSizes)),
                         [](const testing::TestParamInfo<KyFetchInterop::ParamType>& info) {
                             // Yields names such as SquidToNginx_1025; googletest requires them to
                             // be unique and made of letters, digits and underscores.
                             return std::string(routeName(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });
