#ifndef KYHTTP_TESTS_MEMORY_KYTLSMEMORYPEER_H
#define KYHTTP_TESTS_MEMORY_KYTLSMEMORYPEER_H

// A TLS server on the in-memory network, and a client run of the TLS layer
// against it, for the tests of the layer over that network.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KyTlsServerSession.h"
#include "KyTlsTestCredentials.h"
#include "net/KyTlsOptions.h"
#include "platform/memory/KyMemoryNetwork.h"

namespace kytest {

// What the server of one connection does once the handshake is done: reads
// the request header block, answers, and ends with close_notify or without.
struct KyTlsAnswer {
    std::string body;
    std::size_t recordBytes = 0; // plaintext per record, 0: OpenSSL's 16384
    bool closeNotify = true;
    int version = 0; // 0: 1.2 or 1.3; else only that version
    bool sessionTickets = true;
};

// Plays the server's side for a KyMemoryScript::respond step.
class KyTlsMemoryServer : public LW_HTTP::memory::KyMemoryResponder {
public:
    KyTlsMemoryServer(const KyTlsCredentials& credentials, const KyTlsAnswer& answer)
        : session(credentials.certificatePem, credentials.keyPem, answer.version), answer(answer) {
        if (!answer.sessionTickets) {
            session.withoutTickets();
        }
    }

    bool respond(const std::string& fromClient, std::string& reply) override {
        if (!session.feed(fromClient, reply)) {
            return false; // the next step of the script ends the connection
        }
        if (session.isHandshakeDone() && session.received().find("\r\n\r\n") != std::string::npos) {
            session.write(answer.body, reply, answer.recordBytes);
            if (answer.closeNotify) {
                session.closeNotify(reply);
            }
            return false;
        }
        return true;
    }
    const KyTlsServerSession& server() const { return session; }

private:
    KyTlsServerSession session;
    KyTlsAnswer answer;
};

// An https server for a respond step: answers each request header block
// that comes through the session with the next of answers (whole HTTP
// responses); after the last one it sends close_notify unless told not to
// and stops, and the script goes on with its next step. version as
// KyTlsServerSession's.
class KyTlsMemoryHttpServer : public LW_HTTP::memory::KyMemoryResponder {
public:
    KyTlsMemoryHttpServer(const KyTlsCredentials& credentials, std::vector<std::string> answers,
                          bool closeNotify = true, int version = 0);

    // No session tickets (whose length varies); before the first bytes.
    void withoutTickets() { session.withoutTickets(); }

    bool respond(const std::string& fromClient, std::string& reply) override;
    // The request header blocks that came, decrypted, in order.
    const std::vector<std::string>& requests() const { return requestBlocks; }
    const KyTlsServerSession& server() const { return session; }
    // The bytes it sent before its first answer (the handshake), and before
    // its close_notify (the handshake and the answers); all it sent.
    std::size_t handshakeBytes() const { return beforeFirstAnswer; }
    std::size_t answeredBytes() const { return beforeCloseNotify; }
    std::size_t sentBytes() const { return sent; }

private:
    bool answerRequests(const std::string& fromClient, std::string& reply);

    KyTlsServerSession session;
    std::vector<std::string> answers;
    bool closeNotify;
    std::vector<std::string> requestBlocks;
    std::size_t consumed = 0; // bytes of received() taken as requests
    std::size_t sent = 0;
    std::size_t beforeFirstAnswer = 0;
    std::size_t beforeCloseNotify = 0;
};

// Credentials for "srv" and 10.0.0.1, made once, and their CA in a file.
const KyTlsCredentials& memoryCredentials();
const std::string& memoryCaFile();
// A file holding text, removed when the test program ends; "" on failure.
std::string temporaryFile(const std::string& text);

// The script of one TLS connection: the server answers, then the connection
// closes (or resets, or stalls).
LW_HTTP::memory::KyMemoryScript
tlsScript(std::shared_ptr<KyTlsMemoryServer> server,
          LW_HTTP::memory::KyMemoryCut end = LW_HTTP::memory::KyMemoryCut::Close);

// One client run of the layer: connect and handshake, send a request, read
// to the end in one style.
enum class KyReadStyle { WholeRecv, RecvAvailable, PeekThenRecv };
struct KyTlsRun {
    int32_t connected = 0;
    int32_t connectCode = 0;     // lastError after the connect
    std::string got;             // the decrypted bytes read
    int32_t endCode = 1;         // lastError of the read that ended, 1 when none did
    uint64_t handshakeBytes = 0; // peer bytes delivered when the handshake was done
    uint64_t delivered = 0;      // peer bytes delivered in all
    bool hung = false;
    uint64_t openHandles = 0;
    int32_t startupBalance = 0;
    int64_t clock = 0;
    uint64_t calls[LW_HTTP::memory::kMemoryCallKinds] = {};
};
struct KyTlsClient {
    std::string host = "srv";
    LW_HTTP::KyTlsOptions options;
    int32_t timeoutSeconds = 5;
    int32_t deadlineSeconds = 0;
    KyReadStyle style = KyReadStyle::WholeRecv;
    int32_t readPiece = 65536;
    bool throughSocks = false; // the inner socket is a KySocketS to proxy:1080
};
KyTlsRun runTlsClient(LW_HTTP::memory::KyMemoryNetwork& network, const KyTlsClient& client);

} // namespace kytest

#endif
