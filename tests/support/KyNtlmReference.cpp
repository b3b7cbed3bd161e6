/*
 * Gets NTLM version 1 responses by handing all cases to a Python script in a single run and
 * parsing what it prints. Each case becomes one line of hex on the script's input, and its answer
 * is found by position, as the output has one line per case in the same order. On failure *error
 * holds the reason, and responses may hold the cases parsed before it.
 */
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

} // namespace

bool ntlmV1ReferenceResponses(const std::vector<KyNtlmV1Case>& cases,
                              std::vector<KyNtlmV1Responses>* responses, std::string* error) {
    responses->clear();
    if (!std::filesystem::exists(kPython)) {
        *error = std::string(kPython) + " is missing";
        return false;
    }
    KyTempDir folder("kyntlm");
    if (!folder.ok() || !folder.writeFile("openssl.cnf", kOpenSslConfig)) {
        *error = "cannot write the OpenSSL configuration to a temporary folder";
        return false;
    }
    std::string input;
    // The letters keep both fields present: an empty password gives "P C0123...", which still
    // splits in two, where a bare empty field would disappear. The password "ab" is sent as P6162.
    for (const KyNtlmV1Case& c : cases)
        input += "P" + toHex(c.password) + " C" + toHex(c.serverChallenge) + "\n";
    std::string output;
    // Going through env sets OPENSSL_CONF for the Python process alone and leaves this program's
    // own OpenSSL settings as they are.
    if (!runProgram({"env", "OPENSSL_CONF=" + folder.file("openssl.cnf"), kPython, "-c", kScript},
                    input, &output, error)) {
        *error = "python3-ntlm-auth failed: " + *error + "\n" + output;
        return false;
    }
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A missing newline means the script printed fewer lines than there are cases, or broke
        // off within one. Output after the last expected line is not looked at.
        const size_t end = output.find('\n', at);
        KyNtlmV1Responses one;
        if (end == std::string::npos || !parseLine(output.substr(at, end - at), &one)) {
            *error = "unexpected output of python3-ntlm-auth:\n" + output;
            return false;
        }
        responses->push_back(one);
        at = end + 1;
    }
    return true;
}

} // namespace kytest

#endif
