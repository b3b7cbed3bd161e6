/*
 * A TCP client whose sends and receives first wait in poll, so that a silent peer cannot hang a
 * test. The other reading methods are built on receive, which notes when the peer has closed;
 * after that nothing more is read until the connection is closed or replaced. A timeout bounds one
 * wait and not the whole call, so a peer that keeps trickling bytes can make a call last longer.
 */
#include "KyRealPeerClient.h"

#ifndef _WIN32

#include "KyRealPeerNet.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kytest {

namespace {

// Largest piece read from the socket at once.
constexpr std::size_t kReadPiece = 4096;

bool waitFor(int fd, short events, int timeoutMilliseconds) {
    pollfd ready{fd, events, 0};
    int rc;
    do {
        // A signal restarts the wait with the full timeout. A hang-up or socket error also counts
        // as ready, and the send or recv that follows then reports it.
        rc = ::poll(&ready, 1, timeoutMilliseconds);
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

} // namespace

bool KyRealPeerClient::connect(int port) {
    close();
    fd = connectLoopback(port);
    return fd >= 0;
}

bool KyRealPeerClient::send(const std::string& bytes, int timeoutMilliseconds) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, timeoutMilliseconds))
            return false;
        ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    // Empty text counts as sent on an open connection, but not without one.
    return fd >= 0;
}

std::string KyRealPeerClient::receive(std::size_t count, int timeoutMilliseconds) {
    std::string got;
    while (fd >= 0 && !closedByPeer && got.size() < count) {
        if (!waitFor(fd, POLLIN, timeoutMilliseconds))
            break;
        char piece[kReadPiece];
        // Asks for no more than is still wanted, so later bytes stay in the socket for the next
        // call.
        ssize_t size = ::recv(fd, piece, std::min(sizeof piece, count - got.size()), 0);
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (size <= 0) {
            // An error such as a reset is treated like an orderly close.
            closedByPeer = true;
            break;
        }
        got.append(piece, static_cast<std::size_t>(size));
    }
    return got;
}

std::string KyRealPeerClient::receiveUntil(const std::string& terminator, std::size_t limit,
                                           int timeoutMilliseconds) {
    std::string got;
    while (got.size() < limit) {
        std::string next = receive(1, timeoutMilliseconds);
        if (next.empty())
            break;
        got += next;
        if (got.size() >= terminator.size() &&
            got.compare(got.size() - terminator.size(), terminator.size(), terminator) == 0)
            break;
    }
    return got;
}

std::string KyRealPeerClient::receiveAll(int idleMilliseconds) {
    std::string got;
    while (fd >= 0 && !closedByPeer) {
        std::string piece = receive(kReadPiece, idleMilliseconds);
        // A piece shorter than kReadPiece can mean that receive has already waited out the time
        // once. The loop then waits again, so silence after the last byte can take twice
        // idleMilliseconds.
        if (piece.empty())
            break;
        got += piece;
    }
    return got;
}

void KyRealPeerClient::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    closedByPeer = false;
}

std::string loopbackExchange(int port, const std::string& request, int idleMilliseconds) {
    KyRealPeerClient client;
    if (!client.connect(port) || !client.send(request, idleMilliseconds))
        return std::string();
    return client.receiveAll(idleMilliseconds);
}

} // namespace kytest

#endif
