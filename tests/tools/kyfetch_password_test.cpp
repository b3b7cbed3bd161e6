// A password left out of -u / -U: from the environment, typed on the
// terminal without echo, or an error, never an empty one.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::kBasicChallenge;
using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::pointersTo;
using kytest::urlOf;

namespace {

// kyfetch on a pseudo-terminal of its own, which is its controlling
// terminal: what it wrote there, and the terminal's state on the way.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args) {
        argvText.push_back(kytest::kKyfetch);
        argvText.insert(argvText.end(), args.begin(), args.end());
        envText = kytest::kyfetchEnvironment({});
        std::vector<char*> argv = pointersTo(argvText);
        std::vector<char*> envp = pointersTo(envText);
        // Everything the child needs is made before the fork.
        pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (terminal >= 0) {
            close(terminal);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid > 0; }

    // Reads until text has appeared (true), the output ended or 30 s have
    // passed; a slow start on a loaded machine is no end.
    bool waitFor(const std::string& text) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(30);
        while (shown.find(text) == std::string::npos) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) {
                return shown.find(text) != std::string::npos;
            }
        }
        return true;
    }
    void type(const std::string& text) {
        ssize_t written = write(terminal, text.data(), text.size());
        (void)written;
    }
    bool echoIsOn() const {
        termios mode;
        return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    }
    // Reads to the end, then the exit status (-1 when it did not exit).
    int finish() {
        while (readSome(10000)) {
        }
        int status = 0;
        ended = waitpid(pid, &status, 0) == pid;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return shown; }

private:
    // False at the end of the terminal's output (or after milliseconds of silence).
    bool readSome(int milliseconds) {
        pollfd wait = {terminal, POLLIN, 0};
        if (poll(&wait, 1, milliseconds) <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            return false; // EIO once the child has closed its side
        }
        shown.append(buffer, static_cast<size_t>(got));
        return true;
    }

    std::vector<std::string> argvText;
    std::vector<std::string> envText;
    int terminal = -1;
    pid_t pid = -1;
    bool ended = false;
    std::string shown;
};

} // namespace

// kytest::KyfetchProcess starts kyfetch in a session of its own: no
// controlling terminal, so nothing to ask on.
TEST_F(Kyfetch, MissingPasswordWithoutATerminalIsAnError) {
    struct Case {
        std::vector<std::string> args;
        std::string errorLine;
    };
    const Case cases[] = {
        {{"-u", "bob"},
         "kyfetch: no password for -u bob: give USER:PASSWORD, set KYFETCH_PASSWORD, or run "
         "kyfetch on a terminal\n"},
        {{"-U", "pat", "-x", "127.0.0.1:9"},
         "kyfetch: no password for -U pat: give USER:PASSWORD, set KYFETCH_PROXY_PASSWORD, or run "
         "kyfetch on a terminal\n"},
        {{"-x", "http://pat@127.0.0.1:9"},
         "kyfetch: no password for -U pat: give USER:PASSWORD, set KYFETCH_PROXY_PASSWORD, or run "
         "kyfetch on a terminal\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        KyScriptedPeer peer;
        std::vector<std::string> args = c.args;
        args.push_back(urlOf(peer, "/a"));
        const Outcome r = run(args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        EXPECT_EQ(0u, peer.acceptedCount());
    }
    // No proxy on the route: its password is not needed, so not asked for.
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("direct"))});
    const Outcome direct = run({"-U", "pat", urlOf(peer, "/a")});
    EXPECT_EQ(0, direct.exitCode) << direct.err;
    EXPECT_EQ("direct", direct.out);
}

// A variable set to nothing gives an empty password, as "bob:" would.
TEST_F(Kyfetch, EmptyPasswordVariableIsAnEmptyPassword) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(kBasicChallenge), KyPeerScript::answer(okAnswer("in"))});
    const Outcome r = run({"-u", "bob", urlOf(peer, "/p")}, {"KYFETCH_PASSWORD="});
    EXPECT_EQ(0, r.exitCode) << r.err;
    ASSERT_TRUE(peer.finish());
    // base64 of "bob:"
    EXPECT_NE(std::string::npos, peer.received(1).find("\r\nAuthorization: Basic Ym9iOg==\r\n"))
        << peer.received(1);
}

TEST_F(Kyfetch, MissingPasswordIsAskedForOnTheTerminalWithoutEcho) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(kBasicChallenge), KyPeerScript::answer(okAnswer("in"))});
    TerminalRun terminal({"-o", out("p.txt"), "-u", "bob", urlOf(peer, "/p")});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("Enter host password for user 'bob':")) << terminal.output();
    EXPECT_FALSE(terminal.echoIsOn());
    terminal.type("ttysecret\n");
    EXPECT_EQ(0, terminal.finish()) << terminal.output();
    EXPECT_TRUE(terminal.echoIsOn()) << "the terminal's echo was not restored";
    EXPECT_EQ(std::string::npos, terminal.output().find("ttysecret")) << terminal.output();
    ASSERT_TRUE(peer.finish());
    // base64 of bob:ttysecret
    EXPECT_NE(std::string::npos,
              peer.received(1).find("\r\nAuthorization: Basic Ym9iOnR0eXNlY3JldA==\r\n"))
        << peer.received(1);
}

TEST_F(Kyfetch, InterruptAtThePasswordPromptRestoresTheEcho) {
    TerminalRun terminal({"-u", "bob", "http://127.0.0.1:9/a"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("Enter host password")) << terminal.output();
    EXPECT_FALSE(terminal.echoIsOn());
    terminal.type("\x03"); // ^C: SIGINT from the terminal
    EXPECT_EQ(-1, terminal.finish()) << "kyfetch did not end by the signal";
    EXPECT_TRUE(terminal.echoIsOn()) << "the terminal's echo was not restored";
}

// Without -u (-U) a 401 (407) ends the fetch with its status, as curl's
// does: no "Basic Og==" (the Base64 of ":") nor any other empty answer.
TEST_F(Kyfetch, ChallengeWithoutCredentialsEndsUnanswered) {
    const char* const challenges[] = {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\"",
                                      "NTLM"};
    for (bool proxy : {false, true}) {
        for (const char* challenge : challenges) {
            SCOPED_TRACE(std::string(proxy ? "proxy " : "server ") + challenge);
            const std::string answer =
                proxy ? std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                    "Proxy-Authenticate: ") +
                            challenge + "\r\nContent-Length: 0\r\n\r\n"
                      : std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + challenge +
                            "\r\nContent-Length: 0\r\n\r\n";
            KyScriptedPeer peer;
            peer.setDefaultScript(KyPeerScript::answer(answer));
            // Credentials for the other side only.
            std::vector<std::string> args = {"-f", "--timeout", "10"};
            if (proxy) {
                args.insert(args.end(), {"-u", "bob:pw", "-x", kytest::addressOf(peer),
                                         "http://127.0.0.1:9/p"});
            } else {
                args.insert(args.end(), {"-U", "pat:pw", urlOf(peer, "/p")});
            }
            const Outcome r = run(args);
            EXPECT_EQ(22, r.exitCode);
            EXPECT_EQ(proxy ? "kyfetch: (22) The requested URL returned error: 407\n"
                            : "kyfetch: (22) The requested URL returned error: 401\n",
                      r.err);
            ASSERT_TRUE(peer.finish());
            EXPECT_EQ(1u, peer.acceptedCount());
            EXPECT_EQ(std::string::npos, peer.received(0).find("Authorization:"))
                << peer.received(0);
        }
    }
}
