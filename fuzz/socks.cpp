// The SOCKS replies: a proxy that answers the SOCKS 4 request, then the
// SOCKS 5 greeting, credentials and request on a second connection, with
// any bytes, ending by close, reset or silence; the target goes as its
// address or, for the proxy to resolve, as its name (SOCKS 4a, then SOCKS 5
// with a domain name). The outcome is checked
// against a reference of the documented rules, and the bytes after a reply
// must come through the tunnel untouched.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KyFuzzInput.h"
#include "net/KySocket.h"
#include "net/KySocketS.h"
#include "platform/memory/KyMemoryNetwork.h"

using namespace LW_HTTP;
using kyfuzz::check;
using memory::KyMemoryScript;

namespace {

constexpr uint16_t kProxyPort = 1080;
constexpr size_t kSocks4Reply = 8;
constexpr uint8_t kSocks5 = 5;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;
constexpr size_t kMaxCredential = 255;
const char* const kTarget = "target";
// The SOCKS 4 request, then the name and its zero byte.
constexpr size_t kSocks4aRequest = 9 + 6 + 1;

// Without the cast, a byte from 0x80 up could come out negative where char is signed: a name
// length of 200 would read as -56.
uint8_t at(const std::string& bytes, size_t index) {
    return static_cast<uint8_t>(bytes[index]);
}

// Where the tunnel's own bytes start in the proxy's answer, or npos when the
// documented negotiation fails.
size_t socks4TunnelStart(const std::string& reply) {
    // The size test comes first so that neither byte is read past the end of a short reply. 0x5A
    // is the code for a granted request.
    if (reply.size() < kSocks4Reply || (at(reply, 0) != 0 && at(reply, 0) != 4) ||
        at(reply, 1) != 0x5A) {
        return std::string::npos;
    }
    return kSocks4Reply;
}

// b holds the proxy's answers back to back: two bytes choosing the method, two more on the
// credentials if method 2 was chosen, then the reply to the request. pos moves to the start of
// that reply.
size_t socks5TunnelStart(const std::string& b, const std::string& user,
                         const std::string& password) {
    if (b.size() < 2 || at(b, 0) != kSocks5) {
        return std::string::npos;
    }
    size_t pos = 2;
    if (at(b, 1) == kMethodUserPassword) {
        // Choosing method 2 can only succeed with a user name and password of 1 to 255 bytes each,
        // since their lengths travel in one byte.
        if (user.empty() || user.size() > kMaxCredential || password.empty() ||
            password.size() > kMaxCredential || b.size() < 4 || at(b, 3) != 0) {
            return std::string::npos;
        }
        pos = 4;
    } else if (at(b, 1) != 0) {
        return std::string::npos;
    }
    // The fifth byte of the reply is read below as the length of a name, so it must be there.
    if (b.size() < pos + 5) {
        return std::string::npos;
    }
    // Any other address type leaves the reply's length unknown: no tunnel.
    size_t length = 10;
    if (at(b, pos + 3) == kAddressIPv6) {
        length = 22;
    } else if (at(b, pos + 3) == kAddressName) {
        // Four fixed bytes, the length byte, the name and a two-byte port: a name of 3 bytes makes
        // a reply of 10.
        length = 7 + at(b, pos + 4);
    } else if (at(b, pos + 3) != kAddressIPv4) {
        return std::string::npos;
    }
    if (b.size() < pos + length || at(b, pos) != kSocks5 || at(b, pos + 1) != 0) {
        return std::string::npos;
    }
    return pos + length;
}

// A remainder of 0 adds nothing, so the script keeps its default ending.
void addEnding(KyMemoryScript& script, uint8_t how) {
    if (how % 3 == 1) {
        script.reset();
    } else if (how % 3 == 2) {
        script.stall();
    }
}

bool isSocksFailureCode(int32_t code) {
    // -52 is left out because it is the code a later recv gives on a failed tunnel, not the reason
    // the negotiation failed.
    return code == -5 || code == -7 || (code <= -51 && code >= -63 && code != -52);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const std::string users[] = {"", "user", "user", std::string(256, 'u')};
    const std::string passwords[] = {"", "secret", "", "secret"};
    const std::string& user = users[options & 3];
    const std::string& password = passwords[options & 3];
    const bool secondRefused = (options & 0x80) != 0;
    // Shared with the SOCKS 5 ending's bits, whose every value still meets both settings.
    const bool remoteNames = (options & 0x40) != 0;
    const std::string first = input.takeText();
    const std::string second = input.takeRest();

    memory::KyMemoryNetwork network;
    // A name the proxy resolves is unknown here: a lookup of it would fail the connect.
    if (!remoteNames) {
        network.addHost(kTarget, "10.0.0.1");
    }
    network.addHost("proxy", "10.0.0.9");
    KyMemoryScript socks4 = KyMemoryScript().expect(remoteNames ? kSocks4aRequest : 9).send(first);
    addEnding(socks4, options >> 2);
    network.addScript("10.0.0.9", kProxyPort, socks4);
    if (!secondRefused) {
        KyMemoryScript socks5 = KyMemoryScript().expect(3).send(second);
        addEnding(socks5, options >> 4);
        network.addScript("10.0.0.9", kProxyPort, socks5);
    }

    KySocket* socket = newSocket("proxy", kProxyPort, user.c_str(), password.c_str());
    check(socket != nullptr, "no socket");
    check(socket->create(0, 1, nullptr) == 1, "create failed");
    static_cast<KySocketS*>(socket)->setRemoteNames(remoteNames ? 1 : 0);
    const int32_t connected = socket->connect(kTarget, 80);

    size_t start = socks4TunnelStart(first);
    const std::string* answer = &first;
    if (start == std::string::npos && !secondRefused) {
        start = socks5TunnelStart(second, user, password);
        answer = &second;
    }
    check((connected == 1) == (start != std::string::npos), "the negotiation outcome differs");
    if (connected == 1) {
        // The proxy may have reset the tunnel already: only what it sent counts.
        socket->send("GET", 3, 1, 0);
        char bytes[32] = {};
        socket->setTimeout(1);
        const int32_t got = socket->recv(bytes, sizeof bytes, 1, 0);
        check(answer->compare(start, static_cast<size_t>(got), bytes, static_cast<size_t>(got)) ==
                  0,
              "the tunnel lost or mixed up the bytes after the reply");
    } else {
        check(isSocksFailureCode(socket->getLastError()), "a failed negotiation without its code");
        char byte = 0;
        check(socket->recv(&byte, 1, 1, 0) == 0 && socket->getLastError() == -52,
              "a failed tunnel still carries bytes");
    }
    socket->release();
    check(network.openHandles() == 0, "a socket handle leaked");
    check(network.startupBalance() == 0, "startup and cleanup out of balance");
    check(!network.blockedForever(), "a receive would block for ever");
    return 0;
}
