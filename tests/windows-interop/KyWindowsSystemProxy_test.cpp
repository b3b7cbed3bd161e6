// kyfetch.exe under Wine takes its proxy from the user's Internet settings,
// written with reg.exe into the tests' prefix: a fixed proxy (squid), its
// bypass list, per-scheme entries, a list whose first proxy is down, and a
// PAC script served by nginx. squid's access log shows which fetches it
// carried, nginx's which came straight.
//
// Wine 8's winhttp reads the settings from the DefaultConnectionSettings
// record under ...\Internet Settings\Connections only; Windows keeps the
// same settings there and in the ProxyEnable, ProxyServer, ProxyOverride
// and AutoConfigURL values, so the tests write both, as the system's own
// dialog does.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KyWineKyfetch.h"
#include "support/KyRealPeers.h"
#include "support/KyTempDir.h"

namespace {

using kytest::describe;
using kytest::kFetchTimeout;
using kytest::kKyfetchExe;
using kytest::kWineLoader;
using kytest::KyRunResult;
using kytest::runKyfetch;
using kytest::runUnderWine;
using kytest::windowsPath;

// The flags of a DefaultConnectionSettings record.
constexpr uint32_t kDirect = 0x1;
constexpr uint32_t kFixedProxy = 0x2;
constexpr uint32_t kScriptUrl = 0x4;
// The version number that the record starts with.
constexpr uint32_t kSettingsVersion = 0x46;

struct ProxySettings {
    uint32_t flags = kDirect;
    std::string proxy;
    std::string bypass;
    std::string scriptUrl;
};

void addLittleEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void addCounted(std::vector<uint8_t>& bytes, const std::string& text) {
    addLittleEndian(bytes, static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// The record: version, a change counter, the flags, then the proxy, the
// bypass list and the script URL, each counted, and room for what follows
// them (the time of the last WPAD run and such).
std::string connectionSettingsHex(const ProxySettings& settings) {
    std::vector<uint8_t> bytes;
    addLittleEndian(bytes, kSettingsVersion);
    addLittleEndian(bytes, 1);
    addLittleEndian(bytes, settings.flags);
    addCounted(bytes, settings.proxy);
    addCounted(bytes, settings.bypass);
    addCounted(bytes, settings.scriptUrl);
    bytes.resize(bytes.size() + 32, 0);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += hex.empty() ? "" : ",";
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// A REGEDIT4 text quotes backslashes and quotes.
std::string regString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string registryFile(const ProxySettings& settings) {
    const std::string key =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const bool fixed = (settings.flags & kFixedProxy) != 0;
    const bool script = (settings.flags & kScriptUrl) != 0;
    return "REGEDIT4\n\n[" + key + "]\n" + "\"ProxyEnable\"=dword:0000000" + (fixed ? "1" : "0") +
           "\n" + "\"ProxyServer\"=" + (fixed ? regString(settings.proxy) : "-") + "\n" +
           "\"ProxyOverride\"=" + (fixed ? regString(settings.bypass) : "-") + "\n" +
           "\"AutoConfigURL\"=" + (script ? regString(settings.scriptUrl) : "-") + "\n\n[" + key +
           "\\Connections]\n" +
           "\"DefaultConnectionSettings\"=hex:" + connectionSettingsHex(settings) + "\n";
}

// Whether text holds needle, for messages that show the text.
bool holds(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// A loopback port that takes connections (the system completes them into
// the accept queue) and never reads or answers: a PAC server that hangs.
class SilentListener {
public:
    SilentListener() {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        sockaddr* generic = reinterpret_cast<sockaddr*>(&address);
        if (descriptor >= 0 && ::bind(descriptor, generic, size) == 0 &&
            ::listen(descriptor, 64) == 0 && ::getsockname(descriptor, generic, &size) == 0) {
            listenPort = ntohs(address.sin_port);
        }
    }
    ~SilentListener() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    uint16_t port() const { return listenPort; }

private:
    int descriptor = -1;
    uint16_t listenPort = 0;
};

class KyWindowsSystemProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers.reset(new Peers);
        peers->ready = peers->start();
    }
    static void TearDownTestSuite() { peers.reset(); }

    void SetUp() override {
        ASSERT_TRUE(peers->ready) << peers->why;
        ASSERT_EQ(::access(kKyfetchExe, R_OK), 0) << "no kyfetch.exe at " << kKyfetchExe;
        ASSERT_EQ(::access(kWineLoader, X_OK), 0) << "no Wine loader at " << kWineLoader;
        ASSERT_TRUE(files.ok());
    }
    // The other tests of the prefix fetch without any proxy.
    void TearDown() override { setSystemProxy(ProxySettings()); }

    struct Peers {
        kytest::KyNginxPeer nginx;
        kytest::KySquidPeer squid;
        bool ready = false;
        std::string why;

        bool start() {
            nginx.serveSized("body.bin", 1025);
            // Each fetch is told apart by its query, which the log keeps.
            squid.addConfig("strip_query_terms off");
            for (kytest::KyRealPeer* peer : std::vector<kytest::KyRealPeer*>{&nginx, &squid}) {
                testing::AssertionResult started = peer->start();
                if (!started) {
                    why = peer->program() + ": " + started.message();
                    return false;
                }
            }
            // Fetches whose URL holds "via-pac" go through squid, the rest direct.
            const std::string script =
                "function FindProxyForURL(url, host) {\n"
                "  if (shExpMatch(url, \"*via-pac*\")) return \"PROXY 127.0.0.1:" +
                std::to_string(squid.port()) +
                "\";\n"
                "  return \"DIRECT\";\n"
                "}\n";
            if (!nginx.serve("proxy.pac", script)) {
                why = "cannot write proxy.pac";
                return false;
            }
            return true;
        }
        std::string squidLog() const { return squid.folder().readFile("logs/access.log"); }
        std::string nginxLog() const { return nginx.folder().readFile("logs/access.log"); }
        std::string squidAddress() const { return "127.0.0.1:" + std::to_string(squid.port()); }
    };
    static std::unique_ptr<Peers> peers;

    void setSystemProxy(const ProxySettings& settings) {
        const std::string name = "settings" + std::to_string(++imports) + ".reg";
        ASSERT_TRUE(files.writeFile(name, registryFile(settings)));
        const KyRunResult imported = runUnderWine("reg", {"import", windowsPath(files.file(name))});
        ASSERT_EQ(imported.exitStatus, 0) << describe(imported);
    }

    // kyfetch.exe -v for url, its body into a file.
    KyRunResult fetch(const std::string& url, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-v", "--timeout", kFetchTimeout, "-o",
                                         windowsPath(files.file("body.out"))};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
        return runKyfetch(args);
    }

    kytest::KyTempDir files{"kysysproxy"};
    int imports = 0;
};

std::unique_ptr<KyWindowsSystemProxy::Peers> KyWindowsSystemProxy::peers;

TEST_F(KyWindowsSystemProxy, AFixedProxyCarriesTheFetch) {
    ProxySettings settings;
    settings.flags = kDirect | kFixedProxy;
    settings.proxy = peers->squidAddress();
    setSystemProxy(settings);
    const std::string url = peers->nginx.url("/body.bin?fixed");
    const KyRunResult run = fetch(url);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_TRUE(holds(run.err, "* proxy from the system settings (fixed): " + settings.proxy))
        << run.err;
    EXPECT_TRUE(holds(run.err, "> GET " + url + " HTTP/1.1")) << run.err;
    EXPECT_TRUE(holds(peers->squidLog(), url)) << peers->squidLog();
}

// Fixed proxy lists whose entry for the fetch is squid: after a first proxy
// that refuses, and among entries for other schemes.
TEST_F(KyWindowsSystemProxy, TheListedProxyForTheFetchCarriesIt) {
    struct Case {
        const char* name;
        std::string proxy;
        const char* query;
    };
    const Case cases[] = {
        {"a dead first proxy passes the fetch on", "127.0.0.1:9;" + peers->squidAddress(),
         "second-proxy"},
        {"per-scheme entries pick by the URL's scheme",
         "https=127.0.0.1:9;http=" + peers->squidAddress(), "per-scheme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxySettings settings;
        settings.flags = kDirect | kFixedProxy;
        settings.proxy = c.proxy;
        setSystemProxy(settings);
        const std::string url = peers->nginx.url(std::string("/body.bin?") + c.query);
        const KyRunResult run = fetch(url);
        ASSERT_EQ(run.exitStatus, 0) << describe(run);
        EXPECT_TRUE(holds(peers->squidLog(), url)) << peers->squidLog();
    }
}

TEST_F(KyWindowsSystemProxy, TheBypassListSendsItsHostsDirect) {
    struct Case {
        const char* bypass;
        const char* host; // of the URL, with nginx's port
        const char* mark;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "bypass-exact"},
        {"*.example;127.0.*", "127.0.0.1", "bypass-wildcard"},
        {"<local>", "localhost", "bypass-local"},
    };
    for (const Case& c : cases) {
        ProxySettings settings;
        settings.flags = kDirect | kFixedProxy;
        settings.proxy = peers->squidAddress();
        settings.bypass = c.bypass;
        setSystemProxy(settings);
        const std::string path = std::string("/body.bin?") + c.mark;
        const KyRunResult run = fetch(std::string("http://") + c.host + ":" +
                                      std::to_string(peers->nginx.port()) + path);
        ASSERT_EQ(run.exitStatus, 0) << c.bypass << ": " << describe(run);
        EXPECT_TRUE(holds(run.err, "> GET " + path + " HTTP/1.1")) << c.bypass << ": " << run.err;
        EXPECT_FALSE(holds(peers->squidLog(), c.mark)) << c.bypass;
        EXPECT_TRUE(holds(peers->nginxLog(), c.mark)) << c.bypass;
    }
}

TEST_F(KyWindowsSystemProxy, APacScriptServedByNginxChoosesTheRoute) {
    ProxySettings settings;
    settings.flags = kDirect | kScriptUrl;
    settings.scriptUrl = peers->nginx.url("/proxy.pac");
    setSystemProxy(settings);
    const std::string proxied = peers->nginx.url("/body.bin?via-pac");
    const KyRunResult viaProxy = fetch(proxied);
    ASSERT_EQ(viaProxy.exitStatus, 0) << describe(viaProxy);
    EXPECT_TRUE(holds(viaProxy.err, "* proxy from the system settings (PAC script): "))
        << viaProxy.err;
    EXPECT_TRUE(holds(peers->squidLog(), proxied)) << peers->squidLog();

    const KyRunResult direct = fetch(peers->nginx.url("/body.bin?pac-direct"));
    ASSERT_EQ(direct.exitStatus, 0) << describe(direct);
    EXPECT_TRUE(holds(direct.err, "* proxy from the system settings (PAC script): DIRECT"))
        << direct.err;
    EXPECT_FALSE(holds(peers->squidLog(), "pac-direct"));
    EXPECT_TRUE(holds(peers->nginxLog(), "pac-direct"));
}

// The script's server takes the connection and never answers: the lookup
// gives up when the fetch's time is up, without an answer (no proxy), and
// the fetch ends with its time-out.
TEST_F(KyWindowsSystemProxy, ASilentPacServerCannotOutlastTheFetchsTime) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    ProxySettings settings;
    settings.flags = kDirect | kScriptUrl;
    settings.scriptUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/proxy.pac";
    setSystemProxy(settings);
    const auto started = std::chrono::steady_clock::now();
    const KyRunResult run = fetch(peers->nginx.url("/body.bin?silent-pac"), {"--max-time", "3"});
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    // Generous: Wine's start takes its share; an unbounded lookup takes minutes.
    EXPECT_LT(seconds, 20) << describe(run);
    EXPECT_EQ(run.exitStatus, 28) << describe(run);
    EXPECT_TRUE(holds(run.err, "* proxy from the system settings: none")) << run.err;
    EXPECT_TRUE(holds(run.err, "timed out")) << run.err;
}

TEST_F(KyWindowsSystemProxy, NoProxyStarAndAnEmptyDashXSwitchItOff) {
    ProxySettings settings;
    settings.flags = kDirect | kFixedProxy;
    settings.proxy = peers->squidAddress();
    setSystemProxy(settings);
    const std::vector<std::vector<std::string>> switches = {{"--noproxy", "*"}, {"-x", ""}};
    for (const std::vector<std::string>& off : switches) {
        const std::string mark = "off" + off[0];
        const KyRunResult run = fetch(peers->nginx.url("/body.bin?" + mark), off);
        ASSERT_EQ(run.exitStatus, 0) << off[0] << ": " << describe(run);
        EXPECT_FALSE(holds(run.err, "proxy from the system settings")) << run.err;
        EXPECT_FALSE(holds(peers->squidLog(), mark)) << off[0];
        EXPECT_TRUE(holds(peers->nginxLog(), mark)) << off[0];
    }
}

} // namespace
