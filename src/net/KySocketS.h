#ifndef KYHTTP_NET_KYSOCKETS_H
#define KYHTTP_NET_KYSOCKETS_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KySocket.h"

namespace LW_HTTP {

// A socket whose connect goes through a SOCKS proxy: SOCKS 4 first, then
// SOCKS 5 (user name and password when both are set) on a fresh connection.
// The target is resolved here and only its IPv4 address goes to the proxy,
// unless setRemoteNames hands the name to the proxy to resolve.
// Adds the codes -51..-63 to those of KySocket. Made by newSocket.
class KySocketS : public KySocket {
public:
    // Copies the four values; null texts read as empty. Touches no network.
    KySocketS(const char* proxyHost, uint16_t proxyPort, const char* userName,
              const char* password);

    // As KySocket::create, after forgetting the version of the last attempt.
    int32_t create(uint16_t port, int32_t type, const char* localAddress) override;
    // Always 1. Codes down to -50 as KySocket; -51..-63 their own texts; below, "Fatal error" (-2).
    int32_t getErrorText(KySimpleString& text) override;
    // Always 1. Codes down to -50 as KySocket; -51..-63 as they are; below, -2 (also stored).
    int32_t getErrorCode(int32_t& code) override;
    // Builds the tunnel to host:port through the proxy. 1/0; on failure lastError
    // holds -5, -7 or -13 (target or proxy not reached, or the proxy's connect
    // not answered in time, or the deadline reached during the negotiation)
    // or the most specific SOCKS code.
    int32_t connect(const char* host, uint16_t port) override;
    // As KySocket's once the tunnel stands; before that 0 with -52, no network.
    int32_t recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags) override;
    int32_t send(const void* buffer, int32_t length, int32_t waitAll, int32_t flags) override;
    // As KySocket's once the tunnel stands; before that -52 (peek) or 0 with -52.
    int32_t peek(void* buffer, int32_t length) override;
    int32_t recvAvailable(void* buffer, int32_t length) override;
    // As KySocket's once the tunnel stands; before that 0.
    int64_t beginHolding(int64_t bytes) override {
        return tunnelReady == 1 ? KySocket::beginHolding(bytes) : 0;
    }

    // Asks the proxy, on a connection of its own, whether it speaks version
    // (4 or 5): that version, or 0 with -51 recorded here.
    int32_t probeVersion(int32_t version);

    // Non-zero: a target name goes to the proxy as it stands (SOCKS 4a, then
    // SOCKS 5 with a domain name) and is never resolved here; a numeric IPv4
    // target, in any form the resolver reads ("127.1" too: readDottedQuad),
    // still goes as its address. A name of more than 255 bytes then
    // fails the connect with -51 before the proxy is contacted. 0 (the
    // default): the target is resolved here.
    void setRemoteNames(int32_t value) { remoteNames = value; }
    int32_t getRemoteNames() const { return remoteNames; }

    int32_t isTunnelReady() const { return tunnelReady; }
    int32_t getSocksVersion() const { return socksVersion; }

protected:
    ~KySocketS() override;

private:
    enum class Step;
    struct Negotiation;

    bool readTarget(const char* host, Negotiation& negotiation);
    Step advance(Step step, Negotiation& negotiation);
    Step sendSocks4Request(Negotiation& negotiation);
    Step readSocks4Reply(Negotiation& negotiation);
    Step openSecondConnection(Negotiation& negotiation);
    Step sendGreeting(Negotiation& negotiation);
    Step readMethodChoice(Negotiation& negotiation);
    Step sendCredentials(Negotiation& negotiation);
    Step readCredentialsAnswer(Negotiation& negotiation);
    Step sendSocks5Request(Negotiation& negotiation);
    Step readSocks5Reply(Negotiation& negotiation);
    Step failAttempt(Negotiation& negotiation, int32_t code);
    int32_t checkReply(const uint8_t* reply);
    bool sendAll(const uint8_t* bytes, int32_t length);
    int32_t receiveAll(uint8_t* bytes, int32_t length);

    KySimpleString proxyHost;
    uint16_t proxyPort;
    KySimpleString userName;
    KySimpleString password;
    int32_t tunnelReady = 0;
    int32_t socksVersion = 0;
    int32_t remoteNames = 0;
};

} // namespace LW_HTTP

#endif
