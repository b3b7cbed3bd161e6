// Our NTLM version 1 responses against an independent implementation: Debian's
// python3-ntlm-auth, run by the system interpreter. A missing interpreter or
// module fails the test. The Windows build has no such interpreter to run.
#include "auth/KyNTLMAuthenticator.h"

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KyNTLMTestSupport.h"

using namespace LW_HTTP;
using namespace ntlm_test;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Prints "LMHEX NTHEX" for every "P<password hex> C<challenge hex>" line.
constexpr const char* kScript = R"(import sys
from ntlm_auth.compute_response import ComputeResponse
for line in open(sys.argv[1]):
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

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kyntlm-XXXXXX").string();
        if (mkdtemp(&pattern[0]))
            path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct Case {
    std::string password;
    std::string challenge;
};

} // namespace

TEST(KyNTLMCrossCheck, ResponsesMatchPythonNtlmAuth) {
    ASSERT_TRUE(std::filesystem::exists(kPython)) << kPython << " is missing";
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());

    std::mt19937 random(20240601);
    std::vector<Case> cases;
    for (size_t length : {0, 1, 6, 7, 8, 13, 14, 15, 16, 21, 22, 40, 127, 300}) {
        Case c;
        for (size_t i = 0; i < length; ++i)
            c.password += char(' ' + random() % 95);
        for (int i = 0; i < 8; ++i)
            c.challenge += char(random());
        cases.push_back(c);
    }
    std::string input;
    for (const Case& c : cases)
        input += "P" + hex(c.password) + " C" + hex(c.challenge) + "\n";
    writeFile(folder.path() / "cases.txt", input);
    writeFile(folder.path() / "responses.py", kScript);
    writeFile(folder.path() / "openssl.cnf", kOpenSslConfig);

    const std::string command = "OPENSSL_CONF='" + (folder.path() / "openssl.cnf").string() + "' " +
                                kPython + " '" + (folder.path() / "responses.py").string() + "' '" +
                                (folder.path() / "cases.txt").string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << "python3-ntlm-auth failed:\n" << output;

    size_t at = 0;
    KyNTLMAuthenticator ntlm;
    for (const Case& c : cases) {
        const size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << output;
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        const std::string challenge = challengeMessage(0x00008205, c.challenge);
        KySimpleString out;
        ntlm.createAuthenticateMessage("Domain", "", "User", c.password.c_str(), encode(challenge),
                                       out);
        const std::string m = decode(out);
        EXPECT_EQ(hex(field(m, 12)) + " " + hex(field(m, 20)), line)
            << "password of " << c.password.size() << " bytes: " << c.password;
    }
}

#endif
