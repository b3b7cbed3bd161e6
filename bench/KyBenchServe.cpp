// kybench_serve: a server that is never the slower side. Each file of a
// folder holds a whole response, its header and its body already framed
// (by length or in chunks); a request for /NAME gets the file NAME sent
// with sendfile(2), and the connection closes after it.
//
//   kybench_serve FOLDER PORT_FILE
//
// It listens on a free port of 127.0.0.1, writes the port number to
// PORT_FILE and serves one connection at a time until it is killed.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRequestBytes = 16 * 1024;

// The path of the request line, once the whole request header has come;
// empty when the peer closed first or the request is no GET.
std::string readRequestPath(int fd) {
    std::string request;
    char piece[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0) {
            return std::string();
        }
        request.append(piece, static_cast<size_t>(got));
    }
    if (request.compare(0, 4, "GET ") != 0) {
        return std::string();
    }
    const size_t end = request.find(' ', 4);
    return end == std::string::npos ? std::string() : request.substr(4, end - 4);
}

void sendWhole(int client, int file, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        const ssize_t sent = ::sendfile(client, file, &offset, static_cast<size_t>(size - offset));
        if (sent <= 0) {
            return; // the client went away
        }
    }
}

void serve(int client, const std::string& folder) {
    const std::string path = readRequestPath(client);
    // A name only: no way out of the folder.
    if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string::npos ||
        path.find("..") != std::string::npos) {
        static const char kNotFound[] =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, kNotFound, sizeof kNotFound - 1, MSG_NOSIGNAL);
        return;
    }
    const int file = ::open((folder + path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file >= 0 && ::fstat(file, &status) == 0) {
        sendWhole(client, file, status.st_size);
    }
    if (file >= 0) {
        ::close(file);
    }
}

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kybench_serve FOLDER PORT_FILE\n", stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const int listener = listenOnLoopback(port);
    if (listener < 0) {
        std::perror("kybench_serve: listen");
        return 1;
    }
    // Written whole under another name, then renamed: a reader never sees half.
    const std::string portFile = argv[2];
    FILE* out = std::fopen((portFile + ".part").c_str(), "w");
    if (out == nullptr || std::fprintf(out, "%d\n", port) < 0 || std::fclose(out) != 0 ||
        std::rename((portFile + ".part").c_str(), portFile.c_str()) != 0) {
        std::perror("kybench_serve: port file");
        return 1;
    }
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        serve(client, argv[1]);
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}
