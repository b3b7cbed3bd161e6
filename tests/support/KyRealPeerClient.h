#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERCLIENT_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERCLIENT_H

#include <cstddef>
#include <string>

namespace kytest {

// A plain TCP client to 127.0.0.1 for talking to real peers byte by byte
// (SOCKS greetings, raw HTTP). Every wait is bounded; nothing raises SIGPIPE.
class KyRealPeerClient {
public:
    KyRealPeerClient() = default;
    ~KyRealPeerClient() { close(); }
    KyRealPeerClient(const KyRealPeerClient&) = delete;
    KyRealPeerClient& operator=(const KyRealPeerClient&) = delete;

    // Connects to 127.0.0.1:port, closing any earlier connection. False when refused.
    bool connect(int port);
    // Sends all of bytes; false when the peer is gone or stops reading for
    // timeoutMilliseconds.
    bool send(const std::string& bytes, int timeoutMilliseconds = 3000);
    // Reads until count bytes have come, the peer closes, or no byte comes
    // for timeoutMilliseconds; returns what came (possibly less than count).
    std::string receive(std::size_t count, int timeoutMilliseconds = 3000);
    // Reads one byte at a time (so nothing after it is taken) until the text
    // ends with terminator, limit bytes have come, the peer closes or no byte
    // comes for timeoutMilliseconds; returns what came.
    std::string receiveUntil(const std::string& terminator, std::size_t limit = 65536,
                             int timeoutMilliseconds = 3000);
    // Reads until the peer closes or no byte comes for idleMilliseconds.
    std::string receiveAll(int idleMilliseconds = 3000);
    // True once the peer has closed its side (seen by a receive).
    bool peerClosed() const { return closedByPeer; }
    void close();

private:
    int fd = -1;
    bool closedByPeer = false;
};

// Connects to 127.0.0.1:port, sends request, and returns everything until
// the peer closes or stays silent for idleMilliseconds; empty when the
// connection fails.
std::string loopbackExchange(int port, const std::string& request, int idleMilliseconds = 3000);

} // namespace kytest

#endif
