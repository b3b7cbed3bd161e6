// The NTLM challenge (type 2) to authenticate message (type 3), as the
// negotiation reaches it: a stored challenge value, with or without its
// scheme word, given as Base64 text or as the raw message bytes. The answer
// is decoded and its layout checked; the negotiate message too. Both the
// version 1 answer and the NTLMv2 one, whose target information comes from
// the hostile message, its client challenge and time from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KyFuzzInput.h"
#include "auth/KyNTLMAuthenticator.h"
#include "auth/KyNTLMTokens.h"
#include "crypto/KyBase64.h"
#include "foundation/KySimpleString.h"
#include "platform/memory/KyMemoryNetwork.h"

using namespace LW_HTTP;
using kyfuzz::check;

namespace {

constexpr uint64_t kAuthenticateHeaderBytes = 64;
constexpr uint64_t kResponsesBytes = 48;

KySimpleString bytesOf(const std::string& text) {
    KySimpleString result;
    result.assignBytes(text.size(), text.data());
    return result;
}

std::vector<uint8_t> decode(const KySimpleString& text) {
    std::vector<uint8_t> bytes(text.length() * 3 / 4 + 1);
    const int32_t n = base64Decode(text.cStr(), bytes.data(), static_cast<int32_t>(text.length()));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

uint32_t little(const std::vector<uint8_t>& m, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | m[at + static_cast<size_t>(i)];
    }
    return value;
}

// version 1: both responses are 24 bytes; NTLMv2: the LMv2 response is 24
// bytes and the NTLMv2 one at least 48, its blob starting with version 1, 1.
void checkAuthenticate(const KySimpleString& token, bool v2 = false) {
    if (token.isEmpty()) {
        return;
    }
    const std::vector<uint8_t> m = decode(token);
    check(m.size() >= kAuthenticateHeaderBytes + kResponsesBytes, "a short authenticate message");
    check(little(m, 8, 4) == 3, "not a type 3 message");
    // Domain, user and workstation follow the header in that order, then the
    // two responses, and the session key buffer marks the end.
    uint64_t expectedOffset = kAuthenticateHeaderBytes;
    const size_t fields[] = {28, 36, 44, 12, 20};
    for (size_t field : fields) {
        const uint32_t length = little(m, field, 2);
        check(little(m, field + 2, 2) == length, "maximum length differs from length");
        check(little(m, field + 4, 4) == expectedOffset, "a field out of place");
        expectedOffset += length;
    }
    check(little(m, 12, 2) == 24, "an LM response that is not 24 bytes");
    if (v2) {
        const uint32_t nt = little(m, 20, 2);
        const size_t blob = little(m, 24, 4) + 16;
        check(nt >= 48 && m[blob] == 1 && m[blob + 1] == 1, "a broken NTLMv2 response");
    } else {
        check(little(m, 20, 2) == 24, "an NT response that is not 24 bytes");
    }
    check(little(m, 56, 4) == expectedOffset && expectedOffset == m.size(),
          "the message does not end after the NT response");
}

void checkNegotiate(const KySimpleString& token) {
    if (token.isEmpty()) {
        return;
    }
    const std::vector<uint8_t> m = decode(token);
    check(m.size() >= 32 && little(m, 8, 4) == 1, "a broken negotiate message");
    check(32 + little(m, 16, 2) + little(m, 24, 2) == m.size(), "negotiate fields out of place");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyfuzz::KyFuzzInput input(data, size);
    const uint8_t options = input.takeByte();
    const KySimpleString userName = bytesOf(input.takeText());
    const KySimpleString password = bytesOf(input.takeText());
    std::string challenge = input.takeRest();
    if (options & 1) {
        // The raw message: Base64 it so that its bytes reach the decoder whole.
        const KySimpleString encoded = base64EncodeBytes(challenge.data(), challenge.size());
        challenge.assign(encoded.cStr(), encoded.length());
    }
    if (options & 2) {
        challenge = (options & 4 ? "ntlm " : "NTLM ") + challenge;
    }

    KyNTLMAuthenticator authenticator;
    checkAuthenticate(
        ntlmResponseViaAuthenticator(authenticator, userName, password, bytesOf(challenge)));
    checkNegotiate(ntlmNegotiateViaAuthenticator(authenticator, userName));
    KySimpleString out;
    checkAuthenticate(authenticator.createAuthenticateMessage(
        userName, password, userName, password, ntlmChallengeText(bytesOf(challenge)), out));

    // NTLMv2 as the negotiation reaches it, its random bytes from the
    // in-memory platform, and with a client challenge and time of the input's.
    memory::KyMemoryNetwork network;
    network.setRandomBytes(std::string(1, char(options)) + "clientch");
    KyNTLMAuthenticator v2;
    v2.setNtlmV2(1);
    checkAuthenticate(ntlmResponseViaAuthenticator(v2, userName, password, bytesOf(challenge)),
                      true);
    checkNegotiate(ntlmNegotiateViaAuthenticator(v2, userName));
    const uint8_t clientChallenge[8] = {options, 1, 2, 3, 4, 5, 6, 7};
    checkAuthenticate(v2.createAuthenticateMessageV2(userName, password, userName, password,
                                                     ntlmChallengeText(bytesOf(challenge)),
                                                     clientChallenge, uint64_t(options) << 40, out),
                      true);
    return 0;
}
