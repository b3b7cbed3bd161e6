// What a curl user expects of kyfetch: the error line's number, statuses
// with and without -f, response headers (-i, -D, -I), the User-Agent, and
// curl's options that kyfetch takes or refuses in so many words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::readWhole;
using kytest::urlOf;

namespace {

std::string answerWith(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(Kyfetch, TheErrorLineCarriesTheExitStatusAndVerboseTheResult) {
    const Outcome r = run({"-v", "-w", "%{exitcode}|%{errormsg}", "http://no-such-host.invalid/"});
    EXPECT_EQ(6, r.exitCode);
    EXPECT_TRUE(holds(r.err, "\nkyfetch: (6) Could not resolve host: no-such-host.invalid\n"))
        << r.err;
    EXPECT_TRUE(holds(r.err, "* result 22: socket not opened (")) << r.err;
    EXPECT_EQ("6|Could not resolve host: no-such-host.invalid (result 22)", r.out);
}

// curl without -f writes whatever body came and exits 0; -f fails with 22
// from 400 up and writes nothing; --fail-with-body fails and keeps it.
TEST_F(Kyfetch, StatusesAreTreatedAsCurlTreatsThem) {
    struct Case {
        int status;
        const char* flag; // "" for none
        int exitCode;
        bool bodyWritten;
    };
    const Case cases[] = {
        {201, "", 0, true},
        {203, "-f", 0, true},
        {206, "-f", 0, true},
        {404, "", 0, true},
        {404, "-f", 22, false},
        {500, "--fail", 22, false},
        {404, "--fail-with-body", 22, true},
        {401, "", 0, true},
        {302, "-f", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.flag);
        KyScriptedPeer peer({KyPeerScript::answer(answerWith(c.status, "the body"))});
        std::vector<std::string> args = {"-o", out("f.txt")};
        if (*c.flag != '\0') {
            args.push_back(c.flag);
        }
        args.push_back(urlOf(peer, "/f"));
        const Outcome r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_EQ(c.bodyWritten ? "the body" : "", readWhole(out("f.txt")));
        if (c.exitCode == 22) {
            EXPECT_EQ("kyfetch: (22) The requested URL returned error: " +
                          std::to_string(c.status) + "\n",
                      r.err);
        }
        std::remove(out("f.txt").c_str());
    }
    // A 204 has no body, whatever it declares, and is a success.
    KyScriptedPeer empty({KyPeerScript()
                              .expectHeaderBlock()
                              .send("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n")
                              .silent()});
    const Outcome r = run({"-w", "%{http_code}", "--max-time", "20", urlOf(empty, "/e")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("204", r.out);
}

TEST_F(Kyfetch, ResponseHeadersGoBeforeTheBodyToAFileOrForAHead) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                               "5\r\n\r\nhello";
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                               "5\r\n\r\n";
    KyScriptedPeer peer(
        {KyPeerScript::answer(answer), KyPeerScript::answer(answer), KyPeerScript::answer(answer)});
    const Outcome included = run({"-i", urlOf(peer, "/a")});
    EXPECT_EQ(0, included.exitCode) << included.err;
    EXPECT_EQ(header + "hello", included.out);

    const Outcome dumped = run({"-D", out("h.txt"), urlOf(peer, "/a")});
    EXPECT_EQ(0, dumped.exitCode) << dumped.err;
    EXPECT_EQ("hello", dumped.out);
    EXPECT_EQ(header, readWhole(out("h.txt")));

    const Outcome toStdout = run({"-D", "-", "-o", out("b.txt"), urlOf(peer, "/a")});
    EXPECT_EQ(header, toStdout.out);
    EXPECT_EQ("hello", readWhole(out("b.txt")));

    // HEAD: the answer has no body, whatever Content-Length says, so the
    // connection left open does not hold the fetch.
    KyScriptedPeer head({KyPeerScript()
                             .expectHeaderBlock()
                             .send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n")
                             .silent()});
    const Outcome r = run({"-I", "--max-time", "20", urlOf(head, "/h")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", r.out);
    head.stop();
    EXPECT_EQ(0u, head.received(0).find("HEAD /h HTTP/1.1\r\n")) << head.received(0);
}

TEST_F(Kyfetch, UserAgentIsKyfetchsOwnUnlessGivenOrLeftOut) {
    struct Case {
        std::vector<std::string> options;
        std::string line; // "" for none at all
    };
    const Case cases[] = {
        {{}, "User-Agent: kyfetch/0.1.0\r\n"},
        {{"-A", "probe/2"}, "User-Agent: probe/2\r\n"},
        {{"-A", ""}, ""},
    };
    for (const Case& c : cases) {
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("x"))});
        std::vector<std::string> args = c.options;
        args.push_back(urlOf(peer, "/u"));
        EXPECT_EQ(0, run(args).exitCode);
        ASSERT_TRUE(peer.finish());
        const std::string request = peer.received(0);
        if (c.line.empty()) {
            EXPECT_FALSE(holds(request, "User-Agent")) << request;
        } else {
            EXPECT_TRUE(holds(request, "\r\n" + c.line)) << request;
        }
    }
}

TEST_F(Kyfetch, CurlsHeaderOptionsAddTheirLines) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("x"))});
    const Outcome r = run({"-e", "http://from.example/", "-b", "a=1; b=2", "-4", "-G", "-X", "GET",
                           urlOf(peer, "/c")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    ASSERT_TRUE(peer.finish());
    EXPECT_TRUE(holds(peer.received(0), "\r\nReferer: http://from.example/\r\n"));
    EXPECT_TRUE(holds(peer.received(0), "\r\nCookie: a=1; b=2\r\n"));
}

TEST_F(Kyfetch, OptionsKyfetchDoesNotHaveAreRefusedInSoManyWords) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"-d", "x=1"}, "kyfetch fetches with GET only; -d is not supported"},
        {{"--data-binary", "@f"}, "kyfetch fetches with GET only; --data-binary is not supported"},
        {{"-F", "a=b"}, "kyfetch fetches with GET only; -F is not supported"},
        {{"-T", "file"}, "kyfetch fetches with GET only; -T is not supported"},
        {{"-X", "POST"}, "kyfetch fetches with GET only; -X POST is not supported"},
        {{"--compressed"},
         "--compressed is not supported: kyfetch asks for and takes no compressed body"},
        {{"-b", "cookies.txt"},
         "-b 'cookies.txt': cookie files are not supported; give NAME=VALUE[; NAME=VALUE]"},
        {{"-C", "x"}, "bad -C 'x' (OFFSET, or - for the output's size)"},
        {{"-r", "-500"}, "bad -r '-500' (FIRST-LAST or FIRST-)"},
        {{"--limit-rate", "1x"}, "bad --limit-rate '1x' (BYTES a second, k, m or g after it)"},
    };
    KyScriptedPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.options;
        args.push_back(urlOf(peer, "/x"));
        const Outcome r = run(args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("kyfetch: " + c.message + "\nkyfetch: try 'kyfetch --help'\n", r.err);
    }
    EXPECT_EQ(0u, peer.acceptedCount());
}

TEST_F(Kyfetch, MaxFilesizeRefusalNamesTheOptionTyped) {
    for (const char* option : {"--max-filesize", "--max-size"}) {
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer(std::string(100, 'm')))});
        const Outcome r = run({option, "10", urlOf(peer, "/m")});
        EXPECT_EQ(63, r.exitCode);
        EXPECT_EQ(std::string("kyfetch: (63) The body is longer than ") + option + " (10 bytes)\n",
                  r.err);
    }
}

TEST_F(Kyfetch, CreateDirsMakesTheOutputsFolders) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("deep"))});
    const Outcome r = run({"--create-dirs", "-o", out("a/b/c.txt"), urlOf(peer, "/d")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("deep", readWhole(out("a/b/c.txt")));
}

// A lower bound only: a loaded machine makes the fetch slower, never faster.
TEST_F(Kyfetch, LimitRateHoldsTheBodyToTheRate) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(std::string(30000, 'r')))});
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run({"--limit-rate", "20k", "-o", out("r.bin"), urlOf(peer, "/r")});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(30000u, readWhole(out("r.bin")).size());
    EXPECT_GE(took.count(), 1.0); // 30000 bytes at 20480 a second
}

TEST_F(Kyfetch, WriteOutKnowsCurlsOtherVariables) {
    KyScriptedPeer peer({KyPeerScript::answer("HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                              "charset=utf-8\r\nContent-Length: 2\r\n\r\nok")});
    const Outcome r = run({"-o", out("w.txt"), "-w",
                           "%{content_type}|%{remote_ip}|%{remote_port}|%{http_version}|"
                           "%{exitcode}|%{ssl_verify_result}|%{errormsg}",
                           urlOf(peer, "/w")});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("text/html; charset=utf-8|127.0.0.1|" + std::to_string(peer.port()) + "|1.1|0|0|",
              r.out);

    KyScriptedPeer timed({KyPeerScript::answer(okAnswer("ok"))});
    const Outcome times = run({"-o", out("t.txt"), "-w",
                               "%{time_connect} %{time_starttransfer} %{time_total} "
                               "%{speed_download}",
                               urlOf(timed, "/t")});
    double connect = 0, first = 0, total = 0, speed = -1;
    ASSERT_EQ(4,
              std::sscanf(times.out.c_str(), "%lf %lf %lf %lf", &connect, &first, &total, &speed))
        << times.out;
    EXPECT_GT(connect, 0.0);
    EXPECT_LE(connect, first);
    EXPECT_LE(first, total);
    EXPECT_GE(speed, 0.0);

    KyScriptedPeer json({KyPeerScript::answer(answerWith(404, "no"))});
    const Outcome j = run({"-f", "-s", "-w", "%{json}", urlOf(json, "/j")});
    EXPECT_EQ(22, j.exitCode);
    EXPECT_EQ(0u, j.out.find("{\"http_code\":404,\"size_download\":")) << j.out;
    EXPECT_TRUE(holds(j.out, ",\"exitcode\":22,\"errormsg\":\"The requested URL returned error: "
                             "404 (result 404)\",\"ssl_verify_result\":0}"))
        << j.out;
}
