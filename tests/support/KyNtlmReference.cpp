#include "KyNtlmReference.h"

#ifndef _WIN32

#include <filesystem>

#include "KyRealPeerProcess.h"
#include "KyTempDir.h"

namespace kytest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Prints "LMHEX NTHEX" for every "P<password hex> C<challenge hex>" line of
// its standard input.
constexpr const char* kScript = R"(import sys
from ntlm_auth.compute_response import ComputeResponse
for line in sys.stdin:
    p, c = line.split()
    password = bytes.fromhex(p[1:]).decode('ascii')
    challenge = bytes.fromhex(c[1:])
    lm = ComputeResponse._get_LMv1_response(password, challenge)
    nt = ComputeResponse._get_NTLMv1_response(password, challenge)[0]
    print(lm.hex(), nt.hex())
)";

// Prints "LMHEX NTHEX" for every "user password domain challenge client-challenge
// time" line (each field in hex, after a one-letter tag) of its standard input:
// the responses of the library's whole client, its random bytes and clock
// replaced by the line's.
constexpr const char* kV2Script = R"(import os, struct, sys
import ntlm_auth.compute_response as compute_response
from ntlm_auth.ntlm import NtlmContext
def field(m, at):
    n, _, offset = struct.unpack_from('<HHI', m, at)
    return m[offset:offset + n]
for line in sys.stdin:
    user, password, domain, challenge, client, time = [bytes.fromhex(f[1:]) for f in line.split()]
    compute_response.get_windows_timestamp = lambda: time
    os.urandom = lambda n: client if n == 8 else b'\x55' * n
    context = NtlmContext(user.decode('ascii'), password.decode('ascii'),
                          domain=domain.decode('ascii'), ntlm_compatibility=3)
    context.step()
    m = context.step(challenge)
    print(field(m, 12).hex(), field(m, 20).hex())
)";

// Prints the NTProofStr hex for every "user password domain server-challenge
// blob" line (hex fields after a one-letter tag).
constexpr const char* kProofScript = R"(import hashlib, hmac, sys
from ntlm_auth import compute_hash
for line in sys.stdin:
    user, password, domain, server, blob = [bytes.fromhex(f[1:]) for f in line.split()]
    key = compute_hash._ntowfv2(user.decode('ascii'), password.decode('ascii'),
                                domain.decode('ascii'))
    print(hmac.new(key, server + blob, hashlib.md5).hexdigest())
)";

// MD4 sits in OpenSSL's legacy provider, which Python's hashlib needs for the NT hash.
constexpr const char* kOpenSslConfig = R"(openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
)";

std::string toHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        // The cast matters for bytes from 0x80 up: where char is signed they would shift to a
        // negative index. The byte 0xE9 gives "e9".
        text += kHex[static_cast<unsigned char>(c) >> 4];
        text += kHex[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Upper case is refused, since Python's hex() writes lower case.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of an even-length lower-case hex text; false on anything else.
bool fromHex(const std::string& text, std::string* bytes) {
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        *bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

// One "LMHEX NTHEX" line of the script's output.
bool parseLine(const std::string& line, KyNtlmV1Responses* responses) {
    // What follows the first space must be hex to the end of the line, so a third field or a stray
    // carriage return makes the line invalid.
    const size_t space = line.find(' ');
    return space != std::string::npos && fromHex(line.substr(0, space), &responses->lm) &&
           fromHex(line.substr(space + 1), &responses->nt);
}

// Runs script with input under an OpenSSL configuration that offers MD4, and
// splits its output into count lines.
bool runReference(const char* script, const std::string& input, size_t count,
                  std::vector<std::string>* lines, std::string* error) {
    lines->clear();
    if (!std::filesystem::exists(kPython)) {
        *error = std::string(kPython) + " is missing";
        return false;
    }
    KyTempDir folder("kyntlm");
    if (!folder.ok() || !folder.writeFile("openssl.cnf", kOpenSslConfig)) {
        *error = "cannot write the OpenSSL configuration to a temporary folder";
        return false;
    }
    std::string output;
    if (!runProgram({"env", "OPENSSL_CONF=" + folder.file("openssl.cnf"), kPython, "-c", script},
                    input, &output, error)) {
        *error = "python3-ntlm-auth failed: " + *error + "\n" + output;
        return false;
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            *error = "unexpected output of python3-ntlm-auth:\n" + output;
            return false;
        }
        lines->push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

} // namespace

bool ntlmV1ReferenceResponses(const std::vector<KyNtlmV1Case>& cases,
                              std::vector<KyNtlmV1Responses>* responses, std::string* error) {
    responses->clear();
    std::string input;
    for (const KyNtlmV1Case& c : cases)
        input += "P" + toHex(c.password) + " C" + toHex(c.serverChallenge) + "\n";
    std::vector<std::string> lines;
    if (!runReference(kScript, input, cases.size(), &lines, error))
        return false;
    for (const std::string& line : lines) {
        KyNtlmV1Responses one;
        if (!parseLine(line, &one)) {
            *error = "unexpected output of python3-ntlm-auth: " + line;
            return false;
        }
        responses->push_back(one);
    }
    return true;
}

bool ntlmV2ReferenceResponses(const std::vector<KyNtlmV2Case>& cases,
                              std::vector<KyNtlmV2Responses>* responses, std::string* error) {
    responses->clear();
    std::string input;
    for (const KyNtlmV2Case& c : cases)
        input += "U" + toHex(c.user) + " P" + toHex(c.password) + " D" + toHex(c.domain) + " C" +
                 toHex(c.challengeMessage) + " R" + toHex(c.clientChallenge) + " T" +
                 toHex(c.timestamp) + "\n";
    std::vector<std::string> lines;
    if (!runReference(kV2Script, input, cases.size(), &lines, error))
        return false;
    for (const std::string& line : lines) {
        KyNtlmV1Responses one;
        if (!parseLine(line, &one)) {
            *error = "unexpected output of python3-ntlm-auth: " + line;
            return false;
        }
        responses->push_back({one.lm, one.nt});
    }
    return true;
}

bool ntlmV2ReferenceProof(const std::string& user, const std::string& password,
                          const std::string& domain, const std::string& serverChallenge,
                          const std::string& blob, std::string* proof, std::string* error) {
    const std::string input = "U" + toHex(user) + " P" + toHex(password) + " D" + toHex(domain) +
                              " S" + toHex(serverChallenge) + " B" + toHex(blob) + "\n";
    std::vector<std::string> lines;
    if (!runReference(kProofScript, input, 1, &lines, error))
        return false;
    if (!fromHex(lines[0], proof)) {
        *error = "unexpected output of python3-ntlm-auth: " + lines[0];
        return false;
    }
    return true;
}

} // namespace kytest

#endif
