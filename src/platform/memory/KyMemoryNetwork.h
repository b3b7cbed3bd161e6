#ifndef KYHTTP_PLATFORM_MEMORY_KYMEMORYNETWORK_H
#define KYHTTP_PLATFORM_MEMORY_KYMEMORYNETWORK_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/KyPlatform.h"
#include "platform/memory/KyMemoryScript.h"

namespace LW_HTTP {
namespace memory {

// The platform calls that a fault can be injected into.
enum class KyMemoryCall { Open, Connect, Send, Recv, Wait, Resolve, Bind };
constexpr int32_t kMemoryCallKinds = 7;

// How a peer ends when its output is cut (cutOutputAfter).
enum class KyMemoryCut { Close, Reset, Stall };

// An in-memory network for tests and fuzzing: the operating-system layer of
// the library (platform/KyPlatform.h) served by scripted peers, without real
// sockets, on a virtual clock. A build that links platform/memory/ in place
// of platform/posix/ reaches this object through every platform call.
//
// A network installs itself as the platform while it lives (one at a time
// per process; the one made before comes back when it ends). Without one,
// every platform call fails. Nothing here is safe for threads.
//
// The virtual clock starts at 0, counts milliseconds and moves only when the
// client waits (or advanceClock moves it): a wait for a silent peer advances
// it by the whole wait at once, and a wait for bytes scheduled later jumps to
// their moment. Time-out tests run instantly, and to the millisecond.
//
//     KyMemoryNetwork network;
//     network.addHost("srv", "10.0.0.1");
//     network.addScript("10.0.0.1", 80, KyMemoryScript::answer("HTTP/1.1 200 OK\r\n\r\n"));
//     ... fetch http://srv/a.txt ...
//     EXPECT_EQ(network.openHandles(), 0u);
class KyMemoryNetwork {
public:
    // Error numbers that lastError reports, beyond the platform's reset and time-out.
    static constexpr int32_t kErrorRefused = 10061;     // no script left for the endpoint
    static constexpr int32_t kErrorFailed = 10050;      // an injected failure, the clock limit
    static constexpr int32_t kErrorNotSocket = 10038;   // a handle that is not open
    static constexpr int32_t kErrorWouldHang = 10035;   // a blocking call that nothing would end
    static constexpr int32_t kErrorUnsupported = 10045; // listen and accept
    // A connect delay that never ends: a host that drops every connection request.
    static constexpr int64_t kNeverAnswers = INT64_MAX;
    static constexpr int64_t kMillisecondsPerSecond = 1000;

    KyMemoryNetwork();
    ~KyMemoryNetwork();
    KyMemoryNetwork(const KyMemoryNetwork&) = delete;
    KyMemoryNetwork& operator=(const KyMemoryNetwork&) = delete;

    // The network that platform calls reach now, or null.
    static KyMemoryNetwork* installed();

    // Lets name resolve to the dotted address (false when it is not one).
    bool addHost(const std::string& name, const std::string& dottedAddress);
    // Adds address (dotted IPv4 or IPv6 text) to the addresses that name
    // resolves to through resolveAll, in the order added (false when it is
    // no address). Such a name resolves for resolveName to its first IPv4 one.
    bool addHostAddress(const std::string& name, const std::string& address);
    // From now on each resolveAll answers after milliseconds (kNeverAnswers:
    // never), as a slow or silent name server does.
    void setResolveDelayMilliseconds(int64_t milliseconds) { resolveDelay = milliseconds; }
    // The script of the next connection to dottedAddress:port that has none
    // yet. A connect beyond the scripts of an endpoint is refused.
    bool addScript(const std::string& dottedAddress, uint16_t port, const KyMemoryScript& script);

    // Connects to dottedAddress:port complete seconds after they begin
    // (kNeverAnswers: never); a connect with a shorter limit times out at its
    // limit and takes no script. Without a limit, a connect that never
    // completes fails as a hang.
    bool setConnectDelay(const std::string& dottedAddress, uint16_t port, int64_t seconds);
    // The same in milliseconds (kNeverAnswers: never).
    bool setConnectDelayMilliseconds(const std::string& dottedAddress, uint16_t port,
                                     int64_t milliseconds);
    // The nth call (1 = the first) of that kind from now on fails with error.
    void failCall(KyMemoryCall call, uint64_t nth, int32_t error = kErrorFailed);
    // Peers deliver bytes in all, over every connection, then the connection
    // under way ends as how says and every later connect is refused.
    void cutOutputAfter(uint64_t bytes, KyMemoryCut how);
    // Each receive hands out at most bytes (0: no limit), as a network that
    // splits the data in small segments does.
    void setRecvPieceLimit(int32_t bytes) { recvPieceLimit = bytes; }
    // From now on a socket holds up to bytes unread for a client that looks
    // ahead (platform::holdArrivals): its looks go on from the last one, its
    // readiness waits for a mark, and bytes past what it holds stay unseen
    // until some are read. 0, the default: no socket can hold.
    void setHoldCapacity(uint64_t bytes) { holdCapacity = bytes; }
    // Each send takes at most bytes (0: no limit).
    void setSendPieceLimit(int32_t bytes) { sendPieceLimit = bytes; }
    // Waits and blocking receives that would move the clock past seconds fail
    // instead (kErrorFailed): ends a client that a peer would hold for ever.
    void setClockLimit(int64_t seconds);
    // Moves the clock on by milliseconds, as time that passes between two
    // calls of the client; the clock limit does not apply.
    void advanceClock(int64_t milliseconds);
    // The bytes that the random source hands out from now on, taken in turn
    // and begun again when used up; empty (the default): the source fails.
    void setRandomBytes(const std::string& bytes) {
        randomScript = bytes;
        randomAt = 0;
    }
    // Fills length bytes of buffer from that script; false when there is none.
    bool takeRandomBytes(void* buffer, uint64_t length);
    // What the system's proxy settings give every URL from now on
    // (platform/KySystemProxy.h; source 0 none, 1 fixed, 2 script, 3
    // discovery). None until set.
    void setSystemProxy(int32_t source, const std::string& proxy, const std::string& bypass) {
        systemProxy = {source, proxy, bypass};
    }
    // The settings' side: the scripted answer, counting the question.
    struct SystemProxyScript {
        int32_t source = 0;
        std::string proxy;
        std::string bypass;
    };
    const SystemProxyScript& askSystemProxy(const char* url, int32_t timeLimitMilliseconds);
    // Questions to the system's proxy settings so far, and the last one's
    // URL and time limit.
    uint64_t systemProxyQuestions() const { return systemProxyAsked; }
    const std::string& lastSystemProxyURL() const { return systemProxyURL; }
    int32_t lastSystemProxyTimeLimit() const { return systemProxyTimeLimit; }

    // The clock in whole seconds (rounded down) and in milliseconds.
    int64_t now() const { return clock / kMillisecondsPerSecond; }
    int64_t nowMilliseconds() const { return clock; }
    // Connections accepted so far.
    uint64_t connectionCount() const { return connections.size(); }
    // The bytes the client sent on connection index (0 = first), "" past the end.
    std::string received(uint64_t index) const;
    // Peer bytes that the client has read, over every connection.
    uint64_t delivered() const { return deliveredBytes; }
    // Handles opened and not closed yet.
    uint64_t openHandles() const;
    // Calls of that kind so far.
    uint64_t calls(KyMemoryCall call) const { return callCounts[index(call)]; }
    // True once a blocking call, or a wait without a time limit, found
    // nothing that could ever end it.
    bool blockedForever() const { return hung; }
    // True once the clock limit ended a wait.
    bool clockLimitReached() const { return limitReached; }
    // startup calls that succeeded minus cleanup calls.
    int32_t startupBalance() const { return startups; }
    // From now on every startup fails (kErrorFailed), as a socket library
    // that cannot start, or succeeds again.
    void setStartupFails(bool fails) { startupFails = fails; }

    // The platform side: what platform/memory/KyPlatformMemory.cpp forwards.
    int32_t startup();
    void cleanup();
    platform::SocketHandle openSocket(int32_t type);
    void closeSocket(platform::SocketHandle handle);
    bool bindIPv4(platform::SocketHandle handle);
    bool listenSocket(platform::SocketHandle handle);
    platform::SocketHandle acceptSocket(platform::SocketHandle handle);
    // 1 connected, 0 not within milliseconds (negative: no limit), -1 failed.
    int32_t connectIPv4(platform::SocketHandle handle, uint32_t address, uint16_t port,
                        int64_t milliseconds);
    int32_t sendBytes(platform::SocketHandle handle, const void* buffer, int32_t length);
    int32_t recvBytes(platform::SocketHandle handle, void* buffer, int32_t length);
    // As recvBytes, but the bytes stay to be received; not a call that
    // failCall counts (the receive that follows is).
    int32_t peekBytes(platform::SocketHandle handle, void* buffer, int32_t length);
    // What has arrived, copied and left to be received: the count (0 when the
    // peer has closed), platform::kNothingWaiting, or -1 after a reset. Never
    // blocks, never moves the clock, and is not a call that failCall counts.
    // While the socket holds arrivals, a look goes on from the last one
    // unless fromStart.
    int32_t peekWaiting(platform::SocketHandle handle, void* buffer, int32_t length,
                        bool fromStart = false);
    // The platform's holding (platform/KyPlatform.h: holdArrivals and the
    // rest); while a socket holds, peekWaiting goes on from its last look.
    int64_t holdArrivals(platform::SocketHandle handle, int64_t bytes);
    bool markArrivals(platform::SocketHandle handle, int32_t bytes);
    int64_t queuedBytes(platform::SocketHandle handle);
    void releaseArrivals(platform::SocketHandle handle);
    // Waits at most milliseconds (below 0 as 0) for what.
    int32_t waitReady(platform::SocketHandle handle, platform::Readiness what,
                      int64_t milliseconds);
    bool resolveName(const char* name, uint32_t* address);
    int32_t resolveAll(const char* name, platform::NetAddress* addresses, int32_t capacity,
                       int32_t milliseconds);
    platform::SocketHandle openStreamSocket(int32_t family);
    // A connect with its delay to come runs in the background, on the clock.
    int32_t beginConnect(platform::SocketHandle handle, const platform::NetAddress& address,
                         uint16_t port);
    int32_t awaitConnects(const platform::SocketHandle* handles, int32_t count,
                          int64_t milliseconds, int32_t* which);
    // The clock's moment of each beginConnect, in order: how far apart the
    // attempts of a race were started.
    const std::vector<int64_t>& connectStarts() const { return startMoments; }
    int32_t lastError() const { return error; }

    // The address of a strict dotted-decimal text (four parts 0..255), or
    // platform::kInvalidAddress, which 255.255.255.255 also gives.
    static uint32_t parseDotted(const char* text);
    // Dotted-decimal text of address into text (platform::kDottedAddressSize bytes).
    static void formatDotted(uint32_t address, char* text);

private:
    struct Connection;
    struct Socket {
        bool open = true;
        int64_t connection = -1; // index into connections, -1 before connect
        bool pending = false;    // a connect under way, answered at answerAt
        int64_t answerAt = 0;    // kNeverAnswers: never
        std::pair<std::string, uint16_t> target;
    };
    struct Failure {
        KyMemoryCall call;
        uint64_t at; // the value of the call counter that fails
        int32_t error;
    };
    // An address as its text (formatAddressText) and a port.
    using Endpoint = std::pair<std::string, uint16_t>;
    // The endpoint of an address text; false when it is no address.
    static bool endpointOf(const std::string& text, uint16_t port, Endpoint* endpoint);
    static Endpoint endpointOf(uint32_t address, uint16_t port);
    static platform::NetAddress endpointAddress(uint32_t address);
    static Endpoint endpointOf(const platform::NetAddress& address, uint16_t port);
    int64_t connectDelayOf(const Endpoint& endpoint) const;
    // Gives socket the next script of endpoint: 1, or -1 refused.
    int32_t attachScript(Socket& socket, const Endpoint& endpoint);

    static int32_t index(KyMemoryCall call) { return static_cast<int32_t>(call); }
    // recvBytes and peekBytes: take the bytes or leave them.
    int32_t receive(platform::SocketHandle handle, void* buffer, int32_t length, bool take);
    // Counts the call; true (with error set) when an injected failure hits it.
    bool injectedFailure(KyMemoryCall call);
    Socket* findSocket(platform::SocketHandle handle);
    Connection* connectionOf(platform::SocketHandle handle);
    void advancePeer(Connection& connection);
    void produceTrickle(Connection& connection, int64_t upTo);
    void applyCutIfSpent(Connection& connection);
    uint64_t readableBytes(Connection& connection);
    bool endVisible(const Connection& connection) const;
    // Bytes readable that a holding socket shows: no more than it holds.
    uint64_t heldBytes(Connection& connection);
    // True when a holding socket counts as readable: its mark reached, its
    // hold full, or its peer's end come.
    bool holdReady(Connection& connection);
    // The next moment after now at which something arrives or ends.
    bool nextEventAfterNow(const Connection& connection, int64_t& moment) const;
    // The next moment something becomes readable; false when nothing ever will.
    bool nextEvent(const Connection& connection, int64_t& moment) const;
    // Moves the clock to moment; false (clock limit reached) when it may not.
    bool moveClock(int64_t moment);
    // Plays the connect delay of endpoint within milliseconds (negative: no
    // limit): 1 answered, 0 timed out, -1 failed (clock limit, or a hang).
    int32_t awaitConnectAnswer(const Endpoint& endpoint, int64_t milliseconds);

    std::map<std::string, uint32_t> hosts;
    std::map<std::string, std::vector<platform::NetAddress>> hostAddresses;
    int64_t resolveDelay = 0;
    std::vector<int64_t> startMoments;
    std::map<Endpoint, std::vector<KyMemoryScript>> scripts;
    std::map<Endpoint, uint64_t> scriptsTaken;
    std::map<Endpoint, int64_t> connectDelays;
    std::vector<std::unique_ptr<Connection>> connections;
    std::map<platform::SocketHandle, Socket> sockets;
    std::vector<Failure> failures;
    uint64_t callCounts[kMemoryCallKinds] = {0, 0, 0, 0, 0, 0, 0};
    platform::SocketHandle nextHandle = 100;
    int64_t clock = 0;
    int64_t clockLimit = INT64_MAX;
    int32_t error = 0;
    int32_t startups = 0;
    bool startupFails = false;
    int32_t recvPieceLimit = 0;
    uint64_t holdCapacity = 0;
    int32_t sendPieceLimit = 0;
    uint64_t outputBudget = UINT64_MAX;
    KyMemoryCut cutHow = KyMemoryCut::Close;
    bool cutApplied = false;
    uint64_t deliveredBytes = 0;
    bool hung = false;
    bool limitReached = false;
    std::string randomScript;
    uint64_t randomAt = 0;
    SystemProxyScript systemProxy;
    uint64_t systemProxyAsked = 0;
    std::string systemProxyURL;
    int32_t systemProxyTimeLimit = 0;
    KyMemoryNetwork* previous;
};

} // namespace memory
} // namespace LW_HTTP

#endif
