#ifndef KYHTTP_TESTS_WINDOWS_INTEROP_KYNTLMCHALLENGERELAY_H
#define KYHTTP_TESTS_WINDOWS_INTEROP_KYNTLMCHALLENGERELAY_H

#include <string>

#include "support/KyRealPeerProcess.h"
#include "support/KyTempDir.h"

namespace kytest {

// squid's ntlm_fake_auth challenge is not one a real NTLM client answers:
// it has no target information block, its target-name offset points far
// outside the message, and its VERSION flag claims 8 bytes that hold the
// name. Samba's ntlm_auth, which Wine's provider runs, refuses it
// (NT_STATUS_INVALID_PARAMETER). This relay (python3) sits between kyfetch.exe
// and such a squid and rewrites only the challenge into a well-formed one
// (same flags but VERSION, same server challenge, target name and information
// "WORKGROUP"); ntlm_fake_auth takes any answer, so the handshake stays
// squid's. Once squid's answer is a 2xx, whatever follows (a CONNECT
// tunnel's TLS bytes, a body) passes untouched.
class KyNtlmChallengeRelay {
public:
    KyNtlmChallengeRelay() = default;
    ~KyNtlmChallengeRelay() { process.stop(1); }
    KyNtlmChallengeRelay(const KyNtlmChallengeRelay&) = delete;
    KyNtlmChallengeRelay& operator=(const KyNtlmChallengeRelay&) = delete;

    // Starts the relay to squid on 127.0.0.1:squidPort and waits (up to 20 s)
    // for its port. False with *why when it cannot start.
    bool start(int squidPort, std::string* why);
    // The relay's own port on 127.0.0.1; 0 before a start.
    int port() const { return listenPort; }

private:
    KyTempDir folder{"kyfetch-relay"};
    KyRealPeerProcess process;
    int listenPort = 0;
};

} // namespace kytest

#endif
