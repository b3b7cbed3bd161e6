// The flags curl users reach for: -h -V -s -S -f -O -w -m, bundles, "--",
// --connect-timeout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyfetchRun.h"

using kytest::entries;
using kytest::Kyfetch;
using kytest::KyPeerScript;
using kytest::KyScriptedPeer;
using kytest::okAnswer;
using kytest::Outcome;
using kytest::readWhole;
using kytest::urlOf;

TEST_F(Kyfetch, ShortHelpShowsTheExitTableAndShortVersionTheVersion) {
    const Outcome help = run({"-h"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("Usage: kyfetch [options] URL"));
    for (const char* line :
         {"   6 host not resolved", "   7 could not connect", "  22 HTTP status from 400 up, with -f",
          "97 SOCKS proxy failure", "--ssl-revoke-best-effort\n", "--ssl-revoke-strict ",
          "--ssl-no-revoke "}) {
        EXPECT_NE(std::string::npos, help.out.find(line)) << line;
    }
    const Outcome version = run({"-V"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(0u, version.out.find("kyfetch 0.1.0 (kyhttp 0.1.0)\n")) << version.out;
}

TEST_F(Kyfetch, SilentKeepsErrorTextBackUnlessShowError) {
    struct Case {
        std::vector<std::string> flags;
        bool errorShown;
    };
    const Case cases[] = {
        {{"-s"}, false}, {{"--silent"}, false}, {{"-s", "-S"}, true},
        {{"-sS"}, true}, {{"-Ss"}, true},       {{"--silent", "--show-error"}, true},
        {{"-S"}, true},
    };
    const std::string line = "kyfetch: (22) The requested URL returned error: 404\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags[0] + (c.flags.size() > 1 ? " " + c.flags[1] : ""));
        KyScriptedPeer peer(
            {KyPeerScript::answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
        std::vector<std::string> args = c.flags;
        args.push_back("-f");
        args.push_back(urlOf(peer, "/gone"));
        const Outcome r = run(args);
        EXPECT_EQ(22, r.exitCode);
        EXPECT_EQ(c.errorShown ? line : "", r.err);
    }
    // A bad URL under -s: the status alone.
    const Outcome bad = run({"-s", "http:///a"});
    EXPECT_EQ(3, bad.exitCode);
    EXPECT_EQ("", bad.err);
}

TEST_F(Kyfetch, FailIsAcceptedAndANon200StatusFailsWithOrWithoutIt) {
    for (const char* flag : {"-f", "--fail"}) {
        SCOPED_TRACE(flag);
        KyScriptedPeer peer(
            {KyPeerScript::answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!")});
        const Outcome r = run({flag, urlOf(peer, "/x")});
        EXPECT_EQ(22, r.exitCode);
        EXPECT_EQ("", r.out);
    }
}

TEST_F(Kyfetch, RemoteNameWritesTheUrlsFileNameInTheCurrentFolder) {
    KyScriptedPeer peer(
        {KyPeerScript::answer(okAnswer("remote body")), KyPeerScript::answer(okAnswer("second"))});
    const Outcome r = run({"-O", urlOf(peer, "/dir/page.txt?x=1#frag")}, {}, work.file("out"));
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::vector<std::string>{"page.txt"}, entries(work.file("out")));
    EXPECT_EQ("remote body", readWhole(out("page.txt")));
    // The later of -O and -o wins.
    const Outcome later =
        run({"-O", "-o", out("named.txt"), urlOf(peer, "/dir/page.txt")}, {}, work.file("out"));
    EXPECT_EQ(0, later.exitCode) << later.err;
    EXPECT_EQ("second", readWhole(out("named.txt")));
    EXPECT_EQ("remote body", readWhole(out("page.txt")));
}

TEST_F(Kyfetch, RemoteNameRefusesAUrlWithoutAUsableName) {
    KyScriptedPeer peer;
    for (const char* path : {"/dir/..", "/.", "/?query-only"}) {
        SCOPED_TRACE(path);
        const Outcome r = run({"--remote-name", urlOf(peer, path)}, {}, work.file("out"));
        EXPECT_EQ(23, r.exitCode);
        EXPECT_EQ(0u, r.err.find("kyfetch: (23) -O: the URL names no file to write")) << r.err;
    }
    EXPECT_EQ(0u, peer.acceptedCount());
    EXPECT_TRUE(entries(work.file("out")).empty());
}

TEST_F(Kyfetch, WriteOutReportsTheFetch) {
    const std::string format =
        "code=%{http_code} size=%{size_download} url=%{url_effective} hops=%{num_redirects} "
        "time=%{time_total} 100%%\\n";
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer("12345")),
                         KyPeerScript::answer("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n")});
    const std::string url = urlOf(peer, "/w.txt?a=1");
    const Outcome ok = run({"-w", format, "-o", out("w.txt"), url + "#frag"});
    EXPECT_EQ(0, ok.exitCode) << ok.err;
    const std::string start = "code=200 size=5 url=" + url + " hops=0 time=";
    EXPECT_EQ(start, ok.out.substr(0, start.size())) << ok.out;
    // time=S.SSSSSS
    const std::string time =
        ok.out.substr(start.size(), ok.out.find(' ', start.size()) - start.size());
    EXPECT_EQ(time.size() - 7, time.find('.')) << time;
    EXPECT_EQ(" 100%\n", ok.out.substr(ok.out.size() - 6));

    const Outcome missing = run({"-f", "--write-out", "%{http_code} %{size_download}", url});
    EXPECT_EQ(22, missing.exitCode);
    EXPECT_EQ("404 0", missing.out);

    KyScriptedPeer gone;
    const std::string goneUrl = urlOf(gone, "/a");
    gone.stop();
    const Outcome refused = run({"-s", "-w", "[%{http_code}]", goneUrl});
    EXPECT_EQ(7, refused.exitCode);
    EXPECT_EQ("[000]", refused.out);
}

// As curl: a warning, the variable shows as nothing, and the fetch goes on.
TEST_F(Kyfetch, WriteOutWithAnUnknownVariableWarnsAndGoesOn) {
    struct Case {
        const char* format;
        const char* shown;
        const char* name;
    };
    const Case cases[] = {{"%{http_code} %{nope}", "200 ", "nope"}, {"[%{}]", "[]", "(empty)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("body"))});
        const Outcome r = run({"-w", c.format, urlOf(peer, "/a")});
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(std::string("body") + c.shown, r.out);
        EXPECT_EQ(std::string("kyfetch: warning: unknown --write-out variable '") + c.name + "'\n",
                  r.err);
    }
}

TEST_F(Kyfetch, BundledShortFlagsAndTheEndOfOptions) {
    struct Case {
        std::vector<std::string> args; // the URL follows
        std::string file;              // in out/, written by the case
    };
    const Case cases[] = {
        {{"-sSfo", "FILE"}, "FILE"},
        {{"-sSfoFILE"}, "FILE"},
        {{"-vsm", "20", "-o", "FILE"}, "FILE"},
        {{"-o", "FILE", "--"}, "FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("bundled"))});
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            const size_t at = arg.find("FILE");
            if (at != std::string::npos) {
                arg.replace(at, 4, out("bundle.txt"));
            }
            args.push_back(arg);
        }
        args.push_back(urlOf(peer, "/b"));
        const Outcome r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("bundled", readWhole(out("bundle.txt")));
        EXPECT_EQ("", r.out);
    }
    // A flag that takes no value cannot swallow one, and a bundle names the unknown letter.
    EXPECT_EQ("kyfetch: unknown option -q\nkyfetch: try 'kyfetch --help'\n",
              run({"-sq", "http://127.0.0.1:9/a"}).err);
    EXPECT_EQ(2, run({"-so"}).exitCode);
}

TEST_F(Kyfetch, TimeOptionsReachTheConfiguration) {
    struct Case {
        std::vector<std::string> args;
        std::string line; // in the configuration dump
    };
    const Case cases[] = {
        {{"--connect-timeout", "4"}, "connect phase milliseconds : 4000\n"},
        {{"--connect-timeout", "2.5"}, "connect phase milliseconds : 2500\n"},
        {{"--connect-timeout", "0.001"}, "connect phase milliseconds : 1\n"},
        {{"--connect-timeout", "0.0001"}, "connect phase milliseconds : 1\n"},
        {{"--connect-timeout", ".5"}, "connect phase milliseconds : 500\n"},
        {{"--connect-timeout", "1.5"}, "connect phase milliseconds : 1500\n"},
        {{"--connect-timeout", "0.99999999999999999999"}, "connect phase milliseconds : 1000\n"},
        {{"-m", "7"}, "fetch deadline milliseconds : 7000\n"},
        {{"--max-time", "1.0"}, "fetch deadline milliseconds : 1000\n"},
        {{"-m", "0.5"}, "fetch deadline milliseconds : 500\n"},
        {{"-m", "2.0005"}, "fetch deadline milliseconds : 2001\n"},
        // Beyond the 24 days that milliseconds hold: whole seconds, rounded up.
        {{"-m", "3000000.5"}, "fetch deadline seconds : 3000001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        KyScriptedPeer peer({KyPeerScript::answer(okAnswer("t"))});
        std::vector<std::string> args = c.args;
        args.push_back("--dump-config");
        args.push_back(urlOf(peer, "/t"));
        const Outcome r = run(args);
        // A bound of a millisecond or so may run out on a loaded machine
        // before the answer is read: what counts here is the dump.
        const bool mayRunOut = c.line.find(" : 1\n") != std::string::npos ||
                               c.line.find(" : 500\n") != std::string::npos;
        if (mayRunOut) {
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 28) << r.exitCode << r.err;
        } else {
            EXPECT_EQ(0, r.exitCode) << r.err;
        }
        EXPECT_NE(std::string::npos, r.err.find(c.line)) << r.err;
    }
    for (const char* bad : {"-1", "soon", "", "1.5s", ".", "1.2.3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(2, run({"--connect-timeout", bad, "http://127.0.0.1:9/a"}).exitCode);
    }
}

TEST_F(Kyfetch, MaxFilesizeIsCurlsNameOfMaxSize) {
    KyScriptedPeer peer({KyPeerScript::answer(okAnswer(std::string(300, 'x')))});
    const Outcome r = run({"--max-filesize", "299", urlOf(peer, "/b")});
    EXPECT_EQ(63, r.exitCode);
    EXPECT_EQ("", r.out);
}
