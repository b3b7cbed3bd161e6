#ifndef KYHTTP_TESTS_NET_KYLOOPBACKCLIENT_H
#define KYHTTP_TESTS_NET_KYLOOPBACKCLIENT_H

#include <cstdint>

#include "net/KySocket.h"

namespace kytest {

// A plain socket connected to 127.0.0.1:port with the given time-out,
// released however the test ends; ok tells whether the connect worked.
struct KyLoopbackClient {
    KyLoopbackClient(uint16_t port, int32_t timeoutSeconds)
        : socket(LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr)) {
        ok = socket != nullptr && socket->create(0, 1, nullptr) == 1 &&
             socket->connect("127.0.0.1", port) == 1;
        if (socket != nullptr) {
            socket->setTimeout(timeoutSeconds);
        }
    }
    ~KyLoopbackClient() {
        if (socket != nullptr) {
            socket->release();
        }
    }
    KyLoopbackClient(const KyLoopbackClient&) = delete;
    KyLoopbackClient& operator=(const KyLoopbackClient&) = delete;

    LW_HTTP::KySocket* socket;
    bool ok = false;
};

// The socket's ways of receiving, for tables of cases that must agree.
enum class KyReceiveCall { Peek, WaitAll, One, Available };

inline const char* nameOf(KyReceiveCall call) {
    switch (call) {
    case KyReceiveCall::Peek:
        return "peek";
    case KyReceiveCall::WaitAll:
        return "wait-all recv";
    case KyReceiveCall::One:
        return "recv";
    case KyReceiveCall::Available:
        return "recvAvailable";
    }
    return "?";
}

// What the call returns: a count, or for peek its negative code too.
inline int32_t receiveBy(LW_HTTP::KySocket& socket, KyReceiveCall call, char* buffer,
                         int32_t length) {
    switch (call) {
    case KyReceiveCall::Peek:
        return socket.peek(buffer, length);
    case KyReceiveCall::WaitAll:
        return socket.recv(buffer, length, 1, 0);
    case KyReceiveCall::One:
        return socket.recv(buffer, length, 0, 0);
    case KyReceiveCall::Available:
        return socket.recvAvailable(buffer, length);
    }
    return -1;
}

} // namespace kytest

#endif
