#ifndef KYHTTP_TESTS_SUPPORT_KYSCRIPTEDPEER_H
#define KYHTTP_TESTS_SUPPORT_KYSCRIPTEDPEER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kytest {

// The bytes of a list of numbers, for binary wire formats:
// peerBytes({0x05, 0x00}) is the two-byte text "\x05\x00".
std::string peerBytes(std::initializer_list<int> values);

// What the peer does on one connection: steps played in order. The peer
// closes the connection gracefully after the last step unless the script
// ended it itself (close, reset) or a step failed.
//
//     KyPeerScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\n\r\nhi").close()
//     KyPeerScript().expect(9).send(peerBytes({0, 0x5A, 0, 0, 0, 0, 0, 0})).silent()
class KyPeerScript {
public:
    // Reads exactly count bytes. Fails when they do not come within the step time-out.
    KyPeerScript& expect(size_t count);
    // Reads one byte at a time up to and including marker (never past it).
    KyPeerScript& expectUntil(const std::string& marker);
    // Reads a request or response header block: expectUntil("\r\n\r\n").
    KyPeerScript& expectHeaderBlock();
    // Sends bytes (may hold zero bytes); fails when the client has gone.
    KyPeerScript& send(const std::string& bytes);
    // Sends byte as TCP urgent (out-of-band) data, which an ordinary receive
    // never returns; fails when the client has gone.
    KyPeerScript& sendUrgent(char byte);
    // Waits milliseconds, reading nothing.
    KyPeerScript& pause(int milliseconds);
    // Reads and records everything until the client closes (or the step time-out).
    KyPeerScript& drain();
    // Sends nothing more and keeps the connection open until the client
    // closes it or the peer stops; bytes that still come are recorded.
    KyPeerScript& silent();
    // Graceful close: no more bytes from us, then waits (briefly) for the
    // client's close while recording its bytes, so nothing unread turns the
    // close into a reset.
    KyPeerScript& close();
    // Abortive close (linger 0): the client sees a reset connection.
    KyPeerScript& reset();

    // The common HTTP pattern: read a header block, answer response, close.
    static KyPeerScript answer(const std::string& response);

    // Internal: the steps in order.
    enum class Kind { Expect, ExpectUntil, Send, SendUrgent, Pause, Drain, Silent, Close, Reset };
    struct Step {
        Kind kind;
        size_t count;
        std::string bytes;
    };
    const std::vector<Step>& steps() const { return stepList; }

private:
    KyPeerScript& add(Kind kind, size_t count, const std::string& bytes);
    std::vector<Step> stepList;
};

// A TCP server on 127.0.0.1 (port chosen by the system) that runs in threads
// of its own: it accepts connections in order, gives the n-th connection the
// n-th script (connections past the scripts get the default script, which
// closes at once) and records every byte it reads per connection. Each
// connection runs in its own thread, so a client may hold one connection
// while it opens the next.
//
//     KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\n\r\n")});
//     ASSERT_TRUE(peer.isListening());
//     ... client connects to 127.0.0.1:peer.port() and does its work ...
//     ASSERT_TRUE(peer.finish());
//     EXPECT_EQ(peer.received(0), "GET / HTTP/1.1\r\n...");
//     EXPECT_EQ(peer.acceptedCount(), 1u);
//
// The destructor stops the peer: every wait is cut short and every thread joined.
class KyScriptedPeer {
public:
    explicit KyScriptedPeer(std::vector<KyPeerScript> scripts = {});
    ~KyScriptedPeer();
    KyScriptedPeer(const KyScriptedPeer&) = delete;
    KyScriptedPeer& operator=(const KyScriptedPeer&) = delete;

    // False when the listening socket could not be made (port() is then 0).
    bool isListening() const { return listener >= 0; }
    uint16_t port() const { return listenPort; }

    // Appends a script for a connection not accepted yet.
    void add(const KyPeerScript& script);
    // The script of every connection past the listed ones.
    void setDefaultScript(const KyPeerScript& script);
    // How long an expect or drain step waits for its bytes (default 10 s).
    void setStepTimeout(int milliseconds);

    // Connections accepted so far.
    size_t acceptedCount() const;
    // True once count connections were accepted, false after milliseconds.
    bool waitForAccepted(size_t count, int milliseconds = 10000);
    // True once no connection waits to be accepted and the script of every
    // accepted one ended; false after milliseconds.
    bool finish(int milliseconds = 10000);
    // The bytes read so far on connection index (0 = first accepted); empty past the end.
    std::string received(size_t index) const;
    // One line per failed step: "connection 1 step 0: expected 9 bytes, got 3".
    std::vector<std::string> failures() const;
    // Stops accepting (new connections are refused from then on), cuts every
    // wait short and joins all threads. Safe to call twice, from one thread at a time.
    void stop();

private:
    struct Connection;
    void acceptLoop();
    void play(Connection* connection);
    bool runStep(Connection* connection, size_t index, const KyPeerScript::Step& step);
    bool readExactly(Connection* connection, size_t count, std::string* failure);
    bool readUntil(Connection* connection, const std::string& marker, std::string* failure);
    // Reads until the client closes, the limit passes or the peer stops; true on the close.
    bool readToClose(Connection* connection, int milliseconds);
    int waitReadable(std::intptr_t socket, int milliseconds);
    void record(Connection* connection, const char* bytes, size_t count);

    mutable std::mutex lock;
    std::vector<KyPeerScript> scripts;
    KyPeerScript defaultScript;
    std::vector<std::unique_ptr<Connection>> connections;
    std::atomic<bool> accepting{true};
    std::atomic<bool> stopping{false};
    std::atomic<int> stepTimeoutMs{10000};
    std::intptr_t listener = -1; // a native socket, -1 for none
    uint16_t listenPort = 0;
    std::thread acceptor;
};

} // namespace kytest

#endif
