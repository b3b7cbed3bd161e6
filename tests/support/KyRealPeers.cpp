#include "KyRealPeers.h"

#ifndef _WIN32

#include "KyRealPeerNet.h"

#include <chrono>
#include <thread>

namespace kytest {

namespace {

using Clock = std::chrono::steady_clock;

// squid and nginx listen within a second here; the margin is for loaded CI machines.
constexpr std::chrono::seconds kListenDeadline{20};
// How often the start looks for the listener.
constexpr std::chrono::milliseconds kListenPoll{20};
// Ports tried when other processes keep taking the chosen one first.
constexpr int kStartAttempts = 5;
// How much of each log logs() shows: the end, where the reason for a failure is.
constexpr std::size_t kLogTail = 4000;
// What strerror(EADDRINUSE) says; every daemon here shows it when its bind fails.
constexpr const char* kPortInUse = "Address already in use";
// The daemon's standard output and error, in its folder.
constexpr const char* kOutputFile = "output.log";

std::string tailOf(const std::string& text) {
    return text.size() <= kLogTail ? text : "..." + text.substr(text.size() - kLogTail);
}

} // namespace

KyRealPeer::KyRealPeer(const char* program, int stopGraceSeconds)
    : programName(program), graceSeconds(stopGraceSeconds), dir(program) {}

KyRealPeer::~KyRealPeer() {
    stop();
}

testing::AssertionResult KyRealPeer::start() {
    if (isRunning())
        return testing::AssertionFailure() << programName << " is already running";
    if (!dir.ok())
        return testing::AssertionFailure()
               << "cannot create a temporary folder for " << programName;
    std::string executable = findProgram(programName);
    if (executable.empty())
        return testing::AssertionFailure()
               << programName << " is not installed (not in PATH nor in /usr/sbin, /usr/bin);"
               << " scripts/install-deps.sh installs the real peers";
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        int port = pickFreeLoopbackPort();
        if (port == 0)
            return testing::AssertionFailure() << "no free loopback port for " << programName;
        std::string error;
        if (!configure(port, &error))
            return testing::AssertionFailure() << programName << ": " << error;
        if (!process.spawn(commandLine(executable, port), dir.path(), dir.file(kOutputFile),
                           crashLeftovers(), &error))
            return testing::AssertionFailure() << error;
        switch (waitUntilListening(port)) {
        case Wait::Listening:
            listenPort = port;
            return testing::AssertionSuccess();
        case Wait::Taken:
            process.stop(0);
            continue;
        case Wait::Ended:
            // A client's connection may hold the port as its local end, which
            // stops a daemon that binds without SO_REUSEADDR.
            if (logs().find(kPortInUse) != std::string::npos)
                continue;
            return testing::AssertionFailure()
                   << programName << " ended (" << process.endText()
                   << ") before it listened on 127.0.0.1:" << port << "\n"
                   << logs();
        case Wait::TimedOut:
            process.stop(0);
            return testing::AssertionFailure()
                   << programName << " did not listen on 127.0.0.1:" << port << " within "
                   << kListenDeadline.count() << " s\n"
                   << logs();
        }
    }
    return testing::AssertionFailure()
           << "other processes took every port chosen for " << programName << "\n"
           << logs();
}

KyRealPeer::Wait KyRealPeer::waitUntilListening(int port) {
    Clock::time_point deadline = Clock::now() + kListenDeadline;
    while (Clock::now() < deadline) {
        bool running = process.isRunning();
        std::vector<int> family = processDescendants(process.pid());
        family.push_back(process.pid());
        KyListener listener = loopbackListener(port, running ? family : std::vector<int>());
        if (!running)
            return listener == KyListener::Foreign ? Wait::Taken : Wait::Ended;
        if (listener == KyListener::Foreign)
            return Wait::Taken;
        if ((listener == KyListener::Ours || listener == KyListener::Unknown) &&
            loopbackAccepts(port))
            return Wait::Listening;
        std::this_thread::sleep_for(kListenPoll);
    }
    return Wait::TimedOut;
}

void KyRealPeer::stop() {
    process.stop(graceSeconds);
    afterStop(); // also after a daemon that ended by itself
}

bool KyRealPeer::isRunning() {
    return process.isRunning();
}

std::string KyRealPeer::logs() const {
    std::vector<std::string> files = logFiles();
    files.insert(files.begin(), kOutputFile);
    std::string text;
    for (const std::string& file : files) {
        bool found = false;
        std::string content = dir.readFile(file, &found);
        if (found)
            text += "--- " + file + "\n" + tailOf(content) + "\n";
    }
    return text;
}

bool KyRealPeer::makeLogFolder(const char* user, std::string* error) {
    return makeFolderFor(dir, "logs", user, error);
}

bool KyHttpServerPeer::serve(const std::string& name, const std::string& content) const {
    return folder().writeFile("www/" + name, content);
}

bool KyHttpServerPeer::serveSized(const std::string& name, std::size_t size) const {
    return folder().writeSizedFile("www/" + name, size);
}

std::string KyHttpServerPeer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

} // namespace kytest

#endif
