#include "platform/memory/KyMemoryNetwork.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/KyAddressText.h"

namespace LW_HTTP {
namespace memory {

namespace {

// The network that platform calls reach; constant-initialised, set only by
// the constructor and destructor of KyMemoryNetwork.
KyMemoryNetwork* installedNetwork = nullptr;

constexpr int32_t kErrorAlreadyConnected = 10056;
// A wait this long means no time limit at all: the POSIX form cuts waits to
// about 23 days and lets its callers wait again.
constexpr int64_t kForeverMilliseconds = int64_t(1000000) * 1000;

// seconds as milliseconds, INT64_MAX (no limit, never) staying as it is.
int64_t toMilliseconds(int64_t seconds) {
    constexpr int64_t kLargest = INT64_MAX / KyMemoryNetwork::kMillisecondsPerSecond;
    return seconds >= kLargest ? INT64_MAX : seconds * KyMemoryNetwork::kMillisecondsPerSecond;
}
constexpr int32_t kDottedParts = 4;
constexpr int32_t kMaxPartDigits = 3;
constexpr int32_t kMaxPartValue = 255;

} // namespace

struct KyMemoryNetwork::Connection {
    enum class End { Open, Closed, Reset, Stalled };
    // Peer bytes readable from the moment availableAt of the virtual clock
    // on: output[previous segment's end, end).
    struct Segment {
        uint64_t end;
        int64_t availableAt;
    };

    std::vector<KyMemoryScript::Step> steps;
    size_t nextStep = 0;
    std::string fromClient;
    uint64_t consumed = 0; // client bytes taken by expect steps
    std::string output;
    std::vector<Segment> segments; // availableAt never decreases
    size_t readySegments = 0;      // segments available by the current clock
    uint64_t readPos = 0;
    End end = End::Open;
    int64_t endAt = 0;
    int64_t peerTime = 0; // the moment the peer's next step happens
    bool trickling = false;
    std::string pattern;
    int64_t interval = 1;
    int64_t trickleStart = 0;
    uint64_t trickleCount = 0;
    bool cut = false;
    // While the client holds arrivals: where its next look begins, past
    // readPos (-1: not holding), and the readiness mark.
    int64_t peekOffset = -1;
    uint64_t mark = 1;

    // Moments must be passed in rising order, because readableBytes stops at the first segment
    // that is not due. Scheduling "abc" for 5 and then "de" for 8 gives the segments {3, 5} and
    // {5, 8}.
    void schedule(const std::string& bytes, int64_t moment) {
        if (bytes.empty()) {
            return;
        }
        output += bytes;
        segments.push_back(Segment{output.size(), moment});
    }
};

// Networks nest: a new one hides the one before it, and its destructor brings that one back. They
// must therefore be destroyed in the reverse order of their creation.
KyMemoryNetwork::KyMemoryNetwork() : previous(installedNetwork) {
    installedNetwork = this;
}

KyMemoryNetwork::~KyMemoryNetwork() {
    installedNetwork = previous;
}

KyMemoryNetwork* KyMemoryNetwork::installed() {
    return installedNetwork;
}

bool KyMemoryNetwork::addHost(const std::string& name, const std::string& dottedAddress) {
    const uint32_t address = parseDotted(dottedAddress.c_str());
    if (address == platform::kInvalidAddress) {
        return false;
    }
    hosts[name] = address;
    return true;
}

bool KyMemoryNetwork::addHostAddress(const std::string& name, const std::string& address) {
    platform::NetAddress parsed;
    if (!platform::parseAddressText(address.c_str(), &parsed)) {
        return false;
    }
    hostAddresses[name].push_back(parsed);
    if (parsed.family == platform::kFamilyIPv4 && hosts.find(name) == hosts.end()) {
        uint32_t ipv4 = 0;
        std::memcpy(&ipv4, parsed.bytes, sizeof ipv4);
        hosts[name] = ipv4;
    }
    return true;
}

bool KyMemoryNetwork::endpointOf(const std::string& text, uint16_t port, Endpoint* endpoint) {
    platform::NetAddress parsed;
    if (!platform::parseAddressText(text.c_str(), &parsed)) {
        return false;
    }
    *endpoint = endpointOf(parsed, port);
    return true;
}

KyMemoryNetwork::Endpoint KyMemoryNetwork::endpointOf(uint32_t address, uint16_t port) {
    return endpointOf(endpointAddress(address), port);
}

KyMemoryNetwork::Endpoint KyMemoryNetwork::endpointOf(const platform::NetAddress& address,
                                                      uint16_t port) {
    char text[platform::kAddressTextSize];
    platform::formatAddressText(address, text);
    return Endpoint(text, port);
}

bool KyMemoryNetwork::addScript(const std::string& dottedAddress, uint16_t port,
                                const KyMemoryScript& script) {
    Endpoint endpoint;
    if (!endpointOf(dottedAddress, port, &endpoint)) {
        return false;
    }
    scripts[endpoint].push_back(script);
    return true;
}

bool KyMemoryNetwork::setConnectDelay(const std::string& dottedAddress, uint16_t port,
                                      int64_t seconds) {
    return setConnectDelayMilliseconds(dottedAddress, port, toMilliseconds(seconds));
}

bool KyMemoryNetwork::setConnectDelayMilliseconds(const std::string& dottedAddress, uint16_t port,
                                                  int64_t milliseconds) {
    Endpoint endpoint;
    if (!endpointOf(dottedAddress, port, &endpoint)) {
        return false;
    }
    connectDelays[endpoint] = std::max<int64_t>(milliseconds, 0);
    return true;
}

// nth counts from now on: after three calls of this kind, nth 1 makes the fourth one fail. Zero
// names a call already made and so has no effect.
void KyMemoryNetwork::failCall(KyMemoryCall call, uint64_t nth, int32_t failure) {
    failures.push_back(Failure{call, callCounts[index(call)] + nth, failure});
}

// The budget is shared by all connections and shrinks as receives take bytes, not as peers send
// them.
void KyMemoryNetwork::cutOutputAfter(uint64_t bytes, KyMemoryCut how) {
    outputBudget = bytes;
    cutHow = how;
}

std::string KyMemoryNetwork::received(uint64_t connectionIndex) const {
    return connectionIndex < connections.size() ? connections[connectionIndex]->fromClient
                                                : std::string();
}

uint64_t KyMemoryNetwork::openHandles() const {
    uint64_t count = 0;
    for (const auto& entry : sockets) {
        // Closed sockets keep their entry in the map, so its size would count too many.
        count += entry.second.open ? 1 : 0;
    }
    return count;
}

bool KyMemoryNetwork::injectedFailure(KyMemoryCall call) {
    // Counted even when no failure is planned, since failCall works from these counts.
    const uint64_t count = ++callCounts[index(call)];
    for (const Failure& failure : failures) {
        if (failure.call == call && failure.at == count) {
            error = failure.error;
            return true;
        }
    }
    return false;
}

KyMemoryNetwork::Socket* KyMemoryNetwork::findSocket(platform::SocketHandle handle) {
    auto found = sockets.find(handle);
    if (found == sockets.end() || !found->second.open) {
        return nullptr;
    }
    return &found->second;
}

// Null for an unknown or closed handle and also for a socket that has not connected. The
// connections are held by pointer, so the result stays valid when more are added.
KyMemoryNetwork::Connection* KyMemoryNetwork::connectionOf(platform::SocketHandle handle) {
    Socket* socket = findSocket(handle);
    if (socket == nullptr || socket->connection < 0) {
        return nullptr;
    }
    return connections[static_cast<size_t>(socket->connection)].get();
}

// Plays the peer's steps as far as the client's bytes allow.
void KyMemoryNetwork::advancePeer(Connection& c) {
    using Kind = KyMemoryScript::Kind;
    while (c.end == Connection::End::Open && !c.trickling) {
        // A script that runs out without an ending closes the connection at the peer's current
        // time.
        if (c.nextStep == c.steps.size()) {
            c.end = Connection::End::Closed;
            c.endAt = c.peerTime;
            return;
        }
        const KyMemoryScript::Step& step = c.steps[c.nextStep];
        switch (step.kind) {
        case Kind::Expect:
            // Too few bytes yet: the step stays current and is tried again when the client sends
            // more.
            if (c.fromClient.size() - c.consumed < step.count) {
                return;
            }
            c.consumed += step.count;
            // The peer cannot react before the bytes have arrived, but an earlier delay may
            // already have put it later than the clock.
            c.peerTime = std::max(c.peerTime, clock);
            break;
        case Kind::ExpectUntil: {
            // Searches only what earlier steps left. Bytes in front of the match are consumed
            // along with it.
            const size_t at = c.fromClient.find(step.bytes, c.consumed);
            if (at == std::string::npos) {
                return;
            }
            c.consumed = at + step.bytes.size();
            c.peerTime = std::max(c.peerTime, clock);
            break;
        }
        case Kind::Send:
            c.schedule(step.bytes, c.peerTime);
            break;
        case Kind::Delay:
            // Moves the peer's own time, not the clock. With the peer at 0, a delay of 5 before a
            // send makes those bytes readable at 5, and the client's wait carries the clock there.
            c.peerTime += static_cast<int64_t>(step.count);
            break;
        case Kind::Close:
        case Kind::Reset:
            c.end = step.kind == Kind::Close ? Connection::End::Closed : Connection::End::Reset;
            c.endAt = c.peerTime;
            break;
        case Kind::Stall:
            c.end = Connection::End::Stalled;
            break;
        case Kind::Respond: {
            std::string reply;
            // The responder gets everything not yet consumed, which is empty when the step is
            // reached without new bytes, as at connect. A missing responder ends the step with no
            // reply.
            const bool more = step.responder != nullptr &&
                              step.responder->respond(c.fromClient.substr(c.consumed), reply);
            c.consumed = c.fromClient.size();
            c.peerTime = std::max(c.peerTime, clock);
            c.schedule(reply, c.peerTime);
            if (more) {
                return; // the client's next bytes go to it again
            }
            break;
        }
        case Kind::TrickleForever:
            // Trickling also ends the loop, so steps after this one are not played. An empty
            // pattern has nothing to send and becomes a stall.
            c.trickling = !step.bytes.empty();
            c.end = c.trickling ? Connection::End::Open : Connection::End::Stalled;
            c.pattern = step.bytes;
            // At least 1, because produceTrickle would never get past its limit with an interval
            // of zero.
            c.interval = std::max<int64_t>(1, static_cast<int64_t>(step.count));
            c.trickleStart = c.peerTime;
            break;
        }
        ++c.nextStep;
    }
}

// Makes the endless output only as far as it is due. With a start of 10 and an interval of 5, a
// call for 22 yields the bytes of 15 and 20, and the next call goes on at 25.
void KyMemoryNetwork::produceTrickle(Connection& c, int64_t upTo) {
    if (!c.trickling) {
        return;
    }
    for (;;) {
        const int64_t moment =
            c.trickleStart + static_cast<int64_t>(c.trickleCount + 1) * c.interval;
        if (moment > upTo) {
            return;
        }
        c.schedule(std::string(1, c.pattern[c.trickleCount % c.pattern.size()]), moment);
        ++c.trickleCount;
    }
}

// Once the output budget is spent, the connection in use ends as the cut says:
// what it has not delivered yet is dropped.
void KyMemoryNetwork::applyCutIfSpent(Connection& c) {
    if (outputBudget != 0 || c.cut) {
        return;
    }
    c.cut = true;
    // Applies to the whole network: connectIPv4 refuses new connections from here on.
    cutApplied = true;
    c.output.resize(c.readPos);
    c.segments.clear();
    // An empty segment that is always due replaces the dropped ones and ends at readPos, so
    // nothing is readable.
    c.segments.push_back(Connection::Segment{c.readPos, INT64_MIN});
    c.readySegments = 0;
    c.nextStep = c.steps.size();
    c.trickling = false;
    // The end is due at once, without waiting for the moment the script had planned.
    c.endAt = clock;
    switch (cutHow) {
    case KyMemoryCut::Close:
        c.end = Connection::End::Closed;
        break;
    case KyMemoryCut::Reset:
        c.end = Connection::End::Reset;
        break;
    case KyMemoryCut::Stall:
        c.end = Connection::End::Stalled;
        break;
    }
}

// The count of ready segments only moves forward, which works because neither the clock nor the
// segments' moments go back. With 10 bytes ready and a budget of 4 the result is 4; once those are
// taken, the next call applies the cut.
uint64_t KyMemoryNetwork::readableBytes(Connection& c) {
    while (c.readySegments < c.segments.size() &&
           c.segments[c.readySegments].availableAt <= clock) {
        ++c.readySegments;
    }
    const uint64_t readyEnd = c.readySegments > 0 ? c.segments[c.readySegments - 1].end : 0;
    const uint64_t ready = readyEnd > c.readPos ? readyEnd - c.readPos : 0;
    return std::min(ready, outputBudget);
}

bool KyMemoryNetwork::endVisible(const Connection& c) const {
    const bool ended = c.end == Connection::End::Closed || c.end == Connection::End::Reset;
    // A close or reset waits behind unread output, so the client receives all that the peer sent
    // before it.
    return ended && clock >= c.endAt && c.readPos == c.output.size();
}

// Finds when something will next change for a reader: the first unread segment, else the next
// trickled byte, else the end of the connection. Callers ask only after finding nothing to read
// now.
bool KyMemoryNetwork::nextEvent(const Connection& c, int64_t& moment) const {
    if (c.readPos < c.output.size()) {
        for (const Connection::Segment& segment : c.segments) {
            if (segment.end > c.readPos) {
                moment = segment.availableAt;
                return true;
            }
        }
    }
    if (c.trickling) {
        moment = c.trickleStart + static_cast<int64_t>(c.trickleCount + 1) * c.interval;
        return true;
    }
    if (c.end == Connection::End::Closed || c.end == Connection::End::Reset) {
        moment = c.endAt;
        return true;
    }
    return false; // stalled, or waiting for client bytes that a blocked client cannot send
}

bool KyMemoryNetwork::moveClock(int64_t moment) {
    // The clock stops at the limit and the call fails. From 90 with a limit of 100, a move to 130
    // leaves it at 100.
    if (moment > clockLimit) {
        clock = std::max(clock, clockLimit);
        limitReached = true;
        error = kErrorFailed;
        return false;
    }
    clock = std::max(clock, moment);
    return true;
}

void KyMemoryNetwork::setClockLimit(int64_t seconds) {
    clockLimit = toMilliseconds(seconds);
}

void KyMemoryNetwork::advanceClock(int64_t milliseconds) {
    clock += std::max<int64_t>(milliseconds, 0);
}

int32_t KyMemoryNetwork::startup() {
    if (startupFails) {
        return kErrorFailed;
    }
    ++startups;
    return 0;
}

void KyMemoryNetwork::cleanup() {
    --startups;
}

platform::SocketHandle KyMemoryNetwork::openSocket(int32_t type) {
    (void)type;
    if (injectedFailure(KyMemoryCall::Open)) {
        return platform::kInvalidSocket;
    }
    // Each socket gets a new number, so a handle used after its close is noticed instead of
    // reaching a later socket.
    const platform::SocketHandle handle = nextHandle++;
    sockets[handle] = Socket();
    return handle;
}

void KyMemoryNetwork::closeSocket(platform::SocketHandle handle) {
    Socket* socket = findSocket(handle);
    if (socket != nullptr) {
        // The entry and its connection stay, so received() still works after the close. Closing
        // twice does nothing.
        socket->open = false;
    }
}

bool KyMemoryNetwork::bindIPv4(platform::SocketHandle handle) {
    if (injectedFailure(KyMemoryCall::Bind)) {
        return false;
    }
    if (findSocket(handle) == nullptr) {
        error = kErrorNotSocket;
        return false;
    }
    return true;
}

bool KyMemoryNetwork::listenSocket(platform::SocketHandle handle) {
    (void)handle;
    error = kErrorUnsupported;
    return false;
}

platform::SocketHandle KyMemoryNetwork::acceptSocket(platform::SocketHandle handle) {
    (void)handle;
    error = kErrorUnsupported;
    return platform::kInvalidSocket;
}

int64_t KyMemoryNetwork::connectDelayOf(const Endpoint& endpoint) const {
    const auto delay = connectDelays.find(endpoint);
    return delay != connectDelays.end() ? delay->second : 0;
}

int32_t KyMemoryNetwork::awaitConnectAnswer(const Endpoint& endpoint, int64_t milliseconds) {
    const int64_t wait = connectDelayOf(endpoint);
    if (milliseconds >= 0 && wait > milliseconds) {
        if (!moveClock(clock + milliseconds)) {
            return -1;
        }
        error = platform::kErrorTimedOut;
        return 0;
    }
    if (wait == kNeverAnswers) {
        hung = true;
        error = kErrorWouldHang;
        return -1;
    }
    return moveClock(clock + wait) ? 1 : -1;
}

int32_t KyMemoryNetwork::connectIPv4(platform::SocketHandle handle, uint32_t address, uint16_t port,
                                     int64_t milliseconds) {
    if (injectedFailure(KyMemoryCall::Connect)) {
        return -1;
    }
    Socket* socket = findSocket(handle);
    if (socket == nullptr) {
        error = kErrorNotSocket;
        return -1;
    }
    if (socket->connection >= 0) {
        error = kErrorAlreadyConnected;
        return -1;
    }
    if (cutApplied) {
        error = kErrorRefused;
        return -1;
    }
    const Endpoint endpoint = endpointOf(address, port);
    const int32_t answered = awaitConnectAnswer(endpoint, milliseconds);
    if (answered != 1) {
        return answered;
    }
    return attachScript(*socket, endpoint);
}

int32_t KyMemoryNetwork::attachScript(Socket& socket, const Endpoint& endpoint) {
    auto found = scripts.find(endpoint);
    uint64_t& taken = scriptsTaken[endpoint];
    if (found == scripts.end() || taken >= found->second.size()) {
        error = kErrorRefused;
        return -1;
    }
    std::unique_ptr<Connection> connection(new Connection());
    connection->steps = found->second[taken++].steps();
    connection->peerTime = clock;
    socket.connection = static_cast<int64_t>(connections.size());
    connections.push_back(std::move(connection));
    advancePeer(*connections.back());
    return 1;
}

int32_t KyMemoryNetwork::sendBytes(platform::SocketHandle handle, const void* buffer,
                                   int32_t length) {
    if (injectedFailure(KyMemoryCall::Send)) {
        return -1;
    }
    Connection* c = connectionOf(handle);
    if (c == nullptr || buffer == nullptr || length < 0) {
        error = kErrorNotSocket;
        return -1;
    }
    // A reset planned for later does not hinder sending yet. A peer that has closed still takes
    // bytes, which received() then shows.
    if (c->end == Connection::End::Reset && clock >= c->endAt) {
        error = platform::kErrorConnectionReset;
        return -1;
    }
    int32_t n = length;
    // Forces partial sends, so callers must loop over the rest.
    if (sendPieceLimit > 0 && n > sendPieceLimit) {
        n = sendPieceLimit;
    }
    c->fromClient.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    advancePeer(*c);
    return n;
}

int32_t KyMemoryNetwork::recvBytes(platform::SocketHandle handle, void* buffer, int32_t length) {
    if (injectedFailure(KyMemoryCall::Recv)) {
        return -1;
    }
    return receive(handle, buffer, length, true);
}

// Unlike recvBytes this does not count as a Recv call, so planned failures neither hit it nor
// shift because of it.
int32_t KyMemoryNetwork::peekBytes(platform::SocketHandle handle, void* buffer, int32_t length) {
    return receive(handle, buffer, length, false);
}

int32_t KyMemoryNetwork::receive(platform::SocketHandle handle, void* buffer, int32_t length,
                                 bool take) {
    Connection* c = connectionOf(handle);
    if (c == nullptr || buffer == nullptr || length < 0) {
        error = kErrorNotSocket;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    for (;;) {
        applyCutIfSpent(*c);
        produceTrickle(*c, clock);
        uint64_t n = std::min(readableBytes(*c), static_cast<uint64_t>(length));
        if (recvPieceLimit > 0) {
            n = std::min(n, static_cast<uint64_t>(recvPieceLimit));
        }
        if (n > 0) {
            std::memcpy(buffer, c->output.data() + c->readPos, n);
            if (take) {
                c->readPos += n;
                if (c->peekOffset > 0) {
                    c->peekOffset -= std::min<int64_t>(c->peekOffset, static_cast<int64_t>(n));
                }
                outputBudget -= outputBudget == UINT64_MAX ? 0 : n;
                deliveredBytes += n;
            }
            return static_cast<int32_t>(n);
        }
        if (endVisible(*c)) {
            if (c->end == Connection::End::Closed) {
                return 0;
            }
            error = platform::kErrorConnectionReset;
            return -1;
        }
        // A blocking receive: the client sleeps until the peer's next move.
        int64_t moment = 0;
        if (!nextEvent(*c, moment)) {
            hung = true;
            error = kErrorWouldHang;
            return -1;
        }
        if (!moveClock(moment)) {
            return -1;
        }
    }
}

int32_t KyMemoryNetwork::peekWaiting(platform::SocketHandle handle, void* buffer, int32_t length,
                                     bool fromStart) {
    Connection* c = connectionOf(handle);
    if (c == nullptr || buffer == nullptr || length < 0) {
        error = kErrorNotSocket;
        return -1;
    }
    applyCutIfSpent(*c);
    produceTrickle(*c, clock);
    // A holding socket's look goes on from the last one.
    const bool holding = c->peekOffset >= 0 && !fromStart;
    const uint64_t from = holding ? static_cast<uint64_t>(c->peekOffset) : 0;
    const uint64_t shown = holding ? heldBytes(*c) : readableBytes(*c);
    uint64_t n = std::min(shown > from ? shown - from : 0, static_cast<uint64_t>(length));
    if (recvPieceLimit > 0) {
        n = std::min(n, static_cast<uint64_t>(recvPieceLimit));
    }
    if (n > 0) {
        std::memcpy(buffer, c->output.data() + c->readPos + from, n);
        if (holding) {
            c->peekOffset += static_cast<int64_t>(n);
        }
        return static_cast<int32_t>(n);
    }
    const bool ended = c->end == Connection::End::Closed || c->end == Connection::End::Reset;
    if (ended && clock >= c->endAt && c->readPos + from == c->output.size()) {
        if (c->end == Connection::End::Closed) {
            return 0;
        }
        error = platform::kErrorConnectionReset;
        return -1;
    }
    return platform::kNothingWaiting;
}

int32_t KyMemoryNetwork::waitReady(platform::SocketHandle handle, platform::Readiness what,
                                   int64_t milliseconds) {
    if (injectedFailure(KyMemoryCall::Wait)) {
        return -1;
    }
    Connection* c = connectionOf(handle);
    if (c == nullptr) {
        error = kErrorNotSocket;
        return -1;
    }
    if (what == platform::Readiness::Writable) {
        return 1; // sends never wait: the peer's side takes everything
    }
    milliseconds = std::max<int64_t>(milliseconds, 0);
    applyCutIfSpent(*c);
    produceTrickle(*c, clock);
    if (c->peekOffset >= 0) {
        // Held bytes are readable, but the wait is for the mark.
        const int64_t until = clock + milliseconds;
        while (!holdReady(*c)) {
            int64_t moment = 0;
            const bool eventAhead = nextEventAfterNow(*c, moment);
            if (!eventAhead && milliseconds >= kForeverMilliseconds) {
                hung = true; // as for any wait for ever
                error = kErrorWouldHang;
                return -1;
            }
            if (!eventAhead || moment > until) {
                if (!moveClock(until)) {
                    return -1;
                }
                error = platform::kErrorTimedOut;
                return 0;
            }
            if (!moveClock(moment)) {
                return -1;
            }
            applyCutIfSpent(*c);
            produceTrickle(*c, clock);
        }
        return 1;
    }
    if (readableBytes(*c) > 0 || endVisible(*c)) {
        return 1;
    }
    int64_t moment = 0;
    const bool eventAhead = nextEvent(*c, moment);
    if (eventAhead && moment <= clock + milliseconds) {
        return moveClock(moment) ? 1 : -1;
    }
    // A client without a time limit waits as long as a platform lets it, and
    // again: with nothing ahead that is a wait for ever, reported, not played.
    if (!eventAhead && milliseconds >= kForeverMilliseconds) {
        hung = true;
        error = kErrorWouldHang;
        return -1;
    }
    if (!moveClock(clock + milliseconds)) {
        return -1;
    }
    error = platform::kErrorTimedOut;
    return 0;
}

int64_t KyMemoryNetwork::holdArrivals(platform::SocketHandle handle, int64_t bytes) {
    Connection* c = connectionOf(handle);
    if (c == nullptr || holdCapacity == 0 || bytes < 1) {
        return 0;
    }
    c->peekOffset = 0;
    c->mark = 1;
    return static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(bytes), holdCapacity));
}

bool KyMemoryNetwork::markArrivals(platform::SocketHandle handle, int32_t bytes) {
    Connection* c = connectionOf(handle);
    if (c == nullptr || c->peekOffset < 0) {
        return false;
    }
    c->mark = bytes < 1 ? 1 : static_cast<uint64_t>(bytes);
    return true;
}

int64_t KyMemoryNetwork::queuedBytes(platform::SocketHandle handle) {
    Connection* c = connectionOf(handle);
    if (c == nullptr) {
        return -1;
    }
    applyCutIfSpent(*c);
    produceTrickle(*c, clock);
    return static_cast<int64_t>(c->peekOffset >= 0 ? heldBytes(*c) : readableBytes(*c));
}

void KyMemoryNetwork::releaseArrivals(platform::SocketHandle handle) {
    Connection* c = connectionOf(handle);
    if (c != nullptr) {
        c->peekOffset = -1;
        c->mark = 1;
    }
}

uint64_t KyMemoryNetwork::heldBytes(Connection& c) {
    return std::min(readableBytes(c), holdCapacity);
}

bool KyMemoryNetwork::holdReady(Connection& c) {
    const uint64_t held = heldBytes(c);
    const bool ended = c.end == Connection::End::Closed || c.end == Connection::End::Reset;
    return held >= c.mark || held >= holdCapacity || (ended && clock >= c.endAt);
}

bool KyMemoryNetwork::nextEventAfterNow(const Connection& c, int64_t& moment) const {
    bool found = false;
    for (const Connection::Segment& segment : c.segments) {
        if (segment.end > c.readPos && segment.availableAt > clock) {
            moment = segment.availableAt;
            found = true;
            break;
        }
    }
    if (c.trickling) {
        const int64_t next = c.trickleStart + static_cast<int64_t>(c.trickleCount + 1) * c.interval;
        moment = found ? std::min(moment, next) : next;
        found = true;
    }
    const bool ended = c.end == Connection::End::Closed || c.end == Connection::End::Reset;
    if (ended && c.endAt > clock) {
        moment = found ? std::min(moment, c.endAt) : c.endAt;
        found = true;
    }
    return found;
}

bool KyMemoryNetwork::resolveName(const char* name, uint32_t* address) {
    if (injectedFailure(KyMemoryCall::Resolve)) {
        return false;
    }
    if (name == nullptr || address == nullptr) {
        return false;
    }
    // Added hosts come before numeric parsing, so even a dotted name can be sent to another
    // address.
    auto found = hosts.find(name);
    if (found != hosts.end()) {
        *address = found->second;
        return true;
    }
    // A numeric host resolves to itself, as a system resolver does.
    const uint32_t numeric = parseDotted(name);
    if (numeric == platform::kInvalidAddress) {
        return false;
    }
    *address = numeric;
    return true;
}

int32_t KyMemoryNetwork::resolveAll(const char* name, platform::NetAddress* addresses,
                                    int32_t capacity, int32_t milliseconds) {
    if (injectedFailure(KyMemoryCall::Resolve)) {
        return 0;
    }
    if (name == nullptr || addresses == nullptr || capacity < 1) {
        return 0;
    }
    if (resolveDelay > 0) {
        if (milliseconds >= 0 && resolveDelay > milliseconds) {
            if (!moveClock(clock + milliseconds)) {
                return 0;
            }
            error = platform::kErrorTimedOut;
            return platform::kResolveTimedOut;
        }
        if (resolveDelay == kNeverAnswers) {
            hung = true;
            error = kErrorWouldHang;
            return 0;
        }
        if (!moveClock(clock + resolveDelay)) {
            return 0;
        }
    }
    std::vector<platform::NetAddress> found;
    const auto listed = hostAddresses.find(name);
    const auto single = hosts.find(name);
    platform::NetAddress literal;
    if (listed != hostAddresses.end()) {
        found = listed->second;
    } else if (single != hosts.end()) {
        found.push_back(endpointAddress(single->second));
    } else if (platform::parseAddressText(name, &literal)) {
        found.push_back(literal);
    }
    int32_t count = 0;
    for (const platform::NetAddress& address : found) {
        if (count == capacity) {
            break;
        }
        addresses[count++] = address;
    }
    return count;
}

platform::NetAddress KyMemoryNetwork::endpointAddress(uint32_t address) {
    platform::NetAddress ipv4;
    ipv4.family = platform::kFamilyIPv4;
    std::memcpy(ipv4.bytes, &address, sizeof address);
    return ipv4;
}

platform::SocketHandle KyMemoryNetwork::openStreamSocket(int32_t family) {
    return family == platform::kFamilyIPv4 || family == platform::kFamilyIPv6
               ? openSocket(1)
               : platform::kInvalidSocket;
}

int32_t KyMemoryNetwork::beginConnect(platform::SocketHandle handle,
                                      const platform::NetAddress& address, uint16_t port) {
    if (injectedFailure(KyMemoryCall::Connect)) {
        return -1;
    }
    Socket* socket = findSocket(handle);
    if (socket == nullptr || socket->pending || socket->connection >= 0) {
        error = socket == nullptr ? kErrorNotSocket : kErrorAlreadyConnected;
        return -1;
    }
    startMoments.push_back(clock);
    if (cutApplied) {
        error = kErrorRefused;
        return -1;
    }
    const Endpoint endpoint = endpointOf(address, port);
    const int64_t delay = connectDelayOf(endpoint);
    if (delay == 0) {
        return attachScript(*socket, endpoint);
    }
    socket->pending = true;
    socket->target = endpoint;
    socket->answerAt = delay == kNeverAnswers ? kNeverAnswers : clock + delay;
    return 0;
}

int32_t KyMemoryNetwork::awaitConnects(const platform::SocketHandle* handles, int32_t count,
                                       int64_t milliseconds, int32_t* which) {
    Socket* first = nullptr;
    int32_t firstIndex = -1;
    for (int32_t i = 0; i < count; ++i) {
        Socket* socket = findSocket(handles[i]);
        if (socket != nullptr && socket->pending &&
            (first == nullptr || socket->answerAt < first->answerAt)) {
            first = socket;
            firstIndex = i;
        }
    }
    const int64_t limit = clock + std::max<int64_t>(milliseconds, 0);
    if (first == nullptr || first->answerAt == kNeverAnswers || first->answerAt > limit) {
        if (!moveClock(limit)) {
            return -1;
        }
        error = platform::kErrorTimedOut;
        return 0;
    }
    if (!moveClock(std::max(first->answerAt, clock))) {
        return -1;
    }
    first->pending = false;
    *which = firstIndex;
    return attachScript(*first, first->target);
}

uint32_t KyMemoryNetwork::parseDotted(const char* text) {
    if (text == nullptr) {
        return platform::kInvalidAddress;
    }
    uint8_t parts[kDottedParts] = {0, 0, 0, 0};
    const char* at = text;
    for (int32_t part = 0; part < kDottedParts; ++part) {
        int32_t value = 0;
        int32_t digits = 0;
        // Stopping at three digits keeps value small; a fourth digit then fails the separator
        // check below.
        while (*at >= '0' && *at <= '9' && digits < kMaxPartDigits) {
            value = value * 10 + (*at - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || value > kMaxPartValue) {
            return platform::kInvalidAddress;
        }
        parts[part] = static_cast<uint8_t>(value);
        const char expected = part + 1 < kDottedParts ? '.' : '\0';
        if (*at != expected) {
            return platform::kInvalidAddress;
        }
        ++at;
    }
    uint32_t address = 0;
    std::memcpy(&address, parts, sizeof address); // network byte order
    return address;
}

void KyMemoryNetwork::formatDotted(uint32_t address, char* text) {
    uint8_t parts[kDottedParts];
    // Copies the bytes as they lie in memory, the reverse of parseDotted, so the result does not
    // depend on the machine's byte order.
    std::memcpy(parts, &address, sizeof parts);
    std::snprintf(text, platform::kDottedAddressSize, "%u.%u.%u.%u", parts[0], parts[1], parts[2],
                  parts[3]);
}

} // namespace memory
} // namespace LW_HTTP
