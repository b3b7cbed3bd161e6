#include "KyTlsLoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "KyTlsServerSession.h"

namespace kytest {

namespace {

constexpr int kSliceMs = 20;
// How long a step waits for the client before it gives up.
constexpr int kStepLimitMs = 20000;

using Clock = std::chrono::steady_clock;

bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what has come within one slice: 1 with bytes, 0 for none yet, -1
// once the client has closed or the connection failed.
int readSlice(int connection, std::string& bytes) {
    pollfd entry = {connection, POLLIN, 0};
    if (::poll(&entry, 1, kSliceMs) <= 0) {
        return 0;
    }
    char block[16384];
    const ssize_t n = ::recv(connection, block, sizeof block, 0);
    if (n <= 0) {
        return -1;
    }
    bytes.assign(block, static_cast<std::size_t>(n));
    return 1;
}

void resetOnClose(int connection) {
    linger value = {1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

} // namespace

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

KyTlsLoopbackPeer::KyTlsLoopbackPeer(const std::string& certificatePem, const std::string& keyPem,
                                     std::vector<KyTlsPeerScript> playScripts)
    : certificate(certificatePem), key(keyPem), scripts(std::move(playScripts)),
      records(scripts.size()) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        listener = -1;
        return;
    }
    listenPort = ntohs(address.sin_port);
    server = std::thread([this] { serve(); });
}

KyTlsLoopbackPeer::~KyTlsLoopbackPeer() {
    stop();
}

void KyTlsLoopbackPeer::stop() {
    stopping = true;
    if (server.joinable()) {
        server.join();
    }
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
    }
}

bool KyTlsLoopbackPeer::finish(int milliseconds) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return done;
}

KyTlsPeerRecord KyTlsLoopbackPeer::record(std::size_t index) const {
    std::lock_guard<std::mutex> guard(lock);
    return index < records.size() ? records[index] : KyTlsPeerRecord();
}

void KyTlsLoopbackPeer::serve() {
    for (std::size_t index = 0; index < scripts.size() && !stopping; ++index) {
        int connection = -1;
        while (connection < 0 && !stopping) {
            pollfd entry = {listener, POLLIN, 0};
            if (::poll(&entry, 1, kSliceMs) > 0) {
                connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (connection < 0) {
            break;
        }
        KyTlsPeerRecord seen;
        play(connection, scripts[index], seen);
        ::close(connection);
        std::lock_guard<std::mutex> guard(lock);
        records[index] = seen;
    }
    done = true;
}

void KyTlsLoopbackPeer::play(int connection, const KyTlsPeerScript& script, KyTlsPeerRecord& seen) {
    KyTlsServerSession session(certificate, key, script.version);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kStepLimitMs);
    // The handshake and the request header block.
    std::string in;
    std::string out;
    while (
        !stopping && Clock::now() < limit &&
        !(session.isHandshakeDone() && session.received().find("\r\n\r\n") != std::string::npos)) {
        const int got = readSlice(connection, in);
        if (got < 0) {
            seen.failure = "the client closed before its request";
            return;
        }
        if (got > 0) {
            out.clear();
            const bool fed = session.feed(in, out);
            sendAll(connection, out);
            if (!fed) {
                seen.failure = session.failure();
                return;
            }
        }
    }
    seen.serverName = session.serverName();
    seen.version = session.version();
    for (const KyTlsPeerScript::Piece& piece : script.answer) {
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
        out.clear();
        session.write(piece.bytes, out, script.recordBytes);
        sendAll(connection, out);
    }
    if (script.end == KyTlsPeerScript::End::CloseNotify) {
        out.clear();
        session.closeNotify(out);
        sendAll(connection, out);
    } else if (script.end == KyTlsPeerScript::End::Reset) {
        resetOnClose(connection);
        seen.request = session.received();
        return;
    } else if (script.end == KyTlsPeerScript::End::Close) {
        seen.request = session.received();
        return;
    }
    // Until the client closes: its close_notify, or the end of a stall.
    while (!stopping && Clock::now() < limit) {
        const int got = readSlice(connection, in);
        if (got < 0) {
            break;
        }
        if (got > 0) {
            out.clear();
            session.feed(in, out);
        }
    }
    seen.request = session.received();
    seen.clientClosed = session.clientClosed();
}

} // namespace kytest
