#ifndef KYHTTP_TESTS_SUPPORT_TLS_KYTLSSERVERSESSION_H
#define KYHTTP_TESTS_SUPPORT_TLS_KYTLSSERVERSESSION_H

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace kytest {

// The server's side of one TLS connection, played by OpenSSL over two memory
// buffers: the test feeds it the client's bytes and sends on what it puts
// out, over a real socket or the in-memory network alike.
//
//     KyTlsServerSession server(credentials.certificatePem, credentials.keyPem);
//     std::string out;
//     server.feed(bytesFromClient, out);      // out: ServerHello...
//     if (server.isHandshakeDone() && server.received().find("\r\n\r\n") ...)
//         server.write("HTTP/1.1 200 OK\r\n...", out);
class KyTlsServerSession {
public:
    // TLS 1.2 and 1.3, or only version (TLS1_2_VERSION, TLS1_3_VERSION, or
    // an older one, which then needs OpenSSL's lowest security level) when
    // not 0. ok() tells whether the certificate and key were taken.
    KyTlsServerSession(const std::string& certificatePem, const std::string& keyPem,
                       int version = 0);
    ~KyTlsServerSession();
    KyTlsServerSession(const KyTlsServerSession&) = delete;
    KyTlsServerSession& operator=(const KyTlsServerSession&) = delete;

    bool ok() const { return session != nullptr; }
    // No session tickets after the handshake (their length varies from one
    // connection to the next). Call before the first feed.
    void withoutTickets();
    // Takes the client's bytes, goes on with the handshake or decrypts
    // records into received(), and appends what the server sends to out.
    // False once the session failed (the client sent something wrong).
    bool feed(const std::string& fromClient, std::string& out);
    bool isHandshakeDone() const { return handshakeDone; }
    // True once the client's close_notify came.
    bool clientClosed() const { return closeNotifyReceived; }
    // The decrypted bytes from the client so far.
    const std::string& received() const { return plaintext; }
    // Encrypts plaintext into out, in records of at most recordBytes of
    // plaintext each (0: as OpenSSL splits them, 16384).
    bool write(const std::string& plaintext, std::string& out, std::size_t recordBytes = 0);
    // Appends the close_notify alert to out.
    void closeNotify(std::string& out);
    // The server name (SNI) the client sent, "" for none.
    std::string serverName() const;
    // The protocol version agreed (TLS1_2_VERSION...), 0 before the handshake.
    int version() const;
    // What went wrong, for messages.
    const std::string& failure() const { return failureText; }

private:
    void drain(std::string& out);
    bool fail(const char* what);

    ssl_ctx_st* context = nullptr;
    ssl_st* session = nullptr;
    bio_st* input = nullptr;  // owned by the session
    bio_st* output = nullptr; // owned by the session
    bool handshakeDone = false;
    bool closeNotifyReceived = false;
    bool failed = false;
    std::string plaintext;
    std::string failureText;
};

} // namespace kytest

#endif
