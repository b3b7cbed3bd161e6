#ifndef KYHTTP_TESTS_SUPPORT_KYUNANSWEREDLISTENER_H
#define KYHTTP_TESTS_SUPPORT_KYUNANSWEREDLISTENER_H

#include <cstdint>
#include <vector>

namespace kytest {

// A loopback port whose connects are never answered, as a host that drops
// every connection request behaves: a listener with no room in its accept
// queue (listen(0)), the queue filled by connects that are never accepted.
// A further connect then waits on the retries of its request (minutes on
// Linux) until the connecting side gives up. Everything closes with the object.
//
//     KyUnansweredListener blackHole;
//     ASSERT_TRUE(blackHole.isReady());
//     ... connect to 127.0.0.1:blackHole.port(): it must end by its own time-out ...
class KyUnansweredListener {
public:
    KyUnansweredListener();
    ~KyUnansweredListener();
    KyUnansweredListener(const KyUnansweredListener&) = delete;
    KyUnansweredListener& operator=(const KyUnansweredListener&) = delete;

    // True once a probe connect went unanswered: the queue is full.
    bool isReady() const { return ready; }
    uint16_t port() const { return listenPort; }

private:
    // Starts one more connect that is never accepted; true when it was not
    // answered within a moment (the queue was already full).
    bool addUnacceptedConnect();

    std::intptr_t listener = -1;
    std::vector<std::intptr_t> pending;
    uint16_t listenPort = 0;
    bool ready = false;
};

} // namespace kytest

#endif
