// A whole fetch over the in-memory network against a scripted sequence of
// server answers (status lines, challenges, bodies, closes, resets and
// silences), the authorization negotiation included, directly, through an
// HTTP proxy or through a SOCKS proxy, once into a buffer and once into a
// sink, which must agree. Redirects are followed when the input asks: each
// hop is a further connection to the same peer (or proxy), and the server's
// credentials go to none whose Host is not the first URL's. The fourth route
// fetches an https URL through the HTTP proxy: the answers are the proxy's
// to its CONNECT requests (a 407 answered, a tunnel refused or opened), and
// after a 2xx the peer is no TLS server, so such a fetch never succeeds.
//
// Input: two option bytes, then answers separated by KyFuzzInput::kSeparator.
// The first byte of an answer says how the peer goes on after it: 0 reads
// the next request on the same connection, 1 closes, 2 resets, 3 stays silent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KyFuzzFraming.h"
#include "KyFuzzInput.h"
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyHttpResponseHeader.h"
#include "http/KyHttpURLConnection.h"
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
// Longer than the longest wait any plan allows (120 s per call times every
// call the header budget and the negotiation permit stays far below it).
constexpr int64_t kClockLimitSeconds = 100000000;
// More connections than any negotiation makes: the rest are refused.
constexpr size_t kMaxConnections = 16;
// With the hold on, a socket holds 32 KiB for the body: a small body is held
// whole, and one into the largest destination has its first part gathered.
constexpr uint64_t kHoldCapacity = 64 * 1024;

enum class Route { Direct, HttpProxy, Socks, HttpsTunnel };

class GatheringSink : public KyBodySink {
public:
    int32_t write(const char* bytes, int32_t length) override {
        check(bytes != nullptr && length > 0, "an empty piece handed to the sink");
        gathered.append(bytes, static_cast<size_t>(length));
        return 1;
    }
    std::string gathered;
};

// What the peer of one connection sends: its answers (without their control
// bytes), and whether it closes in order right after the first one.
struct ConnectionPlan {
    std::vector<std::string> answers;
    bool closesAfterFirst = false;
};

// What the fuzz input asks of one fetch.
struct Plan {
    uint8_t options = 0;
    bool followRedirects = false;
    Route route = Route::Direct;
    int32_t timeout = 0;
    int32_t deadline = 0;
    int32_t destinationSize = 0;
    int32_t pieceLimit = 0;
    bool hold = false; // setHoldBodyInSocket, on sockets that hold kHoldCapacity
    std::vector<KyMemoryScript> scripts;
    std::vector<ConnectionPlan> connections; // one for each script
    std::string answers;                     // the whole input, for the checks
};

// What a fetch delivered: its result and the body bytes it kept.
struct Outcome {
    int32_t result = -1;
    std::string body;
    int64_t bodyLength = 0;
};

// Splits the answers into connection scripts: answers whose control byte is 0
// share their connection with the next answer.
void scriptsFor(kyfuzz::KyFuzzInput& input, Plan& plan) {
    KyMemoryScript script;
    ConnectionPlan connection;
    bool open = false;
    while (!input.atEnd() && plan.scripts.size() < kMaxConnections) {
        const std::string answer = input.takeText();
        const uint8_t control = answer.empty() ? 1 : static_cast<uint8_t>(answer[0]);
        if (!open && plan.route == Route::Socks) {
            script.expect(9).send(std::string("\0\x5a\0\0\0\0\0\0", 8));
        }
        open = true;
        const std::string sent = answer.empty() ? answer : answer.substr(1);
        script.expectHeaderBlock().send(sent);
        connection.answers.push_back(sent);
        switch (control % 4) {
        case 0:
            continue;
        case 1:
            script.close();
            connection.closesAfterFirst = connection.answers.size() == 1;
            break;
        case 2:
            script.reset();
            break;
        default:
            script.stall();
            break;
        }
        plan.scripts.push_back(script);
        plan.connections.push_back(connection);
        script = KyMemoryScript();
        connection = ConnectionPlan();
        open = false;
    }
    if (open) {
        plan.scripts.push_back(script.close());
        connection.closesAfterFirst = connection.answers.size() == 1;
        plan.connections.push_back(connection);
    }
}

bool isInterim(int32_t status) {
    return status >= 100 && status <= 199 && status != 101;
}

// The body that the first answer of a connection frames by the reference
// rules, after any interim answers; found is false when that answer holds no
// 200 whose body framing can be read.
struct ReferenceAnswer {
    bool found = false;
    kyfuzz::ReferenceBody body;
};

ReferenceAnswer referenceFirstAnswer(const ConnectionPlan& connection) {
    ReferenceAnswer result;
    const std::string& text = connection.answers[0];
    uint64_t budget = KyHttpURLConnection::kMaxResponseHeaderBytes;
    size_t at = 0;
    for (;;) {
        // Line ends before a block are skipped, and count against the budget.
        size_t start = at;
        while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) {
            ++start;
        }
        const size_t blank = text.find("\r\n\r\n", start);
        if (blank == std::string::npos || blank + 4 - at > budget) {
            return result;
        }
        budget -= blank + 4 - at;
        KySimpleString block;
        block.assignBytes(blank + 4 - start, text.data() + start);
        const KyHttpResponseHeader header(block);
        at = blank + 4;
        const int32_t status = header.getStatusCode();
        if (isInterim(status)) {
            continue;
        }
        if (status != 200) {
            return result;
        }
        std::vector<kyfuzz::Field> fields;
        for (uint64_t i = 0; i < header.getFieldCount(); ++i) {
            const KySimpleString value = header.getFieldValue(i);
            fields.push_back({header.getFieldName(i).cStr(),
                              std::string(value.cStr(), static_cast<size_t>(value.length()))});
        }
        int64_t length = 0;
        const std::string rest = text.substr(at);
        switch (kyfuzz::referenceFraming(fields, length)) {
        case kyfuzz::ReferenceFraming::chunked:
            result.body = kyfuzz::referenceDecodeChunked(rest);
            break;
        case kyfuzz::ReferenceFraming::byLength:
            result.body.data =
                rest.substr(0, static_cast<size_t>(std::min<int64_t>(length, rest.size())));
            result.body.complete = static_cast<int64_t>(rest.size()) >= length;
            break;
        case kyfuzz::ReferenceFraming::byClose:
            result.body.data = rest;
            result.body.complete = connection.closesAfterFirst;
            break;
        default:
            return result;
        }
        result.found = true;
        return result;
    }
}

// A success read on a connection that carried one request must be the body
// that the first answer there frames, whole.
void checkSuccess(const Plan& plan, const memory::KyMemoryNetwork& network, const Outcome& outcome,
                  bool streaming) {
    if (outcome.result != 0 || network.connectionCount() == 0) {
        return;
    }
    const uint64_t last = network.connectionCount() - 1;
    const std::string sent = network.received(last);
    size_t requests = 0;
    for (size_t at = sent.find("\r\n\r\n"); at != std::string::npos;
         at = sent.find("\r\n\r\n", at + 4)) {
        ++requests;
    }
    if (requests != 1 || last >= plan.connections.size()) {
        return; // a body after a drained challenge: its place is the library's to find
    }
    const ReferenceAnswer expected = referenceFirstAnswer(plan.connections[last]);
    check(expected.found, "a success without a 200 whose body framing can be read");
    check(expected.body.complete, "a cut or mis-framed body taken for a whole one");
    check(outcome.bodyLength == static_cast<int64_t>(expected.body.data.size()),
          "a body length that differs from its framing");
    const std::string kept =
        streaming ? expected.body.data : expected.body.data.substr(0, outcome.body.size());
    check(outcome.body == kept, "body bytes that differ from their framing");
}

void configure(KyDownloaderConfig& config, const Plan& plan) {
    const uint8_t options = plan.options;
    const Route route = plan.route;
    if (plan.followRedirects) {
        config.setMaxRedirects(3);
        config.setDirectoryURLs(1);
    }
    if (options & 4) {
        config.setWwwUserName("dom\\usr");
        config.setWwwPassword(kServerPassword);
    }
    if (options & 8) {
        config.setProxyUserName("puser");
        config.setProxyPassword(kProxyPassword);
    }
    config.setEscapeURLFlag((options >> 4) & 1);
    config.setAllowHttps(route == Route::HttpsTunnel ? 1 : 0);
    if (route == Route::HttpProxy || route == Route::HttpsTunnel) {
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
    const int32_t codes[] = {0,  1,  2,  3,  5,  7,  13, 14, 16, 17, 18, 20,
                             22, 23, 24, 25, 28, 30, 31, 32, 33, 34, 35};
    for (int32_t code : codes) {
        if (result == code) {
            return true;
        }
    }
    // Otherwise the status of an answer, which needs three digits to read.
    return result >= 100 && result <= 999 &&
           answers.find(std::to_string(result)) != std::string::npos;
}

// True when request names another origin than the first URL's in its Host
// line (the one the request writer puts in every request).
bool goesToAnotherOrigin(const std::string& request) {
    const std::string field = "\r\nHost: ";
    const size_t at = request.find(field);
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = at + field.size();
    std::string host = request.substr(start, request.find("\r\n", start) - start);
    for (char& c : host) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return host != "srv:80";
}

// What goes to the proxy before a tunnel: CONNECT requests for the URL's
// origin, never with the server's credentials; after them only TLS bytes
// (which may hold anything, and are not looked at).
void checkConnectRequests(const std::string& sent) {
    const std::string request = "CONNECT srv:443 HTTP/1.1\r\nHost: srv:443\r\n";
    check(sent.empty() || sent.compare(0, request.size(), request) == 0,
          "a tunnel's connection that does not begin with its CONNECT");
    for (size_t start = 0, end = sent.find("\r\n\r\n");
         end != std::string::npos && sent.compare(start, 8, "CONNECT ") == 0;
         start = end + 4, end = sent.find("\r\n\r\n", start)) {
        const std::string block = sent.substr(start, end + 2 - start);
        check(block.compare(0, request.size(), request) == 0, "a CONNECT for another target");
        check(block.find("\r\nAuthorization: ") == std::string::npos,
              "the server's credentials went to the proxy");
    }
}

// answers: what the peers sent, which a client may echo (a Digest realm).
void checkRequests(const memory::KyMemoryNetwork& network, const std::string& answers,
                   Route route) {
    const bool echoed = answers.find(kServerPassword) != std::string::npos ||
                        answers.find(kProxyPassword) != std::string::npos;
    for (uint64_t i = 0; i < network.connectionCount(); ++i) {
        const std::string sent = network.received(i);
        check(echoed || (sent.find(kServerPassword) == std::string::npos &&
                         sent.find(kProxyPassword) == std::string::npos),
              "a password went out as it is");
        if (route == Route::HttpsTunnel) {
            checkConnectRequests(sent);
            continue;
        }
        check(sent.empty() || sent.find("GET ") != std::string::npos,
              "a request that is not a GET");
        for (size_t start = 0, end = sent.find("\r\n\r\n"); end != std::string::npos;
             start = end + 4, end = sent.find("\r\n\r\n", start)) {
            const std::string request = sent.substr(start, end + 2 - start);
            check(!goesToAnotherOrigin(request) ||
                      request.find("\r\nAuthorization: ") == std::string::npos,
                  "the server's credentials went to another origin");
        }
    }
}

// One fetch on a network of its own, into a buffer or a sink, with the
// checks that hold for either.
Outcome fetchOnce(const Plan& plan, bool streaming) {
    memory::KyMemoryNetwork network;
    network.addHost("srv", "10.0.0.1");
    network.addHost("proxy", "10.0.0.9");
    const char* endpoint = plan.route == Route::Direct ? "10.0.0.1" : "10.0.0.9";
    const uint16_t port = plan.route == Route::Direct  ? kServerPort
                          : plan.route == Route::Socks ? kSocksProxyPort
                                                       : kHttpProxyPort;
    for (const KyMemoryScript& script : plan.scripts) {
        network.addScript(endpoint, port, script);
    }
    network.setRecvPieceLimit(plan.pieceLimit);
    network.setHoldCapacity(plan.hold ? kHoldCapacity : 0);
    // A backstop far beyond any time-out the plans use: a client that the
    // virtual clock would carry past it is held by something else.
    network.setClockLimit(kClockLimitSeconds);

    Outcome outcome;
    {
        KyDownloaderConfig config;
        configure(config, plan);
        config.setFetchDeadlineSeconds(plan.deadline);
        config.setHoldBodyInSocket(plan.hold ? 1 : 0);
        KyDownloader downloader(&config);
        const KySimpleString url(plan.route == Route::HttpsTunnel ? "https://srv/dir/a.txt?x=1"
                                                                  : "http://srv/dir/a.txt?x=1");
        KyFetchInfo info;
        if (streaming) {
            GatheringSink sink;
            outcome.result = downloader.fetch(url, sink, plan.timeout, &info);
            outcome.bodyLength = info.bodyLength;
            check(outcome.bodyLength == static_cast<int64_t>(sink.gathered.size()),
                  "the streamed length differs from what the sink got");
            outcome.body = sink.gathered;
        } else {
            const int32_t size = plan.destinationSize;
            std::vector<char> destination(size > 0 ? size : 1, kCanary);
            outcome.result = downloader.fetch(url, destination.data(), size, plan.timeout, &info);
            check(info.bytesCopied >= 0 && info.bytesCopied <= (size > 0 ? size : 0),
                  "more bytes copied than the destination holds");
            check(outcome.result == 0 || info.bytesCopied == 0, "a failed fetch copied bytes");
            check(info.bodyLength >= info.bytesCopied, "copied more than the body held");
            for (size_t i = static_cast<size_t>(info.bytesCopied); i < destination.size(); ++i) {
                check(destination[i] == kCanary, "a byte past the copied body was written");
            }
            outcome.body.assign(destination.data(), static_cast<size_t>(info.bytesCopied));
            outcome.bodyLength = info.bodyLength;
        }
        check(config.getUseCache() == 0, "the fetch left useCache set");
        check(info.tunnelRefusedStatus == 0 || info.tunnelRefusedStatus == outcome.result,
              "a refused tunnel whose status is not the result");
        check(plan.route == Route::HttpsTunnel || info.tunnelRefusedStatus == 0,
              "a tunnel refused where none was asked for");
        check(plan.route != Route::HttpsTunnel || outcome.result != 0,
              "an https fetch that succeeded without a TLS server");
    }
    check(isKnownResult(outcome.result, plan.answers), "a result code outside the table");
    check(network.openHandles() == 0, "a socket handle leaked");
    check(network.startupBalance() == 0, "startup and cleanup out of balance");
    check((plan.timeout == 0 && plan.deadline == 0) || !network.blockedForever(),
          "a receive would block for ever");
    check(plan.deadline == 0 || network.now() <= plan.deadline, "the fetch ran past its deadline");
    check(!network.clockLimitReached(), "the fetch was held for years of virtual time");
    checkRequests(network, plan.answers, plan.route);
    checkSuccess(plan, network, outcome, streaming);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    Plan plan;
    plan.options = input.takeByte();
    const uint8_t form = input.takeByte();
    const Route routes[] = {Route::Direct, Route::HttpProxy, Route::Socks, Route::HttpsTunnel};
    plan.route = routes[plan.options & 3];
    const int32_t timeouts[] = {2, 0, 30, 120};
    plan.timeout = timeouts[(plan.options >> 5) & 3];
    // The whole-fetch deadline, when set, bounds the virtual time of the fetch.
    plan.deadline = (plan.options & 0x80) != 0 ? 7 : 0;
    const int32_t sizes[] = {0, 1, 4, 1023, 1024, 5000, 70000, -1};
    plan.destinationSize = sizes[form & 7];
    plan.pieceLimit = (form >> 4) & 7;
    plan.followRedirects = (form & 8) != 0;
    plan.hold = (form & 0x80) != 0;
    plan.answers.assign(reinterpret_cast<const char*>(data), size);
    scriptsFor(input, plan);

    // The buffer form and the streaming form read in pieces of different
    // sizes; over the same answers they must end alike and keep the same bytes.
    const Outcome buffered = fetchOnce(plan, false);
    const Outcome streamed = fetchOnce(plan, true);
    check(buffered.result == streamed.result, "the two forms of fetch end differently");
    if (buffered.result == 0) {
        check(buffered.bodyLength == streamed.bodyLength, "the two forms read different lengths");
        check(streamed.body.compare(0, buffered.body.size(), buffered.body) == 0,
              "the two forms read different bytes");
    }
    return 0;
}
