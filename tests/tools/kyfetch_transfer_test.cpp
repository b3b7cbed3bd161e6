// curl's transfer options in kyfetch: --retry and its waits, -C and -r,
// the progress meter and the refusal of binary output on a terminal, and
// a hang-up that leaves no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KyfetchRun.h"

using kytest::entries;
using kytest::Kyfetch;
using kytest::KyfetchProcess;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::readWhole;
using kytest::urlOf;

namespace {

std::string unavailable(const std::string& extraLine = "") {
    return "HTTP/1.1 503 Busy\r\n" + extraLine + "Content-Length: 4\r\n\r\nbusy";
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// kyfetch with standard error (and standard output when both) on a new
// terminal; what the terminal showed comes back in err.
Outcome runOnTerminal(const std::vector<std::string>& args, bool stdoutToo,
                      const std::string& outputFile) {
    Outcome outcome;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return outcome;
    }
    const std::string slaveName = ptsname(master);
    std::vector<std::string> texts = {kytest::kKyfetch};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<std::string> env = kytest::kyfetchEnvironment({});
    std::vector<char*> argv = kytest::pointersTo(texts);
    std::vector<char*> envp = kytest::pointersTo(env);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        const int input = open("/dev/null", O_RDONLY);
        const int output = stdoutToo ? slave : open(outputFile.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(input, 0);
        dup2(output, 1);
        dup2(slave, 2);
        close(master);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            outcome.err.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the child and its terminal are gone
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!stdoutToo) {
        outcome.out = readWhole(outputFile);
    }
    return outcome;
}

} // namespace

TEST_F(Kyfetch, RetryWaitsOneSecondDoublingAndOnlyForTransientFailures) {
    KyScriptedPeer peer({KyPeerScript::answer(unavailable()), KyPeerScript::answer(unavailable()),
                         KyPeerScript::answer(okAnswer("at last"))});
    const Outcome r = run({"--retry", "3", urlOf(peer, "/r")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("at last", r.out) << "the bodies of the failed tries are not written";
    EXPECT_EQ("kyfetch: warning: The requested URL returned error: 503. Will retry in 1 second. "
              "2 retries left.\n"
              "kyfetch: warning: The requested URL returned error: 503. Will retry in 2 seconds. "
              "1 retry left.\n",
              r.err);

    // The last try's answer stands, as without --retry.
    KyScriptedPeer always;
    always.setDefaultScript(KyPeerScript::answer(unavailable()));
    const Outcome spent = run({"-f", "--retry", "1", "--retry-delay", "1", urlOf(always, "/a")});
    EXPECT_EQ(22, spent.exitCode);
    EXPECT_EQ(2u, always.acceptedCount());

    // A 404 is not transient, unless --retry-all-errors.
    struct Case {
        std::vector<std::string> options;
        size_t tries;
    };
    const Case cases[] = {{{"--retry", "2"}, 1}, {{"--retry", "1", "--retry-all-errors"}, 2}};
    for (const Case& c : cases) {
        KyScriptedPeer missing;
        missing.setDefaultScript(
            KyPeerScript::answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f", "-s", "--retry-delay", "1", urlOf(missing, "/m")});
        EXPECT_EQ(22, run(args).exitCode);
        EXPECT_EQ(c.tries, missing.acceptedCount());
    }
    // Without -f a 404 is the answer, no error to try again after.
    KyScriptedPeer answered;
    answered.setDefaultScript(
        KyPeerScript::answer("HTTP/1.1 404 No\r\nContent-Length: 2\r\n\r\nno"));
    const Outcome r404 = run({"--retry", "1", "--retry-all-errors", urlOf(answered, "/n")});
    EXPECT_EQ(0, r404.exitCode);
    EXPECT_EQ("no", r404.out);
    EXPECT_EQ(1u, answered.acceptedCount());
}

TEST_F(Kyfetch, RetryHonoursRetryAfterAndItsTimeLimitAndRetriesAFailedConnect) {
    KyScriptedPeer peer({KyPeerScript::answer(unavailable("Retry-After: 1\r\n")),
                         KyPeerScript::answer(okAnswer("ok"))});
    const Outcome r = run({"-v", "--retry", "1", "--retry-delay", "30", urlOf(peer, "/r")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(holds(r.err, "Will retry in 1 second. 0 retries left.\n")) << r.err;
    EXPECT_EQ(2u, count(r.err, "* result ")) << "-v tells each try";

    // A wait past --retry-max-time is not taken.
    KyScriptedPeer late({KyPeerScript::answer(unavailable("Retry-After: 30\r\n"))});
    const Outcome limited = run({"-f", "--retry", "3", "--retry-max-time", "5", urlOf(late, "/l")});
    EXPECT_EQ(22, limited.exitCode);
    EXPECT_EQ(1u, late.acceptedCount());

    KyScriptedPeer gone;
    const std::string url = urlOf(gone, "/g");
    gone.stop();
    const Outcome refused = run({"--retry", "1", "--retry-delay", "1", url});
    EXPECT_EQ(7, refused.exitCode);
    EXPECT_EQ(1u, count(refused.err, "Will retry in 1 second. 0 retries left.\n")) << refused.err;
}

TEST_F(Kyfetch, ResumeAppendsTheRangeTheServerSends) {
    ASSERT_TRUE(work.writeFile("out/part.bin", "01234"));
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes "
                                              "5-9/10\r\nContent-Length: 5\r\n\r\n56789")});
    const Outcome r = run({"-C", "-", "-o", out("part.bin"), urlOf(peer, "/p")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("0123456789", readWhole(out("part.bin")));
    ASSERT_TRUE(peer.finish());
    EXPECT_TRUE(holds(peer.received(0), "\r\nRange: bytes=5-\r\n")) << peer.received(0);

    // A server that ignores the range, or sends another one, leaves the file as it was.
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"200", okAnswer("0123456789")},
        {"another start", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/10\r\nContent-Length: "
                          "10\r\n\r\n0123456789"},
        {"no Content-Range", "HTTP/1.1 206 Partial\r\nContent-Length: 2\r\n\r\n34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(work.writeFile("out/part.bin", "012"));
        KyScriptedPeer ignoring({KyPeerScript::answer(c.answer)});
        const Outcome refused = run({"-C", "3", "-o", out("part.bin"), urlOf(ignoring, "/p")});
        EXPECT_EQ(33, refused.exitCode);
        EXPECT_EQ("kyfetch: (33) HTTP server doesn't seem to support byte ranges. Cannot resume.\n",
                  refused.err);
        EXPECT_EQ("012", readWhole(out("part.bin")));
    }
}

TEST_F(Kyfetch, RangeAsksForItsBytes) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 206 Partial\r\nContent-Range: bytes "
                                              "2-4/10\r\nContent-Length: 3\r\n\r\n234")});
    const Outcome r = run({"-r", "2-4", urlOf(peer, "/p")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("234", r.out);
    ASSERT_TRUE(peer.finish());
    EXPECT_TRUE(holds(peer.received(0), "\r\nRange: bytes=2-4\r\n")) << peer.received(0);
}

TEST_F(Kyfetch, TheMeterShowsForAnySizeWhenOnlyStandardErrorIsATerminal) {
    struct Case {
        std::vector<std::string> options;
        const char* shown; // "" for nothing at all
    };
    const Case cases[] = {
        {{}, "  % Total    % Received"},
        {{"-#"}, "100.0%"},
        {{"-s"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("small body"))});
        std::vector<std::string> args = c.options;
        args.push_back(urlOf(peer, "/m"));
        const Outcome r = runOnTerminal(args, false, out("m.txt"));
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("small body", r.out);
        if (*c.shown == '\0') {
            EXPECT_EQ("", r.err);
        } else {
            EXPECT_TRUE(holds(r.err, c.shown)) << r.err;
            EXPECT_TRUE(holds(r.err, "100")) << r.err;
        }
    }
    // With the body on the terminal too, the meter stays away.
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("text body"))});
    const Outcome both = runOnTerminal({urlOf(peer, "/t")}, true, "");
    EXPECT_EQ(0, both.exitCode);
    EXPECT_EQ("text body", both.err);
}

TEST_F(Kyfetch, BinaryOutputToATerminalIsRefusedUnlessAskedFor) {
    const std::string binary("\x7f"
                             "ELF\0\0\1",
                             7);
    KyScriptedPeer peer(
        {KyPeerScript::answer(okAnswer(binary)), KyPeerScript::answer(okAnswer(binary))});
    const Outcome refused = runOnTerminal({urlOf(peer, "/b")}, true, "");
    EXPECT_EQ(23, refused.exitCode);
    EXPECT_EQ("kyfetch: (23) Binary output can mess up your terminal. Use \"--output -\" to tell "
              "kyfetch to output it to your terminal anyway, or consider \"--output <FILE>\" to "
              "save to a file.\r\n",
              refused.err);
    const Outcome asked = runOnTerminal({"-o", "-", urlOf(peer, "/b")}, true, "");
    EXPECT_EQ(0, asked.exitCode);
    EXPECT_EQ(binary, asked.err);
}

