#include "net/KySocketS.h"

#include <cstring>

#include "net/KyTlsEngine.h"
#include "platform/KyPlatform.h"

namespace LW_HTTP {

namespace {

// Texts of the codes -51 to -63, indexed by -51 minus the code.
constexpr const char* kSocksErrorTexts[] = {
    "General SockS Proxy failure",
    "Connection to host through proxy was not built",
    "can't connect to host through proxy",
    "Access denied (Username/Password error?)",
    "connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
    "No acceptable authentication methods",
    "authentication failed",
};

constexpr int32_t kSocketTimedOut = -13;
constexpr int32_t kGeneralFailure = -51;
constexpr int32_t kTunnelNotBuilt = -52;
constexpr int32_t kAddressTypeNotSupported = -61;
constexpr int32_t kNoAcceptableMethod = -62;
constexpr int32_t kAuthenticationFailed = -63;
constexpr int32_t kLowestSocksCode = -63;
// The highest code that KySocket's own range rules handle.
constexpr int32_t kHighestSocksCode = -51;

// Every step of the negotiation may wait this long for the proxy, or less
// when the socket already holds a shorter time-out of its caller's.
constexpr int32_t kNegotiationTimeoutSeconds = 120;
// The user name and the password each travel with a one-byte length.
constexpr uint64_t kMaxCredentialLength = 255;

constexpr uint8_t kSocks4 = 4;
constexpr uint8_t kSocks5 = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 0x5A;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// A name for the proxy to resolve travels with a one-byte length in SOCKS 5,
// and the same bound holds for SOCKS 4a.
constexpr uint64_t kMaxNameLength = 255;
// SOCKS 4a's address 0.0.0.1: "the name follows the user id".
constexpr uint8_t kSocks4aAddressMark = 1;

constexpr int32_t kSocks4RequestSize = 9;
// The SOCKS 4 request, then the name and its terminating zero.
constexpr int32_t kSocks4aRequestMaxSize =
    kSocks4RequestSize + static_cast<int32_t>(kMaxNameLength) + 1;
// The head, the name's length byte, the name, the port.
constexpr int32_t kSocks5NameRequestMaxSize = 4 + 1 + static_cast<int32_t>(kMaxNameLength) + 2;
constexpr int32_t kSocks4ReplySize = 8;
constexpr int32_t kSocks5RequestSize = 10;
constexpr int32_t kSocks5ReplySize = 10;
// The header of a SOCKS 5 reply up to and including the first address byte.
constexpr int32_t kSocks5ReplyHeadSize = 5;
// The longest SOCKS 5 reply: head, the rest of a 255-byte name, the port.
constexpr int32_t kSocks5ReplyMaxSize = kSocks5ReplyHeadSize + 255 + 2;
constexpr int32_t kIPv6AddressSize = 16;
constexpr int32_t kPortSize = 2;
constexpr int32_t kCredentialsMaxSize = 3 + 2 * static_cast<int32_t>(kMaxCredentialLength);

void putPort(uint8_t* at, uint16_t port) {
    at[0] = static_cast<uint8_t>(port >> 8);
    at[1] = static_cast<uint8_t>(port & 0xFF);
}

// The address is kept in network byte order: its bytes go out as they lie.
void putAddress(uint8_t* at, uint32_t address) {
    std::memcpy(at, &address, sizeof address);
}

} // namespace

// The steps of one connect through the proxy. Every change of step passes
// through advance(); each helper does one thing and names the next step.
enum class KySocketS::Step {
    SendSocks4Request,
    ReadSocks4Reply,
    OpenSecondConnection,
    SendGreeting,
    ReadMethodChoice,
    SendCredentials,
    ReadCredentialsAnswer,
    SendSocks5Request,
    ReadSocks5Reply,
    TunnelReady,
    Failed,
};

// What one connect has learnt so far.
//
// The code left after a failed connect is the most specific one that the
// negotiation met, preferring the later attempt:
//   1. the SOCKS 5 attempt's code, when the proxy answered it as a SOCKS 5
//      proxy with something more precise than a general failure (-53..-63);
//   2. else the SOCKS 4 attempt's code when it is more precise than a
//      general failure (-53 or -54);
//   3. else the code of the second proxy connection, when that failed (-5, -7);
//   4. else -51, "General SockS Proxy failure".
// A SOCKS 5 greeting that gets no SOCKS 5 answer says only that the proxy
// does not speak SOCKS 5, so its -62 counts as a general failure here.
struct KySocketS::Negotiation {
    int32_t stepTimeoutSeconds = kNegotiationTimeoutSeconds;
    uint32_t targetAddress = 0;
    // The name for the proxy to resolve (the caller's text), or null to send
    // targetAddress.
    const char* targetName = nullptr;
    uint64_t targetNameLength = 0;
    uint16_t targetPort = 0;
    int32_t socks4Code = kGeneralFailure;
    int32_t socks5Code = kGeneralFailure;
    int32_t secondConnectionCode = 0;

    int32_t finalCode() const {
        if (socks5Code != kGeneralFailure) {
            return socks5Code;
        }
        if (socks4Code != kGeneralFailure) {
            return socks4Code;
        }
        return secondConnectionCode != 0 ? secondConnectionCode : kGeneralFailure;
    }
};

KySocketS::KySocketS(const char* host, uint16_t port, const char* user, const char* secret)
    : proxyHost(host), proxyPort(port), userName(user), password(secret) {}

KySocketS::~KySocketS() = default;

int32_t KySocketS::create(uint16_t port, int32_t type, const char* localAddress) {
    socksVersion = 0;
    return KySocket::create(port, type, localAddress);
}

int32_t KySocketS::getErrorText(KySimpleString& text) {
    if (lastError > kHighestSocksCode) {
        return KySocket::getErrorText(text);
    }
    if (lastError < kLowestSocksCode) {
        lastError = -2;
        return KySocket::getErrorText(text);
    }
    text.assign(kSocksErrorTexts[kHighestSocksCode - lastError]);
    return 1;
}

int32_t KySocketS::getErrorCode(int32_t& code) {
    if (lastError > kHighestSocksCode) {
        return KySocket::getErrorCode(code);
    }
    if (lastError < kLowestSocksCode) {
        lastError = -2;
    }
    code = lastError;
    return 1;
}

int32_t KySocketS::recv(void* buffer, int32_t length, int32_t waitAll, int32_t flags) {
    if (tunnelReady != 1) {
        lastError = kTunnelNotBuilt;
        return 0;
    }
    return KySocket::recv(buffer, length, waitAll, flags);
}

int32_t KySocketS::send(const void* buffer, int32_t length, int32_t waitAll, int32_t flags) {
    if (tunnelReady != 1) {
        lastError = kTunnelNotBuilt;
        return 0;
    }
    return KySocket::send(buffer, length, waitAll, flags);
}

int32_t KySocketS::peek(void* buffer, int32_t length) {
    if (tunnelReady != 1) {
        lastError = kTunnelNotBuilt;
        return lastError;
    }
    return KySocket::peek(buffer, length);
}

int32_t KySocketS::recvAvailable(void* buffer, int32_t length) {
    if (tunnelReady != 1) {
        lastError = kTunnelNotBuilt;
        return 0;
    }
    return KySocket::recvAvailable(buffer, length);
}

int32_t KySocketS::connect(const char* host, uint16_t port) {
    Negotiation negotiation;
    negotiation.targetPort = port;
    // A caller who asked for a shorter time-out must not wait 120 seconds
    // for each step of a silent proxy.
    if (timeoutSeconds > 0 && timeoutSeconds < kNegotiationTimeoutSeconds) {
        negotiation.stepTimeoutSeconds = timeoutSeconds;
    }
    if (!readTarget(host, negotiation)) {
        return 0;
    }
    if (KySocket::connect(proxyHost.cStr(), proxyPort) != 1) {
        close();
        return 0;
    }
    Step step = Step::SendSocks4Request;
    while (step != Step::TunnelReady && step != Step::Failed) {
        step = advance(step, negotiation);
    }
    if (step == Step::Failed) {
        // A negotiation that the deadline cut short failed by the time, not
        // by the proxy, whatever code its last step gave.
        lastError = deadlineHasPassed() ? kSocketTimedOut : negotiation.finalCode();
        return 0;
    }
    tunnelReady = 1;
    return 1;
}

// What the requests name as the target, settled before the proxy is
// contacted. False, with lastError set, when there is nothing to send.
bool KySocketS::readTarget(const char* host, Negotiation& negotiation) {
    uint8_t dotted[kIPv4AddressBytes] = {};
    if (remoteNames != 0 && readDottedQuad(host, dotted)) {
        std::memcpy(&negotiation.targetAddress, dotted, sizeof dotted);
        return true;
    }
    if (remoteNames != 0) {
        // Counted no further than one byte past the bound: a longer name never goes.
        uint64_t length = 0;
        while (host != nullptr && host[length] != '\0' && length <= kMaxNameLength) {
            ++length;
        }
        if (length == 0 || length > kMaxNameLength) {
            lastError = kGeneralFailure;
            return false;
        }
        negotiation.targetName = host;
        negotiation.targetNameLength = length;
        return true;
    }
    // Resolved here, as a plain connect would.
    if (!platform::resolveName(host, &negotiation.targetAddress)) {
        negotiation.targetAddress = platform::parseDottedAddress(host);
        if (negotiation.targetAddress == platform::kInvalidAddress) {
            lastError = -5;
            return false;
        }
    }
    return true;
}

KySocketS::Step KySocketS::advance(Step step, Negotiation& negotiation) {
    switch (step) {
    case Step::SendSocks4Request:
        return sendSocks4Request(negotiation);
    case Step::ReadSocks4Reply:
        return readSocks4Reply(negotiation);
    case Step::OpenSecondConnection:
        return openSecondConnection(negotiation);
    case Step::SendGreeting:
        return sendGreeting(negotiation);
    case Step::ReadMethodChoice:
        return readMethodChoice(negotiation);
    case Step::SendCredentials:
        return sendCredentials(negotiation);
    case Step::ReadCredentialsAnswer:
        return readCredentialsAnswer(negotiation);
    case Step::SendSocks5Request:
        return sendSocks5Request(negotiation);
    case Step::ReadSocks5Reply:
        return readSocks5Reply(negotiation);
    case Step::TunnelReady:
    case Step::Failed:
        break;
    }
    return step;
}

// Records code for the attempt under way. A failed SOCKS 4 attempt leads to
// the SOCKS 5 attempt; a failed SOCKS 5 attempt ends the connect.
KySocketS::Step KySocketS::failAttempt(Negotiation& negotiation, int32_t code) {
    lastError = code;
    if (socksVersion == kSocks4) {
        negotiation.socks4Code = code;
        return Step::OpenSecondConnection;
    }
    negotiation.socks5Code = code;
    return Step::Failed;
}

// SOCKS 4 request:
//   +----+----+----+----+----+----+----+----+----+
//   | 04 | 01 | DSTPORT |      DSTIP        | 00 |
//   +----+----+----+----+----+----+----+----+----+
// The user id is empty: only its terminating zero is sent. A name for the
// proxy to resolve goes as SOCKS 4a, behind the address 0.0.0.1:
//   +----+----+----+----+----+----+----+----+----+------+----+
//   | 04 | 01 | DSTPORT | 00 | 00 | 00 | 01 | 00 | NAME | 00 |
//   +----+----+----+----+----+----+----+----+----+------+----+
KySocketS::Step KySocketS::sendSocks4Request(Negotiation& negotiation) {
    socksVersion = kSocks4;
    uint8_t request[kSocks4aRequestMaxSize] = {kSocks4, kCommandConnect};
    putPort(request + 2, negotiation.targetPort);
    int32_t size = kSocks4RequestSize;
    if (negotiation.targetName != nullptr) {
        request[7] = kSocks4aAddressMark;
        std::memcpy(request + size, negotiation.targetName, negotiation.targetNameLength);
        size += static_cast<int32_t>(negotiation.targetNameLength) + 1;
    } else {
        putAddress(request + 4, negotiation.targetAddress);
    }
    sendAll(request, size);
    setTimeout(negotiation.stepTimeoutSeconds);
    return Step::ReadSocks4Reply;
}

// SOCKS 4 reply:
//   +----+----+----+----+----+----+----+----+
//   | VN | CD | (port and address, unused)  |
//   +----+----+----+----+----+----+----+----+
KySocketS::Step KySocketS::readSocks4Reply(Negotiation& negotiation) {
    uint8_t reply[kSocks4ReplySize] = {};
    if (receiveAll(reply, kSocks4ReplySize) != kSocks4ReplySize) {
        return failAttempt(negotiation, kGeneralFailure);
    }
    int32_t code = checkReply(reply);
    return code == 0 ? Step::TunnelReady : failAttempt(negotiation, code);
}

// SOCKS 5 starts over on a connection of its own: the proxy has already
// judged the SOCKS 4 request on the first one.
KySocketS::Step KySocketS::openSecondConnection(Negotiation& negotiation) {
    KySocket::close(); // nothing the first connection met carries over
    openHandle(1);
    platform::bindIPv4(static_cast<platform::SocketHandle>(handle), 0, 0);
    socksVersion = kSocks5;
    if (KySocket::connect(proxyHost.cStr(), proxyPort) != 1) {
        negotiation.secondConnectionCode = lastError;
        return Step::Failed;
    }
    return Step::SendGreeting;
}

// SOCKS 5 greeting, one method offered:
//   +----+----+--------+
//   | 05 | 01 | METHOD |   METHOD: 02 user name and password, else 00 none
//   +----+----+--------+
KySocketS::Step KySocketS::sendGreeting(Negotiation& negotiation) {
    bool withCredentials = !userName.isEmpty() && !password.isEmpty();
    uint8_t greeting[3] = {kSocks5, 1, withCredentials ? kMethodUserPassword : kMethodNone};
    sendAll(greeting, sizeof greeting);
    setTimeout(negotiation.stepTimeoutSeconds);
    return Step::ReadMethodChoice;
}

// Method choice:
//   +----+--------+
//   | 05 | METHOD |   FF: none of the offered methods is acceptable
//   +----+--------+
KySocketS::Step KySocketS::readMethodChoice(Negotiation& negotiation) {
    uint8_t choice[2] = {};
    if (receiveAll(choice, 2) != 2 || choice[0] != kSocks5) {
        // No SOCKS 5 answer: the proxy does not speak this version at all.
        lastError = kNoAcceptableMethod;
        negotiation.socks5Code = kGeneralFailure;
        return Step::Failed;
    }
    if (choice[1] == kMethodNone) {
        return Step::SendSocks5Request;
    }
    if (choice[1] == kMethodUserPassword) {
        return Step::SendCredentials;
    }
    return failAttempt(negotiation, kNoAcceptableMethod);
}

// User name and password request:
//   +----+------+----------+------+----------+
//   | 01 | ULEN |  UNAME   | PLEN |  PASSWD  |
//   +----+------+----------+------+----------+
// Each length is one byte: a text that does not fit is never sent.
KySocketS::Step KySocketS::sendCredentials(Negotiation& negotiation) {
    uint64_t userLength = userName.length();
    uint64_t passwordLength = password.length();
    if (userLength == 0 || userLength > kMaxCredentialLength || passwordLength == 0 ||
        passwordLength > kMaxCredentialLength) {
        return failAttempt(negotiation, kAuthenticationFailed);
    }
    uint8_t request[kCredentialsMaxSize];
    uint8_t* at = request;
    *at++ = kUserPasswordVersion;
    *at++ = static_cast<uint8_t>(userLength);
    std::memcpy(at, userName.cStr(), userLength);
    at += userLength;
    *at++ = static_cast<uint8_t>(passwordLength);
    std::memcpy(at, password.cStr(), passwordLength);
    at += passwordLength;
    sendAll(request, static_cast<int32_t>(at - request));
    // The request held the password: leave no copy of it on the stack.
    volatile uint8_t* wipe = request;
    for (int32_t i = 0; i < kCredentialsMaxSize; ++i) {
        wipe[i] = 0;
    }
    return Step::ReadCredentialsAnswer;
}

// Its answer:
//   +-----+--------+
//   | VER | STATUS |   STATUS 00: accepted
//   +-----+--------+
KySocketS::Step KySocketS::readCredentialsAnswer(Negotiation& negotiation) {
    uint8_t answer[2] = {};
    if (receiveAll(answer, 2) != 2 || answer[1] != 0) {
        return failAttempt(negotiation, kAuthenticationFailed);
    }
    return Step::SendSocks5Request;
}

// SOCKS 5 request, IPv4 address:
//   +----+----+----+----+----+----+----+----+----+----+
//   | 05 | 01 | 00 | 01 |      DSTIP        | DSTPORT |
//   +----+----+----+----+----+----+----+----+----+----+
// or, with a name for the proxy to resolve:
//   +----+----+----+----+-----+------+----+----+
//   | 05 | 01 | 00 | 03 | LEN | NAME | DSTPORT |
//   +----+----+----+----+-----+------+----+----+
KySocketS::Step KySocketS::sendSocks5Request(Negotiation& negotiation) {
    uint8_t request[kSocks5NameRequestMaxSize] = {kSocks5, kCommandConnect, 0, kAddressIPv4};
    int32_t size = kSocks5RequestSize;
    if (negotiation.targetName != nullptr) {
        const int32_t length = static_cast<int32_t>(negotiation.targetNameLength);
        request[3] = kAddressName;
        request[4] = static_cast<uint8_t>(length);
        std::memcpy(request + 5, negotiation.targetName, negotiation.targetNameLength);
        size = 5 + length + kPortSize;
    } else {
        putAddress(request + 4, negotiation.targetAddress);
    }
    putPort(request + size - kPortSize, negotiation.targetPort);
    sendAll(request, size);
    setTimeout(negotiation.stepTimeoutSeconds);
    return Step::ReadSocks5Reply;
}

// SOCKS 5 reply:
//   +----+-----+----+------+----------+----------+
//   | 05 | REP | 00 | ATYP | BND.ADDR | BND.PORT |
//   +----+-----+----+------+----------+----------+
// BND.ADDR is 4 bytes for ATYP 01, 16 for ATYP 04, and a length byte and
// that many bytes for ATYP 03. The whole reply is read, whatever its length,
// so that none of it is left to be taken for the target's first bytes. Any
// other ATYP leaves the reply's end unknown: a grant with it cannot be
// trusted to leave a clean tunnel, so it fails (-61); a refusal keeps its
// own code.
KySocketS::Step KySocketS::readSocks5Reply(Negotiation& negotiation) {
    uint8_t reply[kSocks5ReplyMaxSize] = {};
    if (receiveAll(reply, kSocks5ReplyHeadSize) != kSocks5ReplyHeadSize) {
        return failAttempt(negotiation, kGeneralFailure);
    }
    int32_t rest = kSocks5ReplySize - kSocks5ReplyHeadSize;
    if (reply[3] == kAddressIPv6) {
        rest = kIPv6AddressSize - 1 + kPortSize;
    } else if (reply[3] == kAddressName) {
        rest = reply[4] + kPortSize;
    } else if (reply[3] != kAddressIPv4) {
        const int32_t refusal = checkReply(reply);
        return failAttempt(negotiation, refusal != 0 ? refusal : kAddressTypeNotSupported);
    }
    if (receiveAll(reply + kSocks5ReplyHeadSize, rest) != rest) {
        return failAttempt(negotiation, kGeneralFailure);
    }
    int32_t code = checkReply(reply);
    return code == 0 ? Step::TunnelReady : failAttempt(negotiation, code);
}

// 0 when the proxy granted the request, else the code of its refusal.
int32_t KySocketS::checkReply(const uint8_t* reply) {
    int32_t code = 0;
    if (socksVersion == kSocks4) {
        if (reply[0] != 0 && reply[0] != kSocks4) {
            code = kGeneralFailure;
        } else if (reply[1] == kSocks4Granted) {
            code = 0;
        } else if (reply[1] == 0x5C) {
            code = -53; // the identd of the client could not be reached
        } else if (reply[1] == 0x5D) {
            code = -54; // the identd reported another user id
        } else {
            code = kGeneralFailure;
        }
    } else if (socksVersion == kSocks5) {
        if (reply[0] != kSocks5) {
            code = kGeneralFailure;
        } else if (reply[1] == 0) {
            code = 0;
        } else if (reply[1] >= 2 && reply[1] <= 8) {
            code = -53 - reply[1]; // 2..8: ruleset, network, host, refused, TTL, command, address
        } else {
            code = kGeneralFailure;
        }
    } else {
        code = -2;
    }
    if (code != 0) {
        lastError = code;
    }
    return code;
}

// The negotiation talks through KySocket's own send and recv: the tunnel is
// not there yet.
bool KySocketS::sendAll(const uint8_t* bytes, int32_t length) {
    return KySocket::send(bytes, length, 1, 0) == length;
}

int32_t KySocketS::receiveAll(uint8_t* bytes, int32_t length) {
    return KySocket::recv(bytes, length, 1, 0);
}

int32_t KySocketS::probeVersion(int32_t version) {
    KySocket* probe = newSocket(nullptr, 0, nullptr, nullptr);
    if (probe == nullptr || probe->create(0, 1, nullptr) != 1) {
        if (probe != nullptr) {
            probe->release();
        }
        lastError = kGeneralFailure;
        return 0;
    }
    probe->setTimeout(kNegotiationTimeoutSeconds);
    probe->setAllAddresses(getAllAddresses()); // the proxy is reached as the tunnel reaches it
    probe->setAddressFamily(getAddressFamily());
    int32_t result = 0;
    if (probe->connect(proxyHost.cStr(), proxyPort) == 1) {
        // A CONNECT to 127.0.0.1:80 in the version asked; only the answer's version byte counts.
        uint8_t request[kSocks4RequestSize] = {
            static_cast<uint8_t>(version), kCommandConnect, 0x00, 0x50, 127, 0, 0, 1, 0};
        uint8_t reply[2] = {};
        probe->send(request, kSocks4RequestSize, 1, 0);
        // Only a byte that came is judged: a silent or closed proxy speaks no version.
        if (probe->recv(reply, 2, 1, 0) >= 1) {
            if (version == kSocks4 && reply[0] == 0) {
                result = kSocks4;
            } else if (version == kSocks5 && reply[0] == kSocks5) {
                result = kSocks5;
            }
        }
    }
    probe->release();
    if (result == 0) {
        lastError = kGeneralFailure;
    }
    return result;
}

} // namespace LW_HTTP
