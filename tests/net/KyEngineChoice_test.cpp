// The TLS engine is chosen when the library is built: OpenSSL, Schannel, or
// none, in which case no layer can be made and https stays refused.
#include "net/KyTlsEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "net/KySocket.h"
#include "net/KyTlsSocket.h"

namespace {

// Set by the build: "openssl", "schannel", or "" for none.
const std::string kBuiltEngine = KYTEST_TLS_ENGINE;

TEST(TlsEngineChoice, TheBuildsEngineIsTheOneThatMakesLayers) {
    const std::string expectedName = kBuiltEngine == "openssl"    ? "OpenSSL"
                                     : kBuiltEngine == "schannel" ? "Schannel"
                                                                  : "";
    EXPECT_EQ(LW_HTTP::tlsEngineName(), expectedName);
    EXPECT_EQ(LW_HTTP::isTlsAvailable(), kBuiltEngine.empty() ? 0 : 1);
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
        {"fe80::1%eth0", true},     {"localhost", false},  {"example.org", false},
        {"127.0.0.1.", false},      {"127.0.0", false},    {"256.0.0.1", false},
        {"1.2.3.4.example", false}, {"0001.2.3.4", false}, {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LW_HTTP::isAddressLiteral(c.name), c.address) << (c.name ? c.name : "(null)");
    }
}

// The Schannel verifier compares these bytes with a certificate's IP
// address entries.
TEST(TlsEngineChoice, DottedQuadsReadAsTheirAddressBytes) {
    struct Case {
        const char* text;
        bool read;
        uint8_t bytes[LW_HTTP::kIPv4AddressBytes];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"192.168.10.255", true, {192, 168, 10, 255}},
        {"1.22.3.044", true, {1, 22, 3, 44}},
        {"::1", false, {}},
        {"127.0.0", false, {}},
        {"127.0.0.1.", false, {}},
        {"256.0.0.1", false, {}},
        {"0001.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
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

} // namespace
