// The TLS engine is chosen when the library is built: OpenSSL, Schannel, or
// none, in which case no layer can be made and https stays refused.
#include "net/KyTlsEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <netdb.h>
#endif

#include "http/KyDownloader.h"
#include "net/KySocket.h"
#include "net/KyTlsSocket.h"
#include "platform/KyPlatform.h"

namespace {

// Set by the build: "openssl", "schannel", or "" for none.
const std::string kBuiltEngine = KYTEST_TLS_ENGINE;

TEST(TlsEngineChoice, TheBuildsEngineIsTheOneThatMakesLayers) {
    const std::string expectedName = kBuiltEngine == "openssl"    ? "OpenSSL"
                                     : kBuiltEngine == "schannel" ? "Schannel"
                                                                  : "";
    EXPECT_EQ(LW_HTTP::tlsEngineName(), expectedName);
    EXPECT_EQ(LW_HTTP::isTlsAvailable(), kBuiltEngine.empty() ? 0 : 1);
    EXPECT_EQ(LW_HTTP::KyDownloader::isHttpsAvailable(), !kBuiltEngine.empty());
    LW_HTTP::KySocket* inner = LW_HTTP::newSocket(nullptr, 0, nullptr, nullptr);
    LW_HTTP::KyTlsSocket* layer = LW_HTTP::newTlsSocket(inner, LW_HTTP::KyTlsOptions());
    EXPECT_EQ(layer != nullptr, !kBuiltEngine.empty());
    if (layer != nullptr) {
        layer->release();
    }
    // Without an engine the inner socket is left as it was.
    EXPECT_EQ(inner->getRefCount(), 1);
    inner->release();
}

TEST(TlsEngineChoice, OnlyAddressLiteralsAreKeptFromSni) {
    struct Case {
        const char* name;
        bool address;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"10.0.0.255", true},  {"::1", true},
        {"fe80::1%eth0", true},     {"127.1", true},       {"0x7f.1", true},
        {"2130706433", true},       {"0001.2.3.4", true},  {"localhost", false},
        {"example.org", false},     {"127.0.0.1.", false}, {"256.0.0.1", false},
        {"1.2.3.4.example", false}, {"1e100", false},      {"0x7f.example", false},
        {"deadbeef", false},        {"", false},           {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LW_HTTP::isAddressLiteral(c.name), c.address) << (c.name ? c.name : "(null)");
    }
}

struct NumericHostCase {
    const char* text;
    bool read;
    uint8_t bytes[LW_HTTP::kIPv4AddressBytes];
};

const std::vector<NumericHostCase>& numericHostCases() {
    static const std::vector<NumericHostCase> cases = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"192.168.10.255", true, {192, 168, 10, 255}},
        // A leading 0 is octal, "0x" hexadecimal, in any part.
        {"127.0.0.010", true, {127, 0, 0, 8}},
        {"0177.0.0.1", true, {127, 0, 0, 1}},
        {"1.22.3.044", true, {1, 22, 3, 36}},
        {"0x7f.0X0.0x00.0xA", true, {127, 0, 0, 10}},
        {"0xFF.0377.255.0", true, {255, 255, 255, 0}},
        {"000000000000177.0.0.0000001", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        // Fewer parts: the last fills the bytes left.
        {"127.1", true, {127, 0, 0, 1}},
        {"10.1.258", true, {10, 1, 1, 2}},
        {"1.16777215", true, {1, 255, 255, 255}},
        {"1.2.65535", true, {1, 2, 255, 255}},
        {"2130706433", true, {127, 0, 0, 1}},
        {"0x7F000001", true, {127, 0, 0, 1}},
        {"017700000001", true, {127, 0, 0, 1}},
        {"4294967295", true, {255, 255, 255, 255}},
        {"0", true, {0, 0, 0, 0}},
        // Values too large for their bytes.
        {"256.0.0.1", false, {}},
        {"1.2.3.256", false, {}},
        {"0x100.0.0.1", false, {}},
        {"1.2.65536", false, {}},
        {"1.16777216", false, {}},
        {"4294967296", false, {}},
        {"0x100000000", false, {}},
        {"99999999999999999999999", false, {}},
        // Digits outside the base, parts without digits, other texts.
        {"08.0.0.1", false, {}},
        {"1.2.3.09", false, {}},
        {"0x", false, {}},
        {"0x.1.2.3", false, {}},
        {"1.2.0x", false, {}},
        {"0xg.1", false, {}},
        {"1a.2.3.4", false, {}},
        {"1.2.3.4.5", false, {}},
        {"127.0.0.1.", false, {}},
        {".1.2.3", false, {}},
        {"1..2", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"+1.2.3.4", false, {}},
        {"-1.2.3.4", false, {}},
        {"::1", false, {}},
        {"", false, {}},
        {nullptr, false, {}},
    };
    return cases;
}

// The address a certificate is checked for is the one the resolver connects
// to (inet_aton's reading), so every numeric form of it reads as the same
// bytes; the Schannel verifier compares them with a certificate's entries.
TEST(TlsEngineChoice, NumericHostsReadAsTheResolverReadsThem) {
    for (const NumericHostCase& c : numericHostCases()) {
        uint8_t address[LW_HTTP::kIPv4AddressBytes] = {};
        const char* shown = c.text != nullptr ? c.text : "(null)";
        ASSERT_EQ(LW_HTTP::readDottedQuad(c.text, address), c.read) << shown;
        if (c.read) {
            for (int32_t i = 0; i < LW_HTTP::kIPv4AddressBytes; ++i) {
                EXPECT_EQ(int{address[i]}, int{c.bytes[i]}) << shown << " byte " << i;
            }
        }
    }
}

// The same table against this system's resolver: each numeric host that
// reads as an address is where a connect goes (the all-ones address is
// never a target), and the resolver takes none of the others as a number.
TEST(TlsEngineChoice, TheSystemResolverConnectsToTheAddressThatIsChecked) {
    LW_HTTP::platform::startup();
    for (const NumericHostCase& c : numericHostCases()) {
        const char* shown = c.text != nullptr ? c.text : "(null)";
        const bool allOnes = c.read && std::memcmp(c.bytes, "\xFF\xFF\xFF\xFF", 4) == 0;
        if (c.read && !allOnes) {
            // As a connect goes: the name lookup, then the dotted reading.
            uint32_t resolved = 0;
            if (!LW_HTTP::platform::resolveName(c.text, &resolved)) {
                resolved = LW_HTTP::platform::parseDottedAddress(c.text);
            }
            EXPECT_EQ(std::memcmp(&resolved, c.bytes, sizeof resolved), 0) << shown;
        }
#ifndef _WIN32
        if (!c.read && c.text != nullptr) {
            addrinfo hints = {};
            hints.ai_family = AF_INET;
            hints.ai_flags = AI_NUMERICHOST;
            addrinfo* found = nullptr;
            EXPECT_NE(getaddrinfo(c.text, nullptr, &hints, &found), 0) << shown;
            if (found != nullptr) {
                freeaddrinfo(found);
            }
        }
#endif
    }
    LW_HTTP::platform::cleanup();
}

#ifndef _WIN32
// Every text of one to five parts made of pieces near the limits of each
// base and part count, read both ways: by the library and by the resolver
// (inet_aton's exact form, as getaddrinfo takes a numeric host).
TEST(TlsEngineChoice, EveryMixOfPartsReadsAsTheResolverReadsIt) {
    const std::vector<std::string> pieces = {
        "",         "0",        "00",         "7",           "8",    "010",  "08",    "0x",
        "0x1f",     "0XfF",     "255",        "256",         "0377", "0400", "65535", "65536",
        "0xffffff", "16777216", "4294967295", "0x100000000", "1a",   " 1"};
    size_t compared = 0;
    std::vector<size_t> at;
    for (size_t parts = 1; parts <= 5; ++parts) {
        // The fifth part only after short first parts, which keeps the count small.
        const size_t choices = parts < 5 ? pieces.size() : 4;
        at.assign(parts, 0);
        for (;;) {
            std::string text = pieces[at[0]];
            for (size_t i = 1; i < parts; ++i) {
                text += "." + pieces[at[i]];
            }
            uint8_t address[LW_HTTP::kIPv4AddressBytes] = {};
            const bool read = LW_HTTP::readDottedQuad(text.c_str(), address);
            addrinfo hints = {};
            hints.ai_family = AF_INET;
            hints.ai_flags = AI_NUMERICHOST;
            addrinfo* found = nullptr;
            const bool resolved = getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0;
            ASSERT_EQ(read, resolved) << "\"" << text << "\"";
            if (resolved) {
                const sockaddr_in* to = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
                EXPECT_EQ(std::memcmp(&to->sin_addr, address, sizeof address), 0) << text;
                freeaddrinfo(found);
            }
            ++compared;
            size_t i = parts;
            while (i > 0 && ++at[i - 1] == choices) {
                at[--i] = 0;
            }
            if (i == 0) {
                break;
            }
        }
    }
    EXPECT_GT(compared, 200000u);
}
#endif

} // namespace
