/*
 * Runs a TLS client against a scripted in-memory server and gathers the outcome in a KyTlsRun. The
 * server half feeds client bytes to a TLS session, splits the received text into request blocks
 * and answers each with the next prepared text. tlsScript puts such a server into a network script
 * with a chosen ending. runTlsClient takes one connection through create, connect, send, read and
 * release, then reads the network's counters.
 */
#include "KyTlsMemoryPeer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "net/KySocket.h"
#include "net/KyTlsSocket.h"

namespace kytest {

using LW_HTTP::KySocket;
using LW_HTTP::KyTlsSocket;
using LW_HTTP::memory::KyMemoryCall;
using LW_HTTP::memory::KyMemoryCut;
using LW_HTTP::memory::KyMemoryNetwork;
using LW_HTTP::memory::KyMemoryScript;

namespace {

// Removes the files of temporaryFile when the program ends.
struct TemporaryFiles {
    std::vector<std::string> paths;
    ~TemporaryFiles() {
        for (const std::string& path : paths) {
            std::remove(path.c_str());
        }
    }
};

// Built on first use, so it is ready even for a temporaryFile call made during static
// initialisation. It is destroyed on a normal exit, but not after std::abort.
TemporaryFiles& temporaryFiles() {
    static TemporaryFiles files;
    return files;
}

const char* const kRequest = "GET / HTTP/1.1\r\nHost: srv\r\n\r\n";

void readToTheEnd(KySocket& socket, const KyTlsClient& client, KyTlsRun& run) {
    std::vector<char> piece(static_cast<size_t>(client.readPiece));
    for (;;) {
        int32_t n = 0;
        switch (client.style) {
        case KyReadStyle::WholeRecv:
            n = socket.recv(piece.data(), client.readPiece, 1, 0);
            break;
        case KyReadStyle::RecvAvailable:
            n = socket.recvAvailable(piece.data(), client.readPiece);
            break;
        case KyReadStyle::PeekThenRecv: {
            const int32_t seen = socket.peek(piece.data(), client.readPiece);
            if (seen <= 0) {
                run.endCode = seen < 0 ? seen : socket.getLastError();
                return;
            }
            n = socket.recv(piece.data(), seen, 1, 0);
            if (n != seen && socket.getLastError() == 0) {
                run.endCode = 2; // a peek that promised more than recv gave
                return;
            }
            break;
        }
        }
        // Appended before the error check below, so bytes that came ahead of a failure are kept.
        run.got.append(piece.data(), static_cast<size_t>(n > 0 ? n : 0));
        // In WholeRecv style a short count is the end: with readPiece 10, a 25-byte answer comes
        // as 10, 10 and 5. The other styles may get short pieces midway, so only 0 ends them.
        const bool ended = client.style == KyReadStyle::WholeRecv ? n < client.readPiece : n == 0;
        if (ended || socket.getLastError() != 0) {
            run.endCode = socket.getLastError();
            return;
        }
    }
}

} // namespace

KyTlsMemoryHttpServer::KyTlsMemoryHttpServer(const KyTlsCredentials& credentials,
                                             std::vector<std::string> answers, bool closeNotify,
                                             int version)
    : session(credentials.certificatePem, credentials.keyPem, version), answers(std::move(answers)),
      closeNotify(closeNotify) {}

// Counts just what this call appended, since reply may already hold bytes. sent is raised last
// because answerRequests needs the total from before the call.
bool KyTlsMemoryHttpServer::respond(const std::string& fromClient, std::string& reply) {
    const std::size_t before = reply.size();
    const bool more = answerRequests(fromClient, reply);
    sent += reply.size() - before;
    return more;
}

bool KyTlsMemoryHttpServer::answerRequests(const std::string& fromClient, std::string& reply) {
    // reply[i] is byte start + i of all that this server sends.
    const std::size_t start = sent - reply.size();
    if (!session.feed(fromClient, reply)) {
        return false;
    }
    for (;;) {
        const std::string& received = session.received();
        // A request ends at its blank line; a body is not skipped. For kRequest the mark is found
        // at 25, so the block is 29 bytes and the next search starts at 29.
        const std::size_t end = received.find("\r\n\r\n", consumed);
        if (end == std::string::npos || requestBlocks.size() >= answers.size()) {
            return true;
        }
        // Taken before the write, so it counts everything sent ahead of the first answer,
        // handshake included.
        if (requestBlocks.empty()) {
            beforeFirstAnswer = start + reply.size();
        }
        requestBlocks.push_back(received.substr(consumed, end + 4 - consumed));
        consumed = end + 4;
        session.write(answers[requestBlocks.size() - 1], reply);
        if (requestBlocks.size() == answers.size()) {
            // Noted even when closeNotify is off; it is then the end of all that was sent.
            beforeCloseNotify = start + reply.size();
            if (closeNotify) {
                session.closeNotify(reply);
            }
            return false;
        }
    }
}

std::string temporaryFile(const std::string& text) {
    char path[] = "/tmp/kytest-tls-XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor < 0) {
        return "";
    }
    const bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    // Recorded even after a failed write, so that a partial file is still removed at exit.
    temporaryFiles().paths.push_back(path);
    return written ? path : "";
}

const KyTlsCredentials& memoryCredentials() {
    static const KyTlsCredentials credentials = [] {
        KyTlsCredentials made;
        if (!makeTlsCredentials("DNS:srv,IP:10.0.0.1", 30, &made)) {
            std::fprintf(stderr, "no TLS credentials could be made\n");
            std::abort();
        }
        return made;
    }();
    return credentials;
}

// Written once; if that fails, the empty path is kept for the rest of the run.
const std::string& memoryCaFile() {
    static const std::string path = temporaryFile(memoryCredentials().caPem);
    return path;
}

KyMemoryScript tlsScript(std::shared_ptr<KyTlsMemoryServer> server, KyMemoryCut end) {
    KyMemoryScript script;
    script.respond(std::move(server));
    switch (end) {
    case KyMemoryCut::Close:
        return script.close();
    case KyMemoryCut::Reset:
        return script.reset();
    case KyMemoryCut::Stall:
        return script.stall();
    }
    return script;
}

KyTlsRun runTlsClient(KyMemoryNetwork& network, const KyTlsClient& client) {
    KyTlsRun run;
    KySocket* inner = client.throughSocks ? LW_HTTP::newSocket("proxy", 1080, nullptr, nullptr)
                                          : LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    KyTlsSocket* tls = LW_HTTP::newTlsSocket(inner, client.options);
    inner->release();
    if (tls == nullptr) {
        // Returns before the counters are read, so those fields keep their initial values.
        run.connectCode = 1;
        return run;
    }
    tls->setTimeout(client.timeoutSeconds);
    tls->setDeadlineAfter(client.deadlineSeconds);
    run.connected = tls->create(0, 1, nullptr) != 0 ? tls->connect(client.host.c_str(), 443) : 0;
    run.connectCode = tls->getLastError();
    // Read before the request goes out, so it covers only what was delivered by the end of
    // connect.
    run.handshakeBytes = network.delivered();
    if (run.connected != 0) {
        const int32_t length = static_cast<int32_t>(std::string(kRequest).size());
        if (tls->send(kRequest, length, 1, 0) != length) {
            run.endCode = tls->getLastError();
        } else {
            readToTheEnd(*tls, client, run);
        }
    }
    // Must come before the counters are read, so that openHandles and startupBalance show what
    // remains once the socket is given up.
    tls->release();
    run.delivered = network.delivered();
    run.hung = network.blockedForever();
    run.openHandles = network.openHandles();
    run.startupBalance = network.startupBalance();
    run.clock = network.now();
    for (int32_t kind = 0; kind < LW_HTTP::memory::kMemoryCallKinds; ++kind) {
        run.calls[kind] = network.calls(static_cast<KyMemoryCall>(kind));
    }
    return run;
}

} // namespace kytest
