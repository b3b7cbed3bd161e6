// A whole fetch over the in-memory network against a scripted sequence of
// server answers (status lines, challenges, bodies, closes, resets and
// silences), the authorization negotiation included, directly, through an
// HTTP proxy or through a SOCKS proxy, into a buffer or a sink.
//
// Input: two option bytes, then answers separated by KyFuzzInput::kSeparator.
// The first byte of an answer says how the peer goes on after it: 0 reads
// the next request on the same connection, 1 closes, 2 resets, 3 stays silent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KyFuzzInput.h"
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "platform/memory/KyMemoryNetwork.h"

using namespace LW_HTTP;
using kyfuzz::check;
using memory::KyMemoryScript;

namespace {

constexpr uint16_t kServerPort = 80;
constexpr uint16_t kHttpProxyPort = 3128;
constexpr uint16_t kSocksProxyPort = 1080;
// Passwords that must never appear on the wire as they are.
constexpr const char* kServerPassword = "srv-secret-pw";
constexpr const char* kProxyPassword = "proxy-secret-pw";
constexpr char kCanary = '\x5c';
// More connections than any negotiation makes: the rest are refused.
constexpr size_t kMaxConnections = 16;

enum class Route { Direct, HttpProxy, Socks };

class CountingSink : public KyBodySink {
public:
    int32_t write(const char* bytes, int32_t length) override {
        check(bytes != nullptr && length > 0, "an empty piece handed to the sink");
        total += length;
        return 1;
    }
    int64_t total = 0;
};

// Splits the answers into connection scripts: answers whose control byte is 0
// share their connection with the next answer.
std::vector<KyMemoryScript> scriptsFor(kyfuzz::KyFuzzInput& input, Route route) {
    std::vector<KyMemoryScript> scripts;
    KyMemoryScript script;
    bool open = false;
    while (!input.atEnd() && scripts.size() < kMaxConnections) {
        const std::string answer = input.takeText();
        const uint8_t control = answer.empty() ? 1 : static_cast<uint8_t>(answer[0]);
        if (!open && route == Route::Socks) {
            script.expect(9).send(std::string("\0\x5a\0\0\0\0\0\0", 8));
        }
        open = true;
        script.expectHeaderBlock().send(answer.empty() ? answer : answer.substr(1));
        switch (control % 4) {
        case 0:
            continue;
        case 1:
            script.close();
            break;
        case 2:
            script.reset();
            break;
        default:
            script.stall();
            break;
        }
        scripts.push_back(script);
        script = KyMemoryScript();
        open = false;
    }
    if (open) {
        scripts.push_back(script.close());
    }
    return scripts;
}

void configure(KyDownloaderConfig& config, uint8_t options, Route route) {
    if (options & 4) {
        config.setWwwUserName("dom\\usr");
        config.setWwwPassword(kServerPassword);
    }
    if (options & 8) {
        config.setProxyUserName("puser");
        config.setProxyPassword(kProxyPassword);
    }
    config.setEscapeURLFlag((options >> 4) & 1);
    if (route == Route::HttpProxy) {
        config.setUseProxy(1);
        config.setProxyType(0);
        config.setProxyHost("proxy");
        config.setProxyPort(kHttpProxyPort);
    } else if (route == Route::Socks) {
        config.setUseProxy(1);
        config.setProxyType(1);
        config.setProxyHost("proxy");
        config.setProxyPort(kSocksProxyPort);
    }
}

bool isKnownResult(int32_t result, const std::string& answers) {
    const int32_t codes[] = {0, 1, 2, 3, 5, 7, 13, 14, 20, 22, 23, 24, 25, 28, 30, 31};
    for (int32_t code : codes) {
        if (result == code) {
            return true;
        }
    }
    // Otherwise the status of an answer, which needs three digits to read.
    return result >= 100 && result <= 999 &&
           answers.find(std::to_string(result)) != std::string::npos;
}

// answers: what the peers sent, which a client may echo (a Digest realm).
void checkRequests(const memory::KyMemoryNetwork& network, const std::string& answers) {
    const bool echoed = answers.find(kServerPassword) != std::string::npos ||
                        answers.find(kProxyPassword) != std::string::npos;
    for (uint64_t i = 0; i < network.connectionCount(); ++i) {
        const std::string sent = network.received(i);
        check(echoed || (sent.find(kServerPassword) == std::string::npos &&
                         sent.find(kProxyPassword) == std::string::npos),
              "a password went out as it is");
        check(sent.empty() || sent.find("GET ") != std::string::npos,
              "a request that is not a GET");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const uint8_t form = input.takeByte();
    const Route routes[] = {Route::Direct, Route::HttpProxy, Route::Socks, Route::Direct};
    const Route route = routes[options & 3];
    const int32_t timeouts[] = {2, 0, 30, 120};
    const int32_t timeout = timeouts[(options >> 5) & 3];
    const int32_t sizes[] = {0, 1, 4, 1023, 1024, 5000, 70000, -1};
    const int32_t destinationSize = sizes[form & 7];
    const bool streaming = (form & 8) != 0;
    // The whole-fetch deadline, when set, bounds the virtual time of the fetch.
    const int32_t deadline = (options & 0x80) != 0 ? 7 : 0;

    const std::string answers(reinterpret_cast<const char*>(data), size);
    memory::KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addHost("proxy", "10.0.0.9");
    const char* endpoint = route == Route::Direct ? "10.0.0.1" : "10.0.0.9";
    const uint16_t port = route == Route::Direct      ? kServerPort
                          : route == Route::HttpProxy ? kHttpProxyPort
                                                      : kSocksProxyPort;
    for (const KyMemoryScript& script : scriptsFor(input, route)) {
        network.addScript(endpoint, port, script);
    }
    network.setRecvPieceLimit((form >> 4) & 7);

    int32_t result = 0;
    {
        KyDownloaderConfig config;
        configure(config, options, route);
        config.setFetchDeadlineSeconds(deadline);
        KyDownloader downloader(&config);
        const KySimpleString url("http://srv/dir/a.txt?x=1");
        if (streaming) {
            CountingSink sink;
            int64_t delivered = -1;
            result = downloader.fetch(url, sink, timeout, &delivered);
            check(delivered == sink.total, "the streamed length differs from what the sink got");
        } else {
            std::vector<char> destination(destinationSize > 0 ? destinationSize : 1, kCanary);
            KyFetchInfo info;
            result = downloader.fetch(url, destination.data(), destinationSize, timeout, &info);
            check(info.bytesCopied >= 0 &&
                      info.bytesCopied <= (destinationSize > 0 ? destinationSize : 0),
                  "more bytes copied than the destination holds");
            check(result == 0 || info.bytesCopied == 0, "a failed fetch copied bytes");
            check(info.bodyLength >= info.bytesCopied, "copied more than the body held");
            for (size_t i = static_cast<size_t>(info.bytesCopied); i < destination.size(); ++i) {
                check(destination[i] == kCanary, "a byte past the copied body was written");
            }
        }
        check(config.getUseCache() == 0, "the fetch left useCache set");
    }
    check(isKnownResult(result, answers), "a result code outside the table");
    check(network.openHandles() == 0, "a socket handle leaked");
    check(network.startupBalance() == 0, "startup and cleanup out of balance");
    check((timeout == 0 && deadline == 0) || !network.blockedForever(),
          "a receive would block for ever");
    check(deadline == 0 || network.now() <= deadline, "the fetch ran past its deadline");
    checkRequests(network, answers);
    return 0;
}
