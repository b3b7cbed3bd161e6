#ifndef KYHTTP_PLATFORM_KYPLATFORM_H
#define KYHTTP_PLATFORM_KYPLATFORM_H

#include <cstdint>

// The operating-system seam of the socket layer: the only functions through
// which the library reaches the network. One source implements them per
// platform (POSIX sockets, Winsock); a test build may link an in-memory form
// instead. Handles are pointer-sized unsigned numbers; addresses are IPv4 in
// network byte order. Nothing here keeps state between calls.
namespace LW_HTTP {
namespace platform {

using SocketHandle = uintptr_t;

// The all-ones value: no socket.
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);
// The all-ones address: what parseDottedAddress gives for a text it refuses.
constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;
// lastError's number for a connection reset by the peer (the Winsock number).
constexpr int32_t kErrorConnectionReset = 10054;
// lastError's number for a timed-out connection or call (the Winsock number).
constexpr int32_t kErrorTimedOut = 10060;
// Room for "255.255.255.255" and its terminator.
constexpr int32_t kDottedAddressSize = 16;

// What waitReady waits for.
enum class Readiness { Readable, Writable };
// Which time-out option setTimeoutOption sets.
enum class TimeoutOption { Receive, Send };

// Starts the socket library for one user (Winsock 2.2): 0 when it started,
// else the platform's error.
int32_t startup();
// Ends one startup() that gave 0.
void cleanup();

// A new IPv4 socket of type (1 = stream) and protocol 0, closed on exec;
// kInvalidSocket on failure.
SocketHandle openSocket(int32_t type);
// The same, made non-blocking at once for a connect that
// connectWithoutBlocking bounds: only the calls that never block work on it
// until setBlocking.
SocketHandle openNonBlockingSocket(int32_t type);
// Makes handle's calls block (true) or not; true on success.
bool setBlocking(SocketHandle handle, bool blocking);
// Closes handle; an invalid handle is ignored.
void closeSocket(SocketHandle handle);
// true when handle is bound to address:port (port in host order).
bool bindIPv4(SocketHandle handle, uint32_t address, uint16_t port);
// true when handle listens.
bool listenSocket(SocketHandle handle, int32_t backlog);
// The accepted handle (closed on exec) and its peer's address, or kInvalidSocket.
SocketHandle acceptSocket(SocketHandle handle, uint32_t* peerAddress);
// true when handle is connected to address:port (port in host order); blocks
// as the platform's connect does.
bool connectIPv4(SocketHandle handle, uint32_t address, uint16_t port);
// Connects a non-blocking handle (from openNonBlockingSocket, or after
// setBlocking false) to address:port (port in host order), waiting at most
// seconds for the peer to answer: 1 connected, 0 the time ran out first
// (lastError then reads kErrorTimedOut; the handle is to be closed), -1 failed.
// The handle stays non-blocking: the blocking calls want setBlocking first.
int32_t connectWithoutBlocking(SocketHandle handle, uint32_t address, uint16_t port,
                               int32_t seconds);
// The same with the wait in milliseconds (below 0 as 0): it gives 0 only
// once clockMilliseconds has moved on by milliseconds.
int32_t connectWithoutBlockingMilliseconds(SocketHandle handle, uint32_t address, uint16_t port,
                                           int32_t milliseconds);
// The bytes sent, or -1. Never raises a signal when the peer has gone.
int32_t sendBytes(SocketHandle handle, const void* buffer, int32_t length, int32_t flags);
// The bytes that fit into the send buffer now (0 when none do), or -1; never
// blocks, so that a peer that stops reading cannot hold a timed send past its deadline.
int32_t sendWithoutBlocking(SocketHandle handle, const void* buffer, int32_t length, int32_t flags);
// The bytes received (0: the peer closed), or -1.
int32_t recvBytes(SocketHandle handle, void* buffer, int32_t length, int32_t flags);
// What the calls that never block return when no byte has come yet.
constexpr int32_t kNothingWaiting = -2;
// The bytes already waiting, up to length (0: the peer closed), or
// kNothingWaiting, or -1. Never blocks, so that a timed receive waits for
// readiness only when nothing is there.
int32_t recvWithoutBlocking(SocketHandle handle, void* buffer, int32_t length, int32_t flags);
// The same, but the bytes stay to be received: a look at what has arrived.
int32_t peekWithoutBlocking(SocketHandle handle, void* buffer, int32_t length);
// The bytes waiting, up to length, left to be received (0: the peer closed),
// or -1; blocks as recvBytes does until one has arrived.
int32_t peekBytes(SocketHandle handle, void* buffer, int32_t length);
// Holding arrivals: bytes a receiver leaves queued on the socket while it
// looks them over, so that a body lands in its final place only once all of
// it has come. Asks the socket to take up to bytes without being read and
// makes each later peekWithoutBlocking go on from where the last one ended.
// The bytes it may hold (at most bytes), or 0 when this socket or system
// cannot: nothing is then changed.
int64_t holdArrivals(SocketHandle handle, int64_t bytes);
// While holding: the socket counts as readable (waitReady) only once it
// queues at least bytes (at most what holdArrivals granted), or when its
// queue is full, the peer has closed or a failure waits; false on failure.
bool markArrivals(SocketHandle handle, int32_t bytes);
// The bytes queued to be received, or -1.
int64_t queuedBytes(SocketHandle handle);
// Ends holding: readiness and peeks are as before holdArrivals.
void releaseArrivals(SocketHandle handle);
// 1 when handle became ready within seconds, 0 when the time ran out (lastError
// then reads kErrorTimedOut), -1 on failure. Readable means ordinary bytes, the
// peer's close or a failure: an urgent (out-of-band) byte alone is none of them.
// Works for every handle number (no descriptor-set limit).
int32_t waitReady(SocketHandle handle, Readiness what, int32_t seconds);
// The same with the wait in milliseconds (below 0 as 0). A wait that runs
// out ends only once clockMilliseconds has moved on by milliseconds.
int32_t waitReadyMilliseconds(SocketHandle handle, Readiness what, int32_t milliseconds);
// Passes value and valueLength to the socket-level option unchanged; true on success.
bool setTimeoutOption(SocketHandle handle, TimeoutOption which, const void* value,
                      int32_t valueLength);

// true with the first IPv4 address of name in *address; false when the name
// does not resolve or resolves to kInvalidAddress. Safe to call from several threads.
bool resolveName(const char* name, uint32_t* address);
// The address of a dotted-decimal text (inet_addr rules), or kInvalidAddress.
uint32_t parseDottedAddress(const char* text);
// Writes address as dotted-decimal text into text (kDottedAddressSize bytes).
void formatDottedAddress(uint32_t address, char* text);

// One address of either family, as the resolver gives it: bytes in network
// order (4 used for IPv4), scope the IPv6 zone's interface number (0: none).
struct NetAddress {
    int32_t family = 0; // kFamilyIPv4 or kFamilyIPv6
    uint8_t bytes[16] = {};
    uint32_t scope = 0;
};
constexpr int32_t kFamilyIPv4 = 4;
constexpr int32_t kFamilyIPv6 = 6;
// Room for the text of any NetAddress with its zone number and terminator.
constexpr int32_t kAddressTextSize = 64;
// What resolveAll gives when its time ran out before the resolver answered.
constexpr int32_t kResolveTimedOut = -1;

// Every IPv4 and IPv6 address of name (a host name or an address literal,
// an IPv6 one with its "%zone"), in the resolver's order, up to capacity:
// the count, 0 when the name does not resolve, kResolveTimedOut once
// milliseconds have passed without an answer (below 0: no limit). A lookup
// that cannot be stopped is left to finish on its own and never touches
// the caller's memory afterwards.
int32_t resolveAll(const char* name, NetAddress* addresses, int32_t capacity, int32_t milliseconds);
// A new non-blocking stream socket of family, closed on exec; kInvalidSocket on failure.
SocketHandle openStreamSocket(int32_t family);
// Starts a connect of a non-blocking handle to address:port (port in host
// order): 1 connected at once, 0 under way (awaitConnects tells the end),
// -1 failed (refused, unreachable).
int32_t beginConnect(SocketHandle handle, const NetAddress& address, uint16_t port);
// Waits at most milliseconds (below 0 as 0) for one of count connects under
// way to end: 1 with *which connected, -1 with *which failed, 0 when none
// ended in time (lastError then reads kErrorTimedOut).
int32_t awaitConnects(const SocketHandle* handles, int32_t count, int32_t milliseconds,
                      int32_t* which);

// The last socket error number of this thread, with a reset connection (also
// one aborted or shut down under the caller) as kErrorConnectionReset and a
// timed-out one as kErrorTimedOut.
int32_t lastError();
// Whole seconds of a clock that never goes backwards.
int64_t clockSeconds();
// Milliseconds of the same clock: clockSeconds() is this divided by 1000.
int64_t clockMilliseconds();

// Fills length bytes of buffer from the operating system's cryptographic
// random source (getrandom, BCryptGenRandom); false when it could not, and
// then nothing written may be used.
bool randomBytes(void* buffer, uint64_t length);
// The current UTC time as a FILETIME: 100-nanosecond intervals since
// 1601-01-01; 0 when the clock cannot be read.
uint64_t fileTimeNow();

// A hint for a block of memory about to be written whole: where the platform
// can, the block is backed by large pages, which cost far fewer page faults
// than small ones. Nothing else changes; the block stays the caller's, freed
// as it was allocated. Where the platform cannot, nothing happens.
void preferLargePages(void* block, uint64_t length);
// A hint for length bytes of memory about to be written: where the platform
// can, their pages are made ready in one call, which costs less than a page
// fault for each. The bytes and their owner stay as they were; where the
// platform cannot, nothing happens.
void prepareForWriting(void* block, uint64_t length);

} // namespace platform
} // namespace LW_HTTP

#endif
