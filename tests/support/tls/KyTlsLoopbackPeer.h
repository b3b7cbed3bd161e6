#ifndef KYHTTP_TESTS_SUPPORT_TLS_KYTLSLOOPBACKPEER_H
#define KYHTTP_TESTS_SUPPORT_TLS_KYTLSLOOPBACKPEER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kytest {

// What a KyTlsLoopbackPeer does on one connection, after the handshake and
// the client's request header block.
struct KyTlsPeerScript {
    // How the connection ends once the answer is out.
    enum class End {
        CloseNotify, // close_notify, then a close once the client has closed
        Close,       // a close without close_notify
        Reset,       // a reset (linger 0) without close_notify
        Stall,       // nothing more; open until the client closes
    };
    struct Piece {
        std::string bytes;
        int pauseMs = 0; // before the piece goes out
    };
    std::vector<Piece> answer;
    std::size_t recordBytes = 0; // plaintext per record, 0: OpenSSL's 16384
    End end = End::CloseNotify;
    int version = 0; // 0: TLS 1.2 or 1.3; else only that version
};

// What the peer saw on one connection.
struct KyTlsPeerRecord {
    std::string request;       // the decrypted bytes from the client
    std::string serverName;    // the SNI the client sent
    int version = 0;           // the protocol agreed
    bool clientClosed = false; // the client's close_notify came
    std::string failure;       // empty unless the handshake or a record failed
};

// A TLS server on 127.0.0.1 (port chosen by the system) that plays one
// script per connection, in order, in a thread of its own. The server side
// is OpenSSL over memory buffers (KyTlsServerSession).
//
//     KyTlsLoopbackPeer peer(certificatePem, keyPem, {script});
//     ASSERT_TRUE(peer.isListening());
//     ... a client connects to 127.0.0.1:peer.port() ...
//     ASSERT_TRUE(peer.finish());
//     EXPECT_TRUE(peer.record(0).clientClosed);
class KyTlsLoopbackPeer {
public:
    KyTlsLoopbackPeer(const std::string& certificatePem, const std::string& keyPem,
                      std::vector<KyTlsPeerScript> scripts);
    ~KyTlsLoopbackPeer();
    KyTlsLoopbackPeer(const KyTlsLoopbackPeer&) = delete;
    KyTlsLoopbackPeer& operator=(const KyTlsLoopbackPeer&) = delete;

    bool isListening() const { return listener >= 0; }
    uint16_t port() const { return listenPort; }
    // True once every script has been played (false after milliseconds).
    bool finish(int milliseconds = 10000);
    // What connection index saw; an empty record past the end.
    KyTlsPeerRecord record(std::size_t index) const;
    // Stops at once: cuts every wait short and joins the thread.
    void stop();

private:
    void serve();
    void play(int connection, const KyTlsPeerScript& script, KyTlsPeerRecord& seen);

    std::string certificate;
    std::string key;
    std::vector<KyTlsPeerScript> scripts;
    mutable std::mutex lock;
    std::vector<KyTlsPeerRecord> records;
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    int listener = -1;
    uint16_t listenPort = 0;
    std::thread server;
};

// The whole content of a file, or "" when it cannot be read.
std::string readWholeFile(const std::string& path);

} // namespace kytest

#endif
