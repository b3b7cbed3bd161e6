#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERNET_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERNET_H

#include <cstddef>
#include <string>
#include <vector>

namespace kytest {

// A loopback TCP port that was free a moment ago (bound to 0, read back and
// closed); 0 when no socket could be bound. Another process may take it
// before the caller does, so a start must be ready to try again.
int pickFreeLoopbackPort();

// True when a TCP connection to 127.0.0.1:port is accepted right away.
bool loopbackAccepts(int port);

// Who listens on 127.0.0.1:port (or on the wildcard address) over TCP.
enum class KyListener {
    None,    // nobody listens
    Ours,    // a socket held by one of the given processes
    Foreign, // someone else
    Unknown  // /proc could not be read
};
KyListener loopbackListener(int port, const std::vector<int>& pids);

// Connects to 127.0.0.1:port, sends request, and returns what arrives until
// the peer closes, stopAfter bytes have come (0: no such limit), or no byte
// has come for idleMilliseconds. Empty when the connection fails. Never
// raises SIGPIPE.
std::string loopbackExchange(int port, const std::string& request, int idleMilliseconds = 3000,
                             std::size_t stopAfter = 0);

} // namespace kytest

#endif
