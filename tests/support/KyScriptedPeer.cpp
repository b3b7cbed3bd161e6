/*
 * Plays the server side of TCP conversations from prepared lists of steps, so that client code can
 * be tested against exact bytes, pauses and broken connections. One acceptor thread pairs each new
 * connection with a copy of its script and starts a player thread, which runs the steps in order
 * and then closes the socket. One mutex guards the scripts, the connection list and the recorded
 * results, while atomics carry the stop signals and the step time-out. Stopping joins the acceptor
 * before the players, so no new player can appear meanwhile.
 */
#include "KyScriptedPeer.h"

#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kytest {

namespace {

// Waits are cut into slices this long so that stop() is seen quickly.
constexpr int kSliceMs = 20;
// How long a graceful close waits for the client's own close.
constexpr int kCloseLingerMs = 2000;
// The longest a silent step keeps a connection open.
constexpr int kSilentLimitMs = 120000;
// Bytes read per call when reading to the client's close.
constexpr size_t kReadChunk = 4096;

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kSendFlags = 0;
int pollSockets(WSAPOLLFD* entries, ULONG count, int ms) {
    return WSAPoll(entries, count, ms);
}
using PollEntry = WSAPOLLFD;
void closeNative(NativeSocket s) {
    ::closesocket(s);
}
int shutdownSending(NativeSocket s) {
    return ::shutdown(s, SD_SEND);
}
void setBlocking(NativeSocket s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
}
#else
using NativeSocket = int;
// Sending to a connection the client has closed must come back as an error; without this flag it
// would raise SIGPIPE, which by default ends the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
int pollSockets(pollfd* entries, nfds_t count, int ms) {
    return ::poll(entries, count, ms);
}
using PollEntry = pollfd;
void closeNative(NativeSocket s) {
    ::close(s);
}
int shutdownSending(NativeSocket s) {
    return ::shutdown(s, SHUT_WR);
}
void setBlocking(NativeSocket s, bool blocking) {
    int flags = ::fcntl(s, F_GETFL, 0);
    ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
#endif

NativeSocket native(std::intptr_t s) {
    return static_cast<NativeSocket>(s);
}

// The next close then drops unsent data and sends a reset, so the caller must close the socket
// right after this.
void setLingerZero(NativeSocket s) {
    linger value;
    value.l_onoff = 1;
    value.l_linger = 0;
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value);
}

using Clock = std::chrono::steady_clock;

// Rounds down, so a deadline less than 1 ms away already counts as passed. The result is never
// negative, which poll would take as no time limit.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

// Keeps the low eight bits of each number: 0x15A gives the byte 0x5A and -1 gives 0xFF. Zero bytes
// are kept too.
std::string peerBytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) {
        bytes.push_back(static_cast<char>(value & 0xFF));
    }
    return bytes;
}

KyPeerScript& KyPeerScript::add(Kind kind, size_t count, const std::string& bytes) {
    stepList.push_back(Step{kind, count, bytes});
    return *this;
}

KyPeerScript& KyPeerScript::expect(size_t count) {
    return add(Kind::Expect, count, "");
}
KyPeerScript& KyPeerScript::expectUntil(const std::string& marker) {
    return add(Kind::ExpectUntil, 0, marker);
}
KyPeerScript& KyPeerScript::expectHeaderBlock() {
    return expectUntil("\r\n\r\n");
}
KyPeerScript& KyPeerScript::send(const std::string& bytes) {
    return add(Kind::Send, 0, bytes);
}
KyPeerScript& KyPeerScript::sendUrgent(char byte) {
    return add(Kind::SendUrgent, 0, std::string(1, byte));
}
KyPeerScript& KyPeerScript::pause(int milliseconds) {
    // A negative time becomes 0 here; cast straight to size_t it would be an enormous pause.
    return add(Kind::Pause, milliseconds > 0 ? static_cast<size_t>(milliseconds) : 0, "");
}
KyPeerScript& KyPeerScript::drain() {
    return add(Kind::Drain, 0, "");
}
KyPeerScript& KyPeerScript::silent() {
    return add(Kind::Silent, 0, "");
}
KyPeerScript& KyPeerScript::close() {
    return add(Kind::Close, 0, "");
}
KyPeerScript& KyPeerScript::reset() {
    return add(Kind::Reset, 0, "");
}

KyPeerScript KyPeerScript::answer(const std::string& response) {
    return KyPeerScript().expectHeaderBlock().send(response).close();
}

// State of one accepted client. Once the player thread runs, it alone uses socket, and script is
// its own copy, so later changes to the peer's list do not reach it. The test's thread reads
// received, failures and done as well, so these need the peer's lock.
struct KyScriptedPeer::Connection {
    std::intptr_t socket = -1;
    size_t index = 0;
    KyPeerScript script;
    std::string received;
    std::vector<std::string> failures;
    bool done = false;
    std::thread player;
};

KyScriptedPeer::KyScriptedPeer(std::vector<KyPeerScript> initialScripts)
    : scripts(std::move(initialScripts)) {
    defaultScript.close();
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == static_cast<NativeSocket>(-1)) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below tells which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeNative(s);
        return;
    }
    // Non-blocking, so that an accept under the lock never waits for a
    // client that went away between the poll and the accept.
    setBlocking(s, false);
    listener = static_cast<std::intptr_t>(s);
    listenPort = ntohs(address.sin_port);
    // Started last, because acceptLoop() reads listener at once and must find it set.
    acceptor = std::thread(&KyScriptedPeer::acceptLoop, this);
}

// The threads must be joined before the members go, since destroying a joinable std::thread ends
// the program, and before WSACleanup(), since they still use sockets.
KyScriptedPeer::~KyScriptedPeer() {
    stop();
#ifdef _WIN32
    WSACleanup();
#endif
}

// Scripts are matched by position, not by the time they are added. With two scripts listed and
// three connections accepted, a third script is never played, because connection 2 already got the
// default one.
void KyScriptedPeer::add(const KyPeerScript& script) {
    std::lock_guard<std::mutex> guard(lock);
    scripts.push_back(script);
}

void KyScriptedPeer::setDefaultScript(const KyPeerScript& script) {
    std::lock_guard<std::mutex> guard(lock);
    defaultScript = script;
}

// A read step works out its deadline when it starts, so a step already running keeps the old
// limit.
void KyScriptedPeer::setStepTimeout(int milliseconds) {
    stepTimeoutMs = milliseconds;
}

size_t KyScriptedPeer::acceptedCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return connections.size();
}

bool KyScriptedPeer::waitForAccepted(size_t count, int milliseconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (acceptedCount() < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Also true when no client has connected yet, so call waitForAccepted() first if the client
// connects from another thread. The lock is released between samples to let players record and
// end.
bool KyScriptedPeer::finish(int milliseconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // A connection still in the listen queue is not finished either.
            bool allDone = listener < 0 || waitReadable(listener, 0) <= 0;
            for (const auto& connection : connections) {
                allDone = allDone && connection->done;
            }
            if (allDone) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string KyScriptedPeer::received(size_t index) const {
    std::lock_guard<std::mutex> guard(lock);
    return index < connections.size() ? connections[index]->received : std::string();
}

std::vector<std::string> KyScriptedPeer::failures() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> all;
    for (const auto& connection : connections) {
        all.insert(all.end(), connection->failures.begin(), connection->failures.end());
    }
    return all;
}

void KyScriptedPeer::stop() {
    // The listener goes first, before any connection ends: a client that
    // reconnects when its connection drops is refused.
    accepting = false;
    if (acceptor.joinable()) {
        acceptor.join();
    }
    // The threads are gathered under the lock but joined after its release: a player needs the
    // lock to record bytes and to set done, so joining while holding it would deadlock. The
    // pointers stay valid, as the acceptor has ended and the list no longer changes.
    std::vector<std::thread*> players;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (listener >= 0) {
            closeNative(native(listener));
            listener = -1;
        }
        stopping = true;
        for (auto& connection : connections) {
            players.push_back(&connection->player);
        }
    }
    for (std::thread* player : players) {
        if (player->joinable()) {
            player->join();
        }
    }
}

// Above 0 when a read will not block, which includes a close or reset by the client; 0 on time-out
// and negative on error. Callers treat the last two alike, as nothing to read yet.
int KyScriptedPeer::waitReadable(std::intptr_t socket, int milliseconds) {
    PollEntry entry{};
    entry.fd = native(socket);
    entry.events = POLLIN;
    return pollSockets(&entry, 1, milliseconds);
}

// Runs until stop() clears accepting, noticed within about one slice. Polling listener without the
// lock works because stop() changes it only after joining this thread.
void KyScriptedPeer::acceptLoop() {
    while (accepting) {
        if (waitReadable(listener, kSliceMs) <= 0) {
            continue;
        }
        // Accepting and listing happen under one lock, so that finish() sees
        // a connection either waiting in the queue or in the list.
        std::lock_guard<std::mutex> guard(lock);
        NativeSocket accepted = ::accept(native(listener), nullptr, nullptr);
        if (accepted == static_cast<NativeSocket>(-1)) {
            continue;
        }
        // On some platforms an accepted socket inherits the listener's non-blocking mode. The send
        // loop in runStep() takes an error as a failed step, so a full send buffer has to block
        // instead.
        setBlocking(accepted, true);
        auto connection = std::make_unique<Connection>();
        connection->socket = static_cast<std::intptr_t>(accepted);
        size_t index = connections.size();
        connection->index = index;
        connection->script = index < scripts.size() ? scripts[index] : defaultScript;
        // Finished players are joined as the peer goes, so that a long run
        // of connections does not keep a thread for each.
        for (auto& earlier : connections) {
            // Joining under the lock cannot deadlock: the player sets done in its last locked
            // section, so once it reads true here the player needs the lock no more.
            if (earlier->done && earlier->player.joinable()) {
                earlier->player.join();
            }
        }
        Connection* raw = connection.get();
        connections.push_back(std::move(connection));
        // The lock is still held, so the player cannot set done before its own thread handle is
        // stored.
        raw->player = std::thread(&KyScriptedPeer::play, this, raw);
    }
}

// Call this without holding the lock, as std::mutex is not recursive. received() may be copying
// the same string.
void KyScriptedPeer::record(Connection* connection, const char* bytes, size_t count) {
    std::lock_guard<std::mutex> guard(lock);
    connection->received.append(bytes, count);
}

// Body of a player thread. A false from runStep() ends the script. If open is still true after the
// loop, the steps ran out or the peer is stopping, and the graceful close is done here.
void KyScriptedPeer::play(Connection* connection) {
    const std::vector<KyPeerScript::Step>& steps = connection->script.steps();
    bool open = true;
    for (size_t i = 0; i < steps.size() && open && !stopping; ++i) {
        open = runStep(connection, i, steps[i]);
    }
    if (open) {
        shutdownSending(native(connection->socket));
        readToClose(connection, kCloseLingerMs);
    }
    if (connection->socket >= 0) {
        closeNative(native(connection->socket));
        connection->socket = -1;
    }
    // Set after the socket is closed, so that finish() does not report a connection that is still
    // open.
    std::lock_guard<std::mutex> guard(lock);
    connection->done = true;
}

// Runs one step; false when the connection is finished (closed, reset, or failed).
bool KyScriptedPeer::runStep(Connection* connection, size_t index, const KyPeerScript::Step& step) {
    std::string failure;
    bool ok = true;
    NativeSocket s = native(connection->socket);
    switch (step.kind) {
    case KyPeerScript::Kind::Expect:
        ok = readExactly(connection, step.count, &failure);
        break;
    case KyPeerScript::Kind::ExpectUntil:
        ok = readUntil(connection, step.bytes, &failure);
        break;
    case KyPeerScript::Kind::Send: {
        size_t sent = 0;
        // A send may take only part of the data: if 3 of 10 bytes went out, the next call offers
        // the other 7.
        while (sent < step.bytes.size()) {
            auto n = ::send(s, step.bytes.data() + sent, static_cast<int>(step.bytes.size() - sent),
                            kSendFlags);
            if (n <= 0) {
                failure = "send failed after " + std::to_string(sent) + " bytes";
                ok = false;
                break;
            }
            sent += static_cast<size_t>(n);
        }
        break;
    }
    case KyPeerScript::Kind::SendUrgent:
        if (::send(s, step.bytes.data(), 1, MSG_OOB | kSendFlags) != 1) {
            failure = "urgent send failed";
            ok = false;
        }
        break;
    case KyPeerScript::Kind::Pause: {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(step.count);
        // Sleeps in slices to notice stop(): a 50 ms pause sleeps about 20, 20 and 10 ms.
        while (!stopping && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                remainingMs(end) < kSliceMs ? remainingMs(end) : kSliceMs));
        }
        break;
    }
    case KyPeerScript::Kind::Drain:
        if (!readToClose(connection, stepTimeoutMs)) {
            failure = "the client did not close";
            ok = false;
        }
        return false; // the client has closed: nothing more can be played
    case KyPeerScript::Kind::Silent:
        readToClose(connection, kSilentLimitMs);
        return false;
    case KyPeerScript::Kind::Close:
        shutdownSending(s);
        readToClose(connection, kCloseLingerMs);
        return false;
    case KyPeerScript::Kind::Reset:
        setLingerZero(s);
        closeNative(s);
        // Keeps play() from closing it again, when the number could already belong to another
        // socket.
        connection->socket = -1;
        return false;
    }
    if (!ok) {
        std::lock_guard<std::mutex> guard(lock);
        connection->failures.push_back("connection " + std::to_string(connection->index) +
                                       " step " + std::to_string(index) + ": " + failure);
    }
    return ok;
}

// The deadline covers the whole step and is not renewed when bytes arrive, so a slow trickle
// cannot stretch it. Bytes that came before a failure are still recorded. A count of 0 succeeds
// without reading.
bool KyScriptedPeer::readExactly(Connection* connection, size_t count, std::string* failure) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(stepTimeoutMs.load());
    size_t got = 0;
    char buffer[kReadChunk];
    while (got < count) {
        int left = remainingMs(deadline);
        if (stopping || left == 0) {
            *failure = "expected " + std::to_string(count) + " bytes, got " + std::to_string(got);
            return false;
        }
        if (waitReadable(connection->socket, left < kSliceMs ? left : kSliceMs) <= 0) {
            continue;
        }
        // Never asks for more than is missing, so bytes for the next step stay in the socket. For
        // a count of 5000, a full first read of 4096 leaves 904 to ask for.
        size_t want = count - got < kReadChunk ? count - got : kReadChunk;
        auto n = ::recv(native(connection->socket), buffer, static_cast<int>(want), 0);
        if (n <= 0) {
            *failure = "expected " + std::to_string(count) + " bytes, got " + std::to_string(got) +
                       " and the client closed";
            return false;
        }
        record(connection, buffer, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

// A larger read could take bytes beyond the marker that the next step needs. Only bytes read in
// this step are searched, and an empty marker succeeds without reading.
bool KyScriptedPeer::readUntil(Connection* connection, const std::string& marker,
                               std::string* failure) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(stepTimeoutMs.load());
    std::string seen;
    while (marker.empty() || seen.size() < marker.size() ||
           seen.compare(seen.size() - marker.size(), marker.size(), marker) != 0) {
        if (marker.empty()) {
            return true;
        }
        int left = remainingMs(deadline);
        if (stopping || left == 0) {
            *failure = "no marker after " + std::to_string(seen.size()) + " bytes";
            return false;
        }
        if (waitReadable(connection->socket, left < kSliceMs ? left : kSliceMs) <= 0) {
            continue;
        }
        char byte;
        if (::recv(native(connection->socket), &byte, 1, 0) != 1) {
            *failure = "the client closed after " + std::to_string(seen.size()) +
                       " bytes without the marker";
            return false;
        }
        record(connection, &byte, 1);
        seen.push_back(byte);
    }
    return true;
}

// The limit is fixed at the start, so a client that keeps sending does not extend it. A stop gives
// false, just as a time-out does.
bool KyScriptedPeer::readToClose(Connection* connection, int milliseconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[kReadChunk];
    while (!stopping) {
        int left = remainingMs(deadline);
        if (left == 0) {
            return false;
        }
        if (waitReadable(connection->socket, left < kSliceMs ? left : kSliceMs) <= 0) {
            continue;
        }
        auto n = ::recv(native(connection->socket), buffer, static_cast<int>(kReadChunk), 0);
        if (n <= 0) {
            return true; // closed, or reset: either way the client has gone
        }
        record(connection, buffer, static_cast<size_t>(n));
    }
    return false;
}

} // namespace kytest
