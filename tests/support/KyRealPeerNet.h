#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERNET_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERNET_H

#include <string>
#include <vector>

namespace kytest {

// A loopback TCP port that was free a moment ago (bound to 0, read back and
// closed); 0 when no socket could be bound. Another process may take it
// before the caller does, so a start must be ready to try again.
int pickFreeLoopbackPort();

// A non-blocking socket connected to 127.0.0.1:port (close-on-exec), or -1
// when the connection is refused or takes longer than a second.
int connectLoopback(int port);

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

} // namespace kytest

#endif
