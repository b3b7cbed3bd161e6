/*
 * Picks a loopback TCP port, tests whether it accepts connections and finds out who listens on it.
 * The owner is found in two steps: the kernel's TCP table gives the inodes of the listening
 * sockets, then the open descriptors of the given processes are searched for one of them. Nothing
 * is kept between calls and no port is reserved, so an answer holds only for the moment it was
 * taken.
 */
#include "KyRealPeerNet.h"

#ifndef _WIN32

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace kytest {

namespace {

// The state column of /proc/net/tcp for a listening socket.
constexpr const char* kListenState = "0A";
// How long a connect to loopback may take before the port counts as closed.
constexpr int kConnectMilliseconds = 1000;

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = loopbackAddress(port);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection also wakes the poll, so SO_ERROR decides whether it succeeded. On a
        // time-out rc stays nonzero and the socket is closed below.
        if (::poll(&waiting, 1, kConnectMilliseconds) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
            rc = 0;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Socket inodes of the TCP listeners on port at 127.0.0.1 or 0.0.0.0; false
// when the table cannot be read.
bool listenerInodes(int port, std::set<std::string>* inodes) {
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return false;
    char wanted[8];
    // The table shows ports as four upper-case hex digits: 8080 becomes "1F90".
    std::snprintf(wanted, sizeof wanted, "%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line); // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        std::string::size_type colon = local.find(':');
        if (colon == std::string::npos || state != kListenState ||
            local.substr(colon + 1) != wanted)
            continue;
        std::string host = local.substr(0, colon);
        if (host == "0100007F" || host == "7F000001" || host == "00000000")
            inodes->insert(inode);
    }
    return true;
}

bool holdsSocket(int pid, const std::set<std::string>& inodes) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    // A process that has ended or whose descriptors we may not read counts as not holding the
    // socket.
    if (!fds)
        return false;
    bool found = false;
    while (dirent* item = ::readdir(fds)) {
        char target[64];
        std::string link = folder + "/" + item->d_name;
        // readlink adds no terminator, so one byte is kept free for it. The entries "." and ".."
        // are not links and are skipped by the size test.
        ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        if (size <= 0)
            continue;
        target[size] = '\0';
        // "socket:[12345]"
        std::string text(target);
        // Nine characters are not part of the number: "socket:[" and "]". For "socket:[12345]" the
        // length is 14, so five characters from position 8 give "12345".
        if (text.compare(0, 8, "socket:[") == 0 && text.back() == ']' &&
            inodes.count(text.substr(8, text.size() - 9))) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

} // namespace

int pickFreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Port 0 lets the kernel choose; getsockname then reads the choice back.
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool loopbackAccepts(int port) {
    int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

KyListener loopbackListener(int port, const std::vector<int>& pids) {
    std::set<std::string> inodes;
    if (!listenerInodes(port, &inodes))
        return KyListener::Unknown;
    if (inodes.empty())
        return KyListener::None;
    for (int pid : pids)
        if (holdsSocket(pid, inodes))
            return KyListener::Ours;
    // Also the answer when the listener is one of pids but its descriptors could not be read.
    return KyListener::Foreign;
}

} // namespace kytest

#endif
