#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERS_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERS_H

#include "KyRealPeerFiles.h"
#include "KyRealPeerProcess.h"
#include "KyTempDir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kytest {

// Authentication schemes a real peer can ask for.
enum class KyPeerAuth { Basic, Digest, Ntlm };

// A real server or proxy run by a test: its own temporary folder (removed by
// the destructor), a configuration written there, a free loopback port, and
// a child process in a process group of its own that stop() ends together
// with every helper it started.
//
//     KyNginxPeer nginx;
//     nginx.serveSized("big.bin", 100000);
//     ASSERT_TRUE(nginx.start());
//     ... connect to 127.0.0.1:nginx.port() ...
class KyRealPeer {
public:
    virtual ~KyRealPeer();
    KyRealPeer(const KyRealPeer&) = delete;
    KyRealPeer& operator=(const KyRealPeer&) = delete;

    // Writes the configuration, starts the daemon on a free port of
    // 127.0.0.1 and waits (up to 20 s) until it accepts connections; another
    // port is tried when someone else takes the chosen one first. A failure
    // (program not installed, daemon ended early, no listener in time) says
    // why, with the daemon's output: ASSERT_TRUE(peer.start()).
    testing::AssertionResult start();
    // Ends the daemon and its helpers (SIGTERM, a grace period, then
    // SIGKILL) and waits until none is left. Safe to call twice.
    void stop();
    // True while the daemon runs.
    bool isRunning();
    // The port of the last successful start; 0 before that.
    int port() const { return listenPort; }
    // The daemon's process id and process group id; 0 before a start.
    int pid() const { return process.pid(); }
    // The daemon's own folder: configuration, served files, logs.
    const KyTempDir& folder() const { return dir; }
    // The daemon's output and the ends of its log files, for messages.
    std::string logs() const;
    // The program this peer runs ("nginx", "squid", ...).
    const std::string& program() const { return programName; }

protected:
    // program is looked up in PATH and the system folders at start.
    explicit KyRealPeer(const char* program, int stopGraceSeconds = 5);

    // Writes what the daemon needs for port into folder(). False with *error.
    virtual bool configure(int port, std::string* error) = 0;
    // The full command line; executable is the resolved path of program().
    virtual std::vector<std::string> commandLine(const std::string& executable, int port) const = 0;
    // Files under folder() (relative) that logs() shows.
    virtual std::vector<std::string> logFiles() const { return {}; }
    // What a watchdog removes should the test process die with the daemon
    // running: each path p and the entries p-*. The folder by default.
    virtual std::vector<std::string> crashLeftovers() const { return {dir.path()}; }
    // Runs at every stop(), whether the daemon ran or not; must be idempotent.
    virtual void afterStop() {}

    // The folder for the daemon's logs and pid file, writable by user.
    bool makeLogFolder(const char* user, std::string* error);
    std::string logFolder() const { return dir.file("logs"); }

private:
    enum class Wait { Listening, Ended, Taken, TimedOut };
    Wait waitUntilListening(int port);

    std::string programName;
    int graceSeconds;
    KyTempDir dir;
    KyRealPeerProcess process;
    int listenPort = 0;
};

// An HTTP server that serves the files under docRoot().
class KyHttpServerPeer : public KyRealPeer {
public:
    // The served folder (folder()/www), world-readable.
    std::string docRoot() const { return folder().file("www"); }
    // Puts a file (name relative to docRoot(), sub-folders made as needed)
    // that the server then serves. False when it cannot be written.
    bool serve(const std::string& name, const std::string& content) const;
    // Puts patternBytes(size) under docRoot()/name.
    bool serveSized(const std::string& name, std::size_t size) const;
    // "http://127.0.0.1:PORT" + path (path starts with '/').
    std::string url(const std::string& path) const;

protected:
    using KyRealPeer::KyRealPeer;
};

// nginx with a master and one worker (running as nobody when root).
//   /NAME          docRoot()/NAME with Content-Length
//   /chunked/NAME  the same file with Transfer-Encoding: chunked
//   /private/NAME  the same file; behind Basic after requireBasicAuth
class KyNginxPeer : public KyHttpServerPeer {
public:
    KyNginxPeer() : KyHttpServerPeer("nginx") {}
    ~KyNginxPeer() override { stop(); }

    // Puts /private/ behind Basic with these users.
    void requireBasicAuth(const std::string& realm, const std::vector<KyPeerUser>& users);
    // Adds directives inside the server block, e.g. a location of a test's
    // own; @WWW@, @LOGS@ and @PORT@ in text stand for docRoot(), the log
    // folder and the port.
    void addServerConfig(const std::string& text) { extraConfig += text + "\n"; }

protected:
    // The port speaks TLS alone; the certificate comes with addServerConfig.
    void listenWithTls() { tlsListener = true; }
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override { return {"logs/error.log"}; }

private:
    std::string realm;
    std::vector<KyPeerUser> users;
    std::string extraConfig;
    bool tlsListener = false;
};

// lighttpd (running as nobody when root).
//   /NAME          docRoot()/NAME with Content-Length
//   /private/NAME  the same file; behind Basic or Digest after requireAuth
class KyLighttpdPeer : public KyHttpServerPeer {
public:
    KyLighttpdPeer() : KyHttpServerPeer("lighttpd") {}
    ~KyLighttpdPeer() override { stop(); }

    // Puts /private/ behind method (Basic or Digest; Digest offers qop="auth"
    // and also takes an answer without qop) for these users.
    void requireAuth(KyPeerAuth method, const std::string& realm,
                     const std::vector<KyPeerUser>& users);

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override { return {"logs/error.log"}; }

private:
    bool authRequired = false;
    KyPeerAuth method = KyPeerAuth::Basic;
    std::string realm;
    std::vector<KyPeerUser> users;
};

// Apache httpd 2.4 (apache2) in the foreground with one prefork worker
// (running as nobody when root), so that requests are served and logged one
// after the other; no keep-alive.
//   /NAME          docRoot()/NAME with Content-Length
//   /private/NAME  the same file; behind AuthType Digest after requireDigestAuth
// Its Digest offers qop="auth" and refuses any answer without qop.
class KyApachePeer : public KyHttpServerPeer {
public:
    KyApachePeer() : KyHttpServerPeer("apache2") {}
    ~KyApachePeer() override { stop(); }

    // Puts /private/ behind Digest (and nothing else) for these users.
    void requireDigestAuth(const std::string& realm, const std::vector<KyPeerUser>& users);
    // Puts /private/ behind Negotiate (mod_auth_gssapi, Kerberos only) with
    // the service key of keytab, in place of Digest. Its 200 carries the
    // server's final token.
    void requireNegotiate(const std::string& keytab) { negotiateKeytab = keytab; }
    // The port speaks TLS alone (mod_ssl) with this certificate and key (PEM
    // files, see KyTestCertificates).
    void listenWithTls(const std::string& certificateFile, const std::string& keyFile) {
        tlsCertificate = certificateFile;
        tlsKey = keyFile;
    }
    // The access log so far: one line per request, "CLIENT USER AUTHORIZATION
    // STATUS", the Authorization field as it arrived ("-" when there was
    // none; Apache writes a quote in it as \"). A line is written once its
    // answer has gone out, so a test that needs every earlier line waits for
    // the line of a later request of its own.
    std::string accessLog() const;

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override {
        return {"logs/error.log", "logs/access.log"};
    }

private:
    std::string realm;
    std::vector<KyPeerUser> users;
    std::string negotiateKeytab;
    std::string tlsCertificate;
    std::string tlsKey;
};

// python3 -m http.server: HTTP/1.0 answers whose connection closes after the body.
class KyPythonHttpPeer : public KyHttpServerPeer {
public:
    KyPythonHttpPeer() : KyHttpServerPeer("python3") {}
    ~KyPythonHttpPeer() override { stop(); }

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
};

// squid as an HTTP proxy for clients on 127.0.0.1, to any port: GET in
// absolute form and CONNECT. Nothing is cached. Starts in well under a
// second; a stop kills it at once (a clean squid shutdown takes seconds).
class KySquidPeer : public KyRealPeer {
public:
    KySquidPeer();
    ~KySquidPeer() override { stop(); }

    // Asks for proxy authentication with these schemes, their
    // Proxy-Authenticate lines in this order. Basic and Digest check users;
    // NTLM (ntlm_fake_auth) takes any credentials.
    void requireAuth(const std::vector<KyPeerAuth>& schemes, const std::string& realm,
                     const std::vector<KyPeerUser>& users);
    // Adds configuration lines before the access rules.
    void addConfig(const std::string& text) { extraConfig += text + "\n"; }
    // Asks for Negotiate (negotiate_kerberos_auth with the service key of
    // principal in keytab, under krb5Config) before the schemes of
    // requireAuth, if any.
    void requireNegotiate(const std::string& keytab, const std::string& krb5Config,
                          const std::string& principal);

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override { return {"logs/cache.log"}; }
    void afterStop() override;
    std::vector<std::string> crashLeftovers() const override;

private:
    bool writeAuthConfig(std::string* config, std::string* error) const;

    std::vector<KyPeerAuth> schemes;
    std::string realm;
    std::vector<KyPeerUser> users;
    std::string extraConfig;
    std::string serviceName;
    std::string negotiateConfig;
};

// danted: SOCKS 4 and SOCKS 5 without authentication, to any address.
class KyDantePeer : public KyRealPeer {
public:
    KyDantePeer() : KyRealPeer("danted") {}
    ~KyDantePeer() override { stop(); }

    // Before start: the log also shows each request as it came (address type,
    // name or address) and the daemon's own lookups.
    void logRequests() { debugLog = true; }

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;
    std::vector<std::string> logFiles() const override { return {"logs/danted.log"}; }

private:
    bool debugLog = false;
};

// microsocks: SOCKS 5 only (a SOCKS 4 request gets 05 FF and a close).
class KyMicrosocksPeer : public KyRealPeer {
public:
    KyMicrosocksPeer() : KyRealPeer("microsocks") {}
    ~KyMicrosocksPeer() override { stop(); }

    // Asks for the user name and password method (2) with this login; a
    // client that offers only method 0 then gets 05 FF.
    void requireLogin(const KyPeerUser& user) { login = user; }

protected:
    bool configure(int port, std::string* error) override;
    std::vector<std::string> commandLine(const std::string& executable, int port) const override;

private:
    KyPeerUser login;
};

} // namespace kytest

#endif
