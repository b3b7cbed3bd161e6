#include "KyBenchServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "KyBenchProcess.h"

namespace kybench {

namespace {

constexpr int kStartWaitSteps = 100;
constexpr auto kStartWaitStep = std::chrono::milliseconds(50);

} // namespace

KyBenchServer::~KyBenchServer() {
    if (child > 0) {
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

bool KyBenchServer::start(const std::string& program, const std::string& folder,
                          const std::string& scratch) {
    const std::string portFile = scratch + "/serve.port";
    ::unlink(portFile.c_str());
    child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), folder.c_str(), portFile.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0) {
        return false;
    }
    for (int step = 0; step < kStartWaitSteps; ++step) {
        const std::string text = readText(portFile);
        if (!text.empty()) {
            listening = std::atoi(text.c_str());
            return listening > 0;
        }
        std::this_thread::sleep_for(kStartWaitStep);
    }
    return false;
}

} // namespace kybench
