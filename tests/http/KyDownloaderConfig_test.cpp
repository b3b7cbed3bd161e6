#include "http/KyDownloaderConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/KySimpleOStream.h"
#include "http/KyTraceSink.h"
#include "support/KyNothrowFailure.h"
#include "support/KyTempDir.h"
#include "support/KyTestStrings.h"

using LW_HTTP::ios_base;
using LW_HTTP::KyDownloaderConfig;
using LW_HTTP::KySimpleOStream;

namespace {

// The dump of config, as it reaches a file.
std::string dumpText(const KyDownloaderConfig& config) {
    kytest::KyTempDir folder("kyconfig");
    // EXPECT is used here because the ASSERT macros return without a value and so do not compile
    // in a function that returns a string.
    EXPECT_TRUE(folder.ok());
    {
        // The inner block ends the stream's life before the file is read, so no bytes can still be
        // waiting in it. The expected texts hold bare line feeds, hence the binary mode.
        KySimpleOStream out(folder.file("dump.txt").c_str(), ios_base::out | ios_base::binary);
        EXPECT_TRUE(out.isOpen());
        config.dump(out);
    }
    return folder.readFile("dump.txt");
}

// Its calls do nothing because the dump tells just whether a sink is set.
class IgnoringTraceSink : public LW_HTTP::KyTraceSink {
public:
    void lineSent(const char*, uint64_t) override {}
    void lineReceived(const char*, uint64_t) override {}
};

} // namespace

TEST(KyDownloaderConfig, NewRecordHoldsTheDefaults) {
    KyDownloaderConfig config;
    EXPECT_STREQ("Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)", config.getUserAgent());
    EXPECT_EQ(45u, std::strlen(config.getUserAgent()));
    // The default ends in a slash and has no backslash: the backslash is added when a folder goes
    // through setCacheFolder, not when the record is built.
    EXPECT_STREQ("qvcache/", config.getCacheFolder());
    EXPECT_EQ(0, config.getProxyType());
    EXPECT_EQ(0, config.getProxyPort());
    EXPECT_EQ(0, config.getUseProxy());
    EXPECT_EQ(1, config.getUseCache());
    EXPECT_EQ(1, config.getUseResume());
    EXPECT_EQ(1, config.getEscapeURLFlag());
    EXPECT_TRUE(config.getWwwUserName().isEmpty());
    EXPECT_TRUE(config.getWwwPassword().isEmpty());
    EXPECT_TRUE(config.getProxyHost().isEmpty());
    EXPECT_TRUE(config.getProxyUserName().isEmpty());
    EXPECT_TRUE(config.getProxyPassword().isEmpty());
    EXPECT_TRUE(config.getAuxiliaryText().isEmpty());
}

// The heading counts as one of the eleven lines. The user agent and the cache folder have
// non-empty defaults and still get no line.
TEST(KyDownloaderConfig, NewRecordDumpsElevenLines) {
    KyDownloaderConfig config;
    EXPECT_EQ("KyDownloaderConfig Dump : \n"
              "proxy : \n"
              "proxy type : HTTP\n"
              "proxy port : 0\n"
              "proxy username : \n"
              "proxy password : \n"
              "www username : \n"
              "www password : \n"
              "use proxy : 0\n"
              "use cache : 1\n"
              "use resume : 1\n",
              dumpText(config));
}

TEST(KyDownloaderConfig, DumpWritesTheSettingsButNeverThePasswords) {
    KyDownloaderConfig config;
    config.setProxyHost("proxy.example");
    config.setProxyType(1);
    config.setProxyPort(-1080);
    config.setProxyUserName("puser");
    config.setProxyPassword("proxy-secret");
    config.setWwwUserName("wuser");
    config.setWwwPassword("www-secret");
    // Flags are plain integers and are not reduced to 0 or 1: 7 and -2 come out in the dump as
    // they went in, and the port keeps its sign.
    config.setUseProxy(7);
    config.setUseCache(0);
    config.setUseResume(-2);
    config.setUserAgent("agent");
    config.setAuxiliaryText("aux");
    const std::string dump = dumpText(config);
    EXPECT_EQ("KyDownloaderConfig Dump : \n"
              "proxy : proxy.example\n"
              "proxy type : SOCKS\n"
              "proxy port : -1080\n"
              "proxy username : puser\n"
              "proxy password : \n"
              "www username : wuser\n"
              "www password : \n"
              "use proxy : 7\n"
              "use cache : 0\n"
              "use resume : -2\n",
              dump);
    // The password lines stay in the dump with nothing after the colon. This search also covers
    // the rest of the text, should a password turn up on another line.
    EXPECT_EQ(std::string::npos, dump.find("secret"));
}

// Settings beyond the eleven show only once they leave their defaults, each
// on a line after the eleven; this table grows with every new setting.
TEST(KyDownloaderConfig, DumpAddsALineForEachChangedSettingBeyondTheEleven) {
    struct Case {
        const char* line;
        void (*change)(KyDownloaderConfig&);
    };
    const Case cases[] = {
        {"fetch deadline seconds : 9\n",
         [](KyDownloaderConfig& c) { c.setFetchDeadlineSeconds(9); }},
        {"connect timeout seconds : 4\n",
         [](KyDownloaderConfig& c) { c.setConnectTimeoutSeconds(4); }},
        {"fetch deadline milliseconds : 1500\n",
         [](KyDownloaderConfig& c) { c.setFetchDeadlineMilliseconds(1500); }},
        {"connect timeout milliseconds : 250\n",
         [](KyDownloaderConfig& c) { c.setConnectTimeoutMilliseconds(250); }},
        {"connect phase milliseconds : 2000\n",
         [](KyDownloaderConfig& c) { c.setConnectPhaseMilliseconds(2000); }},
        {"basic fallback : 1\n", [](KyDownloaderConfig& c) { c.setBasicFallback(1); }},
        {"hold body in socket : 1\n", [](KyDownloaderConfig& c) { c.setHoldBodyInSocket(1); }},
        {"answer only with user name : 1\n",
         [](KyDownloaderConfig& c) { c.setAnswerOnlyWithUserName(1); }},
        {"directory urls : 1\n", [](KyDownloaderConfig& c) { c.setDirectoryURLs(1); }},
        {"max redirects : 50\n", [](KyDownloaderConfig& c) { c.setMaxRedirects(50); }},
        {"max redirects : -1\n", [](KyDownloaderConfig& c) { c.setMaxRedirects(-1); }},
        {"header line : X-Trace: 1\nheader line : Accept:\n",
         [](KyDownloaderConfig& c) {
             c.addHeaderLine("X-Trace: 1");
             c.addHeaderLine("Accept:");
         }},
        // Credentials in a header line are the caller's password in all but name.
        {"header line : Authorization: Basic *****\n",
         [](KyDownloaderConfig& c) { c.addHeaderLine("Authorization: Basic c2VjcmV0"); }},
        {"trace sink : set\n",
         [](KyDownloaderConfig& c) {
             static IgnoringTraceSink sink;
             c.setTraceSink(&sink);
         }},
        {"trace credentials : 1\n", [](KyDownloaderConfig& c) { c.setTraceCredentials(1); }},
        {"allow https : 1\n", [](KyDownloaderConfig& c) { c.setAllowHttps(1); }},
        {"ca file : /etc/private-ca.pem\n",
         [](KyDownloaderConfig& c) { c.setCaFile("/etc/private-ca.pem"); }},
        {"tls insecure : 1\n", [](KyDownloaderConfig& c) { c.setTlsInsecure(1); }},
        {"tls revocation : 1\n",
         [](KyDownloaderConfig& c) { c.setTlsRevocation(LW_HTTP::kTlsRevocationStrict); }},
        {"tls revocation : 2\n",
         [](KyDownloaderConfig& c) { c.setTlsRevocation(LW_HTTP::kTlsRevocationOff); }},
        {"socks remote names : 1\n", [](KyDownloaderConfig& c) { c.setSocksRemoteNames(1); }},
        {"ntlm v2 : 1\n", [](KyDownloaderConfig& c) { c.setNtlmV2(1); }},
        {"use system proxy : 1\n", [](KyDownloaderConfig& c) { c.setUseSystemProxy(1); }},
    };
    KyDownloaderConfig untouched;
    const std::string eleven = dumpText(untouched);
    for (const Case& c : cases) {
        KyDownloaderConfig config;
        c.change(config);
        EXPECT_EQ(eleven + c.line, dumpText(config)) << c.line;
    }
}

TEST(KyDownloaderConfig, ProxyTypesOtherThanOneDumpAsHttp) {
    // Type 1 is the value that dumps as SOCKS. The line feed in front of the searched text ties
    // the match to the start of a line.
    for (int32_t type : {0, 2, -1}) {
        KyDownloaderConfig config;
        config.setProxyType(type);
        EXPECT_NE(std::string::npos, dumpText(config).find("\nproxy type : HTTP\n")) << type;
    }
}

TEST(KyDownloaderConfig, SettersStoreWhatTheyAreGiven) {
    KyDownloaderConfig config;
    config.setWwwUserName("wu");
    config.setWwwPassword("wp");
    config.setProxyHost("ph");
    config.setProxyUserName("pu");
    config.setProxyPassword("pp");
    // The setters check no range: 5 is no type the dump knows by name and 70000 is above the
    // highest TCP port, 65535, yet both are kept. Whoever uses the values must check them.
    config.setProxyType(5);
    config.setProxyPort(70000);
    config.setUseProxy(1);
    config.setUseCache(0);
    config.setUseResume(0);
    config.setEscapeURLFlag(0);
    EXPECT_EQ("wu", kytest::stdBytes(config.getWwwUserName()));
    EXPECT_EQ("wp", kytest::stdBytes(config.getWwwPassword()));
    EXPECT_EQ("ph", kytest::stdBytes(config.getProxyHost()));
    EXPECT_EQ("pu", kytest::stdBytes(config.getProxyUserName()));
    EXPECT_EQ("pp", kytest::stdBytes(config.getProxyPassword()));
    EXPECT_EQ(5, config.getProxyType());
    EXPECT_EQ(70000, config.getProxyPort());
    EXPECT_EQ(1, config.getUseProxy());
    EXPECT_EQ(0, config.getUseCache());
    EXPECT_EQ(0, config.getUseResume());
    EXPECT_EQ(0, config.getEscapeURLFlag());
}

TEST(KyDownloaderConfig, CacheFolderAlwaysGetsOneBackslash) {
    KyDownloaderConfig config;
    config.setCacheFolder("cache");
    EXPECT_STREQ("cache\\", config.getCacheFolder());
    // A slash at the end does not count as a separator, so the backslash is added after it:
    // "cache/" becomes "cache/\".
    config.setCacheFolder("cache/");
    EXPECT_STREQ("cache/\\", config.getCacheFolder());
    // Empty and null are ignored and leave the former folder in place, without a second backslash.
    config.setCacheFolder("");
    config.setCacheFolder(nullptr);
    EXPECT_STREQ("cache/\\", config.getCacheFolder());
}

TEST(KyDownloaderConfig, UserAgentIgnoresEmptyAndNullTexts) {
    KyDownloaderConfig config;
    // A text other than the default is stored first, so that ignoring a call can be told from
    // going back to the default.
    config.setUserAgent("first agent");
    EXPECT_STREQ("first agent", config.getUserAgent());
    config.setUserAgent("");
    config.setUserAgent(nullptr);
    EXPECT_STREQ("first agent", config.getUserAgent());
}

// Freeing the old array before copying would read freed memory when a setter
// is handed its own stored text.
TEST(KyDownloaderConfig, SettersAcceptTheirOwnStoredText) {
    KyDownloaderConfig config;
    config.setUserAgent(config.getUserAgent());
    EXPECT_STREQ("Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)", config.getUserAgent());
    // The folder's own text takes the same path as any other, so the default "qvcache/" gains its
    // backslash here.
    config.setCacheFolder(config.getCacheFolder());
    EXPECT_STREQ("qvcache/\\", config.getCacheFolder());
}

// Null is refused with 0 and leaves the old text. The empty text is a valid value that clears it,
// unlike in setUserAgent, which ignores it.
TEST(KyDownloaderConfig, AuxiliaryTextRefusesNull) {
    KyDownloaderConfig config;
    EXPECT_EQ(1, config.setAuxiliaryText("kept"));
    EXPECT_EQ(0, config.setAuxiliaryText(nullptr));
    EXPECT_EQ("kept", kytest::stdBytes(config.getAuxiliaryText()));
    EXPECT_EQ(1, config.setAuxiliaryText(""));
    EXPECT_TRUE(config.getAuxiliaryText().isEmpty());
}

TEST(KyDownloaderConfig, ArraysThatCannotBeAllocatedAreNull) {
    {
        // The constructor's first nothrow allocation is the user agent and its second the cache
        // folder, so refusing the second leaves one text set and the other null. A new allocation
        // ahead of these would shift the count.
        kytest::RefuseNthNothrowAllocation refuse(2);
        KyDownloaderConfig config;
        ASSERT_TRUE(refuse.triggered());
        EXPECT_STREQ("Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)", config.getUserAgent());
        EXPECT_EQ(nullptr, config.getCacheFolder());
    }
    KyDownloaderConfig config;
    {
        kytest::RefuseNthNothrowAllocation refuse(1);
        config.setUserAgent("agent");
        ASSERT_TRUE(refuse.triggered());
    }
    // A failed set leaves null and not the former text, so callers of getUserAgent must be ready
    // for null. The record itself stays usable, as the next set shows.
    EXPECT_EQ(nullptr, config.getUserAgent());
    config.setUserAgent("agent");
    EXPECT_STREQ("agent", config.getUserAgent());
}

TEST(KyDownloaderConfig, HeaderLinesAreKeptInOrderUntilCleared) {
    KyDownloaderConfig config;
    EXPECT_EQ(0u, config.getHeaderLineCount());
    EXPECT_EQ(1, config.addHeaderLine("X-One: 1"));
    // The length 10 is given because a C string would end at the NUL. The line must keep that byte
    // and the "b" after it.
    EXPECT_EQ(1, config.addHeaderLine(kytest::simpleBytes(std::string("X-Two: a\0b", 10))));
    ASSERT_EQ(2u, config.getHeaderLineCount());
    EXPECT_EQ("X-One: 1", kytest::stdBytes(config.getHeaderLine(0)));
    EXPECT_EQ(std::string("X-Two: a\0b", 10), kytest::stdBytes(config.getHeaderLine(1)));
    // An index past the last line gives an empty string, so a caller has to use the count to tell
    // this from a stored line.
    EXPECT_TRUE(config.getHeaderLine(2).isEmpty());
    config.clearHeaderLines();
    EXPECT_EQ(0u, config.getHeaderLineCount());
    EXPECT_EQ(1, config.addHeaderLine("X-Three: 3"));
    EXPECT_EQ("X-Three: 3", kytest::stdBytes(config.getHeaderLine(0)));
    // The string is built before allocations are refused, so the refused one belongs to
    // addHeaderLine. The call then returns 0 and the list keeps its one line.
    const LW_HTTP::KySimpleString four("X-Four: 4");
    {
        kytest::RefuseNthNothrowAllocation refuse(1);
        EXPECT_EQ(0, config.addHeaderLine(four));
    }
    EXPECT_EQ(1u, config.getHeaderLineCount());
}
