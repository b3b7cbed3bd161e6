#include "KyWineKyfetch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace kytest {

namespace {

// Wine starts in about a second; a fetch that takes this long has hung.
constexpr int kRunSeconds = 90;

void readInto(int fd, std::string* text, bool* open) {
    char block[65536];
    ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
        text->append(block, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        *open = false;
    }
}

} // namespace

// Output is collected until the program ends; Wine's server may keep the
// pipes open a while longer, so their end is not waited for.
KyRunResult runUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    KyRunResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = "no pipe";
        return result;
    }
    std::vector<std::string> argv = {kWineLoader, program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::setenv("WINEPREFIX", kWinePrefix, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // kyfetch reads the proxy variables as curl does; the routes are the test's own.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        for (const std::string& entry : environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> raw;
        for (std::string& arg : argv) {
            raw.push_back(&arg[0]);
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    bool ended = false;
    while (child > 0 && !ended) {
        // A closed pipe is left out (fd -1): poll would report its end again and again.
        pollfd entries[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                             {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (::poll(entries, 2, 50) > 0) {
            if (entries[0].revents != 0)
                readInto(outPipe[0], &result.out, &outOpen);
            if (entries[1].revents != 0)
                readInto(errPipe[0], &result.err, &errOpen);
            continue; // drain the pipes before looking at the child
        }
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.err += "\n(killed after " + std::to_string(kRunSeconds) + " s)";
            break;
        }
    }
    if (ended && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
}

KyRunResult runKyfetch(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    return runUnderWine(kKyfetchExe, args, environment);
}

std::vector<std::string> ntlmPasswordEnvironment() {
    return {"KYFETCH_PROXY_PASSWORD=" + kNtlmUser.password};
}

std::string windowsPath(const std::string& linuxPath) {
    return "Z:" + linuxPath;
}

std::string backslashPath(const std::string& linuxPath) {
    std::string path = windowsPath(linuxPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string describe(const KyRunResult& run) {
    return "exit " + std::to_string(run.exitStatus) + ", stderr: " + run.err;
}

} // namespace kytest
