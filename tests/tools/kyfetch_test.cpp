// kyfetch, run as a program: exit codes, output files, passwords.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KyfetchRun.h"

using kytest::entries;
using kytest::kBasicChallenge;
using kytest::Kyfetch;
using kytest::KyfetchProcess;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::peerBytes;
using kytest::readWhole;
using kytest::urlOf;

TEST_F(Kyfetch, HelpAndVersionExitWith0) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("Usage: kyfetch [options] URL"));
    const Outcome version = run({"--version"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(0u, version.out.find("kyfetch "));
}

TEST_F(Kyfetch, BadUsageExitsWith2) {
    const std::string url = "http://127.0.0.1:9/a";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", url},
        {"-q", url},
        {"-o"},
        {"--timeout", "soon", url},
        {"--timeout", "-1", url},
        {"--max-size", "1k", url},
        {"-x", "ftp://127.0.0.1:1", url},
        {"-x", "127.0.0.1:0", url},
        {"-x", "127.0.0.1:65536", url},
        {"--verbose=yes", url},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        const Outcome r = run(args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(0u, r.err.find("kyfetch: ")) << r.err;
    }
}

TEST_F(Kyfetch, WritesTheBodyToStandardOutputByteForByte) {
    std::string body;
    for (int i = 0; i < 70000; ++i) {
        body.push_back(static_cast<char>(i * 13));
    }
    body += std::string("\0\r\n\xFF", 4);
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(body))});
    const Outcome r = run({urlOf(peer, "/bin")});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(r.out == body) << r.out.size() << " bytes";
    EXPECT_EQ("", r.err);
}

TEST_F(Kyfetch, OutputFileAppearsOnlyOnSuccessAndNoTemporaryRemains) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("fresh body"))});
    const Outcome r = run({"-o", out("new.txt"), urlOf(peer, "/f")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("fresh body", readWhole(out("new.txt")));
    EXPECT_EQ(std::vector<std::string>{"new.txt"}, entries(work.file("out")));
}

TEST_F(Kyfetch, FailedFetchLeavesAnExistingFileAsItWas) {
    struct Case {
        const char* name;
        KyPeerScript script;
        int exitCode;
        std::string errorLine;
    };
    const Case cases[] = {
        {"404", KyPeerScript::answer("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"), 22,
         "kyfetch: (22) The requested URL returned error: 404\n"},
        {"body cut short",
         KyPeerScript().expectHeaderBlock().send(
             okAnswer(std::string(50000, 'n')).substr(0, 30000)),
         18, "kyfetch: (18) The body was not read completely\n"},
        {"no header", KyPeerScript().expectHeaderBlock().close(), 52,
         "kyfetch: (52) No response header\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(work.writeFile("out/keep.txt", "old content"));
        KyScriptedPeer peer({c.script});
        const Outcome r = run({"-f", "-o", out("keep.txt"), urlOf(peer, "/f")});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.errorLine, r.err);
        EXPECT_EQ("old content", readWhole(out("keep.txt")));
        EXPECT_EQ(std::vector<std::string>{"keep.txt"}, entries(work.file("out")));
    }
}

TEST_F(Kyfetch, SuccessReplacesAnExistingFileAndKeepsItsMode) {
    ASSERT_TRUE(work.writeFile("out/page.html", "old"));
    ASSERT_EQ(0, chmod(out("page.html").c_str(), 0640));
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("new page"))});
    const Outcome r = run({"-o", out("page.html"), urlOf(peer, "/p")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("new page", readWhole(out("page.html")));
    struct stat info;
    ASSERT_EQ(0, stat(out("page.html").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
}

TEST_F(Kyfetch, WritesNonRegularFilesDirectlyAndNeverReplacesThem) {
    KyScriptedPeer devNullPeer({KyPeerScript::answer(okAnswer(std::string(100000, 'z')))});
    Outcome r = run({"-o", "/dev/null", urlOf(devNullPeer, "/n")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    struct stat info;
    ASSERT_EQ(0, stat("/dev/null", &info));
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    const std::string fifo = out("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string body(200000, 'p');
    KyScriptedPeer pipePeer({KyPeerScript::answer(okAnswer(body))});
    std::string piped;
    std::thread reader([&]() { piped = readWhole(fifo); });
    r = run({"-o", fifo, urlOf(pipePeer, "/p")});
    reader.join();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(piped == body) << piped.size();
    ASSERT_EQ(0, lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(std::vector<std::string>{"pipe"}, entries(work.file("out")));
}

TEST_F(Kyfetch, UnreachableServerGivesOneLineWithItsMeaning) {
    KyScriptedPeer gone;
    const std::string url = urlOf(gone, "/a");
    gone.stop();
    const Outcome r = run({url});
    EXPECT_EQ(7, r.exitCode);
    EXPECT_EQ("kyfetch: (7) Could not connect to 127.0.0.1:" + std::to_string(gone.port()) + "\n",
              r.err);
}

TEST_F(Kyfetch, MaxSizeRefusesALongerBody) {
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"declared length", okAnswer(std::string(5000, 'x'))},
        {"by close", "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(c.answer)});
        const Outcome r = run({"--max-size", "4999", "-o", out("big.bin"), urlOf(peer, "/b")});
        EXPECT_EQ(63, r.exitCode);
        EXPECT_EQ("kyfetch: (63) The body is longer than --max-size (4999 bytes)\n", r.err);
        EXPECT_TRUE(entries(work.file("out")).empty());
    }
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(std::string(5000, 'x')))});
    const Outcome r = run({"--max-size", "5000", urlOf(peer, "/b")});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(5000u, r.out.size());
}

TEST_F(Kyfetch, OptionsReachTheRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string path;
        std::string requestStart;
        std::string contains;
    };
    const Case cases[] = {
        {"user agent",
         {"-A", "kytest-agent/2"},
         "/a",
         "GET /a HTTP/1.1\r\n",
         "\r\nUser-Agent: kytest-agent/2\r\n"},
        {"escaped by the library with --escape",
         {"--escape"},
         "/a.cgi?x=1",
         "GET /a.cgi%3Fx%3D1 HTTP/1.1\r\n",
         ""},
        {"--no-escape", {"--no-escape"}, "/a.cgi?x=1", "GET /a.cgi?x=1 HTTP/1.1\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("ok"))});
        std::vector<std::string> args = c.options;
        args.push_back(urlOf(peer, c.path));
        const Outcome r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        ASSERT_TRUE(peer.finish());
        const std::string request = peer.received(0);
        EXPECT_EQ(0u, request.find(c.requestStart)) << request;
        EXPECT_NE(std::string::npos, request.find(c.contains)) << request;
    }
}

TEST_F(Kyfetch, HttpProxyGetsTheAbsoluteTarget) {
    for (const char* prefix : {"", "http://", "HTTP://"}) {
        SCOPED_TRACE(prefix);
        KyScriptedPeer proxy({KyPeerScript::answer(okAnswer("via proxy"))});
        const Outcome r =
            run({"-x", prefix + std::string("127.0.0.1:") + std::to_string(proxy.port()),
                 "http://origin.invalid:8080/x.txt"});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("via proxy", r.out);
        ASSERT_TRUE(proxy.finish());
        EXPECT_EQ(0u, proxy.received(0).find("GET http://origin.invalid:8080/x.txt HTTP/1.1\r\n"
                                             "Host: origin.invalid:8080\r\n"));
    }
}

// SOCKS 4 refused, then SOCKS 5 with the user name method: the password
// comes from the environment, not from the command line.
TEST_F(Kyfetch, ProxyPasswordFromTheEnvironmentReachesTheSocksProxy) {
    const std::string login = peerBytes({1, 5}) + "puser" + peerBytes({11}) + "proxysecret";
    KyScriptedPeer proxy({KyPeerScript().expect(9).send(peerBytes({0, 0x5B, 0, 0, 0, 0, 0, 0})),
                          KyPeerScript()
                              .expect(3)
                              .send(peerBytes({5, 2}))
                              .expect(login.size())
                              .send(peerBytes({1, 0}))
                              .expect(10)
                              .send(peerBytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}))
                              .expectHeaderBlock()
                              .send(okAnswer("tunnelled"))
                              .close()});
    const Outcome r = run({"-x", "socks://127.0.0.1:" + std::to_string(proxy.port()), "-U", "puser",
                           "http://127.0.0.1:4567/t.txt"},
                          {"KYFETCH_PROXY_PASSWORD=proxysecret"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("tunnelled", r.out);
    ASSERT_TRUE(proxy.finish());
    EXPECT_EQ(peerBytes({5, 1, 2}) + login, proxy.received(1).substr(0, 3 + login.size()));
}

TEST_F(Kyfetch, PasswordOnTheCommandLineLeavesTheProcessList) {
    KyScriptedPeer peer({KyPeerScript().expectHeaderBlock().silent()});
    KyfetchProcess process({"--timeout", "3", "-u", "bob:cmdlinesecret", urlOf(peer, "/w")}, {},
                           work.path());
    ASSERT_GT(process.id(), 0);
    ASSERT_TRUE(peer.waitForAccepted(1));
    // The request is out, so the options were read long ago.
    const std::string cmdline = readWhole("/proc/" + std::to_string(process.id()) + "/cmdline");
    EXPECT_EQ(std::string::npos, cmdline.find("cmdlinesecret"));
    EXPECT_NE(std::string::npos, cmdline.find("bob:"));
    const Outcome r = process.wait();
    EXPECT_EQ(28, r.exitCode);
    EXPECT_EQ(0u, r.err.find("kyfetch: (28) Time-out")) << r.err;
}

TEST_F(Kyfetch, NoPasswordInAnyOutput) {
    const char* answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        kBasicChallenge,
    };
    for (const char* answer : answers) {
        KyScriptedPeer peer;
        peer.setDefaultScript(KyPeerScript::answer(answer));
        const Outcome r =
            run({"-v", "--dump-config", "-u", "bob:wwwsecret", "-U", "pat", urlOf(peer, "/a")},
                {"KYFETCH_PROXY_PASSWORD=proxysecret"});
        EXPECT_NE(-1, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find("www username : bob"));
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("secret")) << r.err;
    }
}

TEST_F(Kyfetch, VerboseReportsResultSizeAndTime) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("12345"))});
    const Outcome r = run({"-v", "-o", out("v.txt"), urlOf(peer, "/v")});
    EXPECT_EQ(0, r.exitCode);
    // After the trace of the exchange.
    EXPECT_EQ(0u, r.err.find("> GET /v HTTP/1.1\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\n< \n* result 0: success\n* 5 body bytes in "))
        << r.err;
}

TEST_F(Kyfetch, InterruptOrHangUpRemovesTheTemporaryFile) {
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGHUP");
        ASSERT_TRUE(work.writeFile("out/keep.bin", "previous"));
        KyScriptedPeer peer(
            {KyPeerScript()
                 .expectHeaderBlock()
                 .send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                       std::string(50000, 'i'))
                 .silent()});
        KyfetchProcess process({"--timeout", "60", "-o", out("keep.bin"), urlOf(peer, "/i")}, {},
                               work.path());
        ASSERT_GT(process.id(), 0);
        ASSERT_TRUE(peer.waitForAccepted(1));
        // Wait (up to 20 s, for a loaded machine) until part of the body sits
        // in the temporary file.
        for (int i = 0; i < 400 && entries(work.file("out")).size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(2u, entries(work.file("out")).size());
        kill(process.id(), signal);
        process.wait();
        EXPECT_EQ(std::vector<std::string>{"keep.bin"}, entries(work.file("out")));
        EXPECT_EQ("previous", readWhole(out("keep.bin")));
    }
}

// The server password left out of -u comes from KYFETCH_PASSWORD and goes
// out in the Basic answer to the challenge.
TEST_F(Kyfetch, ServerPasswordFromTheEnvironmentAnswersTheChallenge) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(kBasicChallenge), KyPeerScript::answer(okAnswer("welcome"))});
    const Outcome r =
        run({"-u", "bob", urlOf(peer, "/private.txt")}, {"KYFETCH_PASSWORD=envsecret"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("welcome", r.out);
    ASSERT_TRUE(peer.finish());
    // base64 of bob:envsecret
    EXPECT_NE(std::string::npos,
              peer.received(1).find("\r\nAuthorization: Basic Ym9iOmVudnNlY3JldA==\r\n"))
        << peer.received(1);
}
