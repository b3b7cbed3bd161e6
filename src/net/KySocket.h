#ifndef KYHTTP_NET_KYSOCKET_H
#define KYHTTP_NET_KYSOCKET_H

#include <cstdint>

#include "foundation/KySimpleString.h"

namespace LW_HTTP {

// A reference-counted IPv4 TCP endpoint. Every failure is a small negative
// code kept in lastError, with a fixed English text (getErrorText). With a
// time-out set, each single send or receive call is bounded by it as a whole.
//
// Holders call addRef and release and never delete the object: the last
// release destroys it through the virtual destructor.
class KySocket {
public:
    KySocket();

    // Closes any handle, opens a new IPv4 socket of the given type (1 = stream)
    // and binds it when port is not 0. 1/0; -8 when the socket cannot be made.
    virtual int32_t create(uint16_t port, int32_t type, const char* localAddress);
    // 1/0; -9 on failure. A null local address binds any local address.
    virtual int32_t bind(uint16_t port, const char* localAddress);
    // A new plain socket (reference count 1) owning the accepted handle, or
    // null with -12. The peer's dotted address goes to peerAddress when given.
    virtual KySocket* accept(KySimpleString* peerAddress);
    // Always 1; the text of lastError, or "Fatal error" (lastError -2) when
    // lastError is outside the codes this class knows.
    virtual int32_t getErrorText(KySimpleString& text);
    // Always 1; lastError, or -2 (also stored) when it is outside the known codes.
    virtual int32_t getErrorCode(int32_t& code);
    // Always 1; forgets the handle. lastError is unchanged.
    virtual int32_t close();
    // Resolves host (name first, then dotted address) and connects. 1/0, with
    // -5 (not resolved), -7 (not connected) or -13 (no answer within the
    // connect time-out, the time-out or the deadline, whichever is set and
    // ends first; without any, the platform's own connect decides). The name
    // lookup is the platform's blocking one: it counts against the time but
    // is not cut short, unless setAllAddresses is on.
    virtual int32_t connect(const char* host, uint16_t port);
    // which: 1 receive time-out option, 2 send time-out option, 3 both. 1/0.
    virtual int32_t setOption(int32_t which, const void* value, int32_t valueLength);
    // Whole seconds; 0 means that calls block.
    virtual void setTimeout(int32_t seconds);
    // 1/0; -4 on failure.
    virtual int32_t listen(int32_t backlog);
    // The bytes received (never negative); the outcome is in lastError. With a
    // time-out set, waits for all length bytes, the peer's close or the deadline.
    // A failure met after bytes were taken (a reset, say) is held: this call
    // returns the bytes, and the next receive of any kind reports the failure
    // (-14 or -11) instead of reading the orderly close that may follow it.
    virtual int32_t recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags);
    // The bytes sent (never negative); the outcome is in lastError.
    virtual int32_t send(const void* buffer, int32_t length, int32_t waitAll, int32_t flags);
    virtual KySocket* addRef();
    // The new count; at 0 the object destroys itself.
    virtual int32_t release();

protected:
    virtual ~KySocket();

public:
    // The byte count, or a negative code; the time-out bounds the whole call.
    virtual int32_t timedSend(const void* buffer, int32_t length, int32_t flags);
    virtual int32_t timedRecv(void* buffer, int32_t length, int32_t flags);
    // Copies up to length bytes that have arrived and leaves them to be
    // received: waits for the first one only (within the time-out, when one
    // is set). The count; 0 when the peer has closed (or length is below 1);
    // a negative code on failure, -13 when the time ran out. A failure seen
    // here (or held from before) stays held for the next receive.
    virtual int32_t peek(void* buffer, int32_t length);
    // Receives what has arrived, up to length: waits for the first byte only
    // (within the time-out, when one is set), never for the whole length.
    // The count, never negative; 0 with lastError 0 when the peer has closed;
    // 0 with the code in lastError on failure (-13 when the time ran out),
    // also for a failure held from an earlier receive.
    virtual int32_t recvAvailable(void* buffer, int32_t length);

    // Holding the rest of a body on the socket, so that it lands in its
    // final place only once all of it is there (platform::holdArrivals):
    // the bytes the socket may hold, at most bytes and half of what it
    // could, or 0 when it cannot (a layer that changes the bytes never can).
    virtual int64_t beginHolding(int64_t bytes);
    // While holding: a look at what has arrived after everything looked at so
    // far, up to length. The count, 0 when the peer has closed and all was
    // seen, platform::kNothingWaiting when nothing more has come, or -1 on a
    // failure (which the receives after holding will meet and report).
    int32_t peekFurther(void* buffer, int32_t length);
    // While holding: waits, as a receive would (within the per-call time-out
    // and the deadline), until more than seen bytes are queued, or the queue
    // is full, the peer has closed or a failure waits. 0, -13 when the time
    // ran out, -11 when seen reaches what beginHolding granted or the wait failed.
    int32_t awaitMoreThan(int64_t seen);
    // The bytes queued to be received, or -1.
    int64_t queuedBytes() const;
    // Ends holding. held: bytes now known to be queued, which the receives
    // after take without a wait or a time check (a body proven whole must
    // not fail while it is taken); 0 when none are.
    void endHolding(int64_t held);

    int32_t getLastError() const { return lastError; }
    int32_t getTimeout() const { return timeoutSeconds; }
    int32_t getRefCount() const { return refCount; }

    // From now on, every send and receive also ends, as a time-out (-13), once
    // seconds have passed since this call: each wait is bounded by the time
    // left as well as by the per-call time-out. 0 or less removes it. Off
    // unless set; the fetch sets it for its whole-fetch deadline.
    void setDeadlineAfter(int32_t seconds);
    // The same in milliseconds; the deadline falls no earlier than that.
    void setDeadlineAfterMilliseconds(int64_t milliseconds);
    // The same at a millisecond of platform::clockMilliseconds given outright
    // (0 or less removes it), for a layer that hands its own deadline down to
    // the socket it wraps.
    void setDeadlineAt(int64_t clockMillisecond) {
        deadline = clockMillisecond > 0 ? clockMillisecond : 0;
    }
    // The millisecond of platform::clockMilliseconds at which the deadline
    // falls, 0 for none.
    int64_t getDeadline() const { return deadline; }
    // The deadline at that millisecond (as getDeadline gives it), so that a
    // later socket of the same fetch keeps the time left; 0 or less removes it.
    void setDeadline(int64_t clockMillisecond) { setDeadlineAt(clockMillisecond); }
    // From now on each connect waits at most seconds for the peer to answer,
    // besides the time-out and the deadline. 0 or less removes it. Off unless
    // set; the connection sets it from its configuration.
    void setConnectTimeout(int32_t seconds);
    // The same in milliseconds (0 or less removes it).
    void setConnectTimeoutMilliseconds(int64_t milliseconds);
    // The connect time-out in milliseconds, 0 for none.
    int64_t getConnectTimeoutMilliseconds() const { return connectTimeoutMilliseconds; }
    // From now on connect takes every IPv4 and IPv6 address of the host (an
    // IPv6 literal may come in brackets, its zone as "%25" or "%"), bounds
    // the lookup by the connect's time limit (-13 when it runs out) and
    // races connects over the addresses. Off unless set.
    void setAllAddresses(bool on) { allAddresses = on; }
    bool getAllAddresses() const { return allAddresses; }
    // With all addresses on, connect keeps only the host's addresses of
    // family (platform::kFamilyIPv4 or kFamilyIPv6; 0, the default: both);
    // a host with none of them fails with -5.
    void setAddressFamily(int32_t family) { addressFamily = family; }
    int32_t getAddressFamily() const { return addressFamily; }
    // The address the last connect reached, as text; "" when none.
    const KySimpleString& getConnectedAddress() const { return connectedAddress; }
    // The addresses the last connect began a connect to.
    int32_t getAddressesTried() const { return addressesTried; }

protected:
    // The milliseconds that the wait of a timed call that began at the clock
    // second start may take, or -1 once its time-out or the deadline has
    // passed. The time-out keeps its rule of whole seconds from start; the
    // deadline is kept to the millisecond.
    int32_t millisecondsLeft(int64_t start) const;
    bool hasTimeLimit() const { return timeoutSeconds != 0 || deadline != 0; }
    // True when a deadline is set and the clock has reached it.
    bool deadlineHasPassed() const;
    // With a time limit set: waits until the handle is readable, for a call
    // that began at start: 0, or -13 once its time is up, or -11 when the
    // wait failed.
    int32_t waitForArrival(int64_t start);
    // Keeps the failure of the platform receive that just failed (-14 for a
    // reset, -11 otherwise; a time-out is no failure of the connection) for
    // the next receive: the platform reports a reset only once.
    void holdReceiveFailure();
    // The held failure, now forgotten, or 0 when none is held.
    int32_t takeHeldFailure();
    // Opens handle for a connect to come: at once non-blocking when the
    // connect will be bounded, so that it needs no switch of mode. False
    // when no socket could be made.
    bool openHandle(int32_t type);
    // Before a platform call that blocks: the handle blocks from now on.
    void ensureBlocking();
    // Before a bounded connect: the handle no longer blocks (until
    // ensureBlocking). False when it could not be switched.
    bool stopBlocking();

    uintptr_t handle;
    int32_t lastError = 0;
    int32_t timeoutSeconds = 0;
    int32_t refCount = 1;
    int64_t deadline = 0; // a millisecond of platform::clockMilliseconds, 0 for none
    int64_t connectTimeoutMilliseconds = 0;
    // A receive failure met after bytes that the call handed over: what the
    // next receive reports. Belongs to the current handle.
    int32_t heldReceiveFailure = 0;
    // The socket library started for this object, and is to be stopped with it.
    bool socketLibraryStarted = false;

private:
    // connect over every address of host, for a connect that began at the
    // clock second start and millisecond startMilliseconds.
    int32_t connectAnyAddress(const char* host, uint16_t port, int64_t start,
                              int64_t startMilliseconds);
    // True when a connect now would be bounded by a time-out or the deadline.
    bool connectIsBounded() const;
    // The milliseconds a connect that began at the clock second start and
    // the clock millisecond startMilliseconds may still wait: -1 once its
    // time is up, INT32_MAX without any limit.
    int32_t connectMillisecondsLeft(int64_t start, int64_t startMilliseconds) const;
    // Takes (or with look, only sees) what has arrived, up to length,
    // waiting for the first byte within the time limit when one is set.
    int32_t receiveArrived(void* buffer, int32_t length, bool look);
    // millisecondsLeft for a call limited to callLimit seconds (0: the
    // deadline only).
    int32_t millisecondsLeftWithin(int64_t start, int32_t callLimit) const;

    // False while the handle does not block: made so for a bounded connect,
    // it is switched back only when a call without a time limit comes.
    bool handleBlocks = true;
    bool allAddresses = false;
    int32_t addressFamily = 0;
    KySimpleString connectedAddress;
    int32_t addressesTried = 0;
    // What beginHolding granted, 0 while not holding.
    int64_t holdGranted = 0;
    // Bytes proven queued (endHolding) and not taken yet.
    int64_t heldBytes = 0;
    // Takes (or with look, sees) up to length of the held bytes: the count,
    // 0 when none are held (the caller then goes its usual way).
    int32_t takeHeld(void* buffer, int32_t length, bool look);
    // Set by a send, cleared by the next platform receive: the answer to
    // what was just sent cannot have come yet, so a timed receive waits for
    // readiness before it looks.
    bool answerPending = false;
};

// A KySocketS tunnelling through the SOCKS proxy when proxyHost is non-empty,
// else a plain KySocket; null when memory runs out. Null texts read as empty.
KySocket* newSocket(const char* proxyHost, uint16_t proxyPort, const char* userName,
                    const char* password);

} // namespace LW_HTTP

#endif
