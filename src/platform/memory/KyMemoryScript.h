#ifndef KYHTTP_PLATFORM_MEMORY_KYMEMORYSCRIPT_H
#define KYHTTP_PLATFORM_MEMORY_KYMEMORYSCRIPT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LW_HTTP {
namespace memory {

// A peer played by code, for protocols whose answers depend on what the
// client sent (a TLS handshake): see KyMemoryScript::respond.
class KyMemoryResponder {
public:
    virtual ~KyMemoryResponder() = default;
    // fromClient holds the client's bytes that came since the last call
    // (none on the first); what the peer sends now goes to the end of
    // reply. True while it wants more, false once it is done: the script
    // then goes on with its next step.
    virtual bool respond(const std::string& fromClient, std::string& reply) = 0;
};

// What a scripted in-memory peer does on one connection: steps played in
// order, as soon as they can be. Expect steps wait for the client's bytes;
// every other step runs at once but may schedule its bytes for a later
// moment of the network's virtual clock.
//
//     KyMemoryScript().expectHeaderBlock().send("HTTP/1.1 200 OK\r\n\r\nhi").close()
//     KyMemoryScript().expect(9).send(std::string("\0\x5a\0\0\0\0\0\0", 8)).stall()
//
// A script that ends without close, reset, stall or trickleForever closes
// gracefully after its last byte.
class KyMemoryScript {
public:
    enum class Kind {
        Expect,
        ExpectUntil,
        Send,
        Delay,
        Close,
        Reset,
        Stall,
        TrickleForever,
        Respond
    };
    struct Step {
        Kind kind;
        uint64_t count;    // Expect: bytes; Delay, TrickleForever: milliseconds
        std::string bytes; // ExpectUntil: marker; Send, TrickleForever: bytes
        std::shared_ptr<KyMemoryResponder> responder; // Respond
    };

    // Waits for count more bytes from the client.
    KyMemoryScript& expect(uint64_t count);
    // Waits until the client's bytes after the last expectation hold marker,
    // and takes them up to and including it.
    KyMemoryScript& expectUntil(const std::string& marker);
    // expectUntil("\r\n\r\n"): one request header block.
    KyMemoryScript& expectHeaderBlock();
    // Bytes the client can read from the moment this step is reached.
    KyMemoryScript& send(const std::string& bytes);
    // Later steps happen this many virtual seconds later.
    KyMemoryScript& delay(uint64_t seconds);
    // The same in virtual milliseconds.
    KyMemoryScript& delayMilliseconds(uint64_t milliseconds);
    // Each byte of bytes in turn, one every secondsPerByte virtual seconds.
    KyMemoryScript& trickle(const std::string& bytes, uint64_t secondsPerByte);
    // The bytes of pattern over and over, one every secondsPerByte virtual
    // seconds, without end. Ends the script.
    KyMemoryScript& trickleForever(const std::string& pattern, uint64_t secondsPerByte);
    // From here on responder plays the peer: it gets every byte the client
    // sends after the earlier expectations, as it comes, and its replies go
    // out at once, until it says it is done. Copies of the script share it.
    KyMemoryScript& respond(std::shared_ptr<KyMemoryResponder> responder);
    // Graceful close once every earlier byte is read. Ends the script.
    KyMemoryScript& close();
    // The connection is reset once every earlier byte is read. Ends the script.
    KyMemoryScript& reset();
    // Nothing more is ever sent and the connection stays open. Ends the script.
    KyMemoryScript& stall();

    // The common HTTP pattern: read one request header block, answer, close.
    static KyMemoryScript answer(const std::string& response);

    const std::vector<Step>& steps() const { return stepList; }

private:
    KyMemoryScript& add(Kind kind, uint64_t count, const std::string& bytes,
                        std::shared_ptr<KyMemoryResponder> responder = nullptr);
    std::vector<Step> stepList;
};

} // namespace memory
} // namespace LW_HTTP

#endif
