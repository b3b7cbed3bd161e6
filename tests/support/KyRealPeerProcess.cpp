#include "KyRealPeerProcess.h"

#ifndef _WIN32

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kytest {

namespace {

using Clock = std::chrono::steady_clock;

// Folders searched after $PATH: daemons sit in sbin, which a test's PATH may lack.
constexpr const char* kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                          "/usr/bin",        "/sbin",          "/bin"};
// How often stop and the waits look at the processes again.
constexpr std::chrono::milliseconds kPollStep{20};
// Helpers that outlive their daemon read end-of-file and leave within this time.
constexpr std::chrono::milliseconds kOrphanGrace{1000};
// After SIGKILL the kernel needs a moment; past this the stop gives up.
constexpr std::chrono::milliseconds kKillWait{5000};
// A helper program (openssl, curl) that runs longer than this is killed.
constexpr std::chrono::seconds kRunProgramLimit{30};
// Waits for end-of-file on its standard input (the test process died: the
// write end closed with it), then kills the daemon's process group ($1) and
// removes each following argument p and the entries p-*. Paths come as
// arguments, never as text of the script. Daemons that drop root lose their
// parent-death signal, and nginx's worker outlives its master, so that
// signal alone is not enough.
constexpr const char* kWatchdogScript =
    "while read -r _; do :; done; kill -s KILL -- \"-$1\" 2>/dev/null; shift; "
    "sleep 1; for p; do rm -rf -- \"$p\" \"$p\"-*; done";
// Descriptors closed one by one when close_range is not there.
constexpr long kMaxDescriptorSweep = 65536;

// What a child reports through its close-on-exec pipe when it cannot exec.
struct ChildFailure {
    int stage;
    int error;
};
enum ChildStage { kStageChdir = 1, kStageExec = 2 };

struct ProcessEntry {
    int pid;
    int ppid;
    int pgid;
    char state;
    unsigned long long startTime;
};

bool readProcessEntry(int pid, ProcessEntry* entry) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The command name in parentheses may itself hold spaces and ')'.
    char* rest = std::strrchr(text, ')');
    if (!rest || rest[1] != ' ')
        return false;
    rest += 2;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice threads
    // itrealvalue starttime
    constexpr int kStartTimeField = 19;
    entry->pid = pid;
    entry->state = rest[0];
    char* cursor = rest + 1;
    unsigned long long fields[kStartTimeField + 1] = {};
    for (int i = 1; i <= kStartTimeField; ++i) {
        char* end = nullptr;
        fields[i] = std::strtoull(cursor, &end, 10);
        if (end == cursor)
            return false;
        cursor = end;
    }
    entry->ppid = static_cast<int>(fields[1]);
    entry->pgid = static_cast<int>(fields[2]);
    entry->startTime = fields[kStartTimeField];
    return true;
}

std::vector<ProcessEntry> liveProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return entries;
    while (dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        ProcessEntry entry;
        if (pid > 0 && *end == '\0' && readProcessEntry(static_cast<int>(pid), &entry) &&
            entry.state != 'Z' && entry.state != 'X')
            entries.push_back(entry);
    }
    ::closedir(proc);
    return entries;
}

std::vector<ProcessEntry> descendantEntries(int pid) {
    std::vector<ProcessEntry> all = liveProcesses();
    std::vector<ProcessEntry> found;
    std::vector<int> parents{pid};
    while (!parents.empty()) {
        int parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& entry : all) {
            if (entry.ppid == parent) {
                found.push_back(entry);
                parents.push_back(entry.pid);
            }
        }
    }
    return found;
}

// True while the process that was recorded still runs (same pid, same start).
bool stillRuns(const ProcessEntry& recorded) {
    ProcessEntry now;
    return readProcessEntry(recorded.pid, &now) && now.startTime == recorded.startTime &&
           now.state != 'Z' && now.state != 'X';
}

bool isExecutable(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> argumentPointers(std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Closes every descriptor from 3 up except keep (the failure pipe, which
// closes itself on exec).
void closeInheritedDescriptors(int keep) {
#ifdef SYS_close_range
    if (keep > 3)
        ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U);
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0)
        return;
#endif
    struct rlimit limit;
    long top = kMaxDescriptorSweep;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(top))
        top = static_cast<long>(limit.rlim_cur);
    for (long fd = 3; fd < top; ++fd)
        if (fd != keep)
            ::close(static_cast<int>(fd));
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void becomeProgram(char* const* argv, const char* workDir, int in, int out, int err,
                                int failurePipe, pid_t parent, bool dieWithTest = true) {
    ::setpgid(0, 0);
    if (dieWithTest) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the test died before prctl took effect
            ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL); // an ignored SIGPIPE of the test must not reach the daemon
    ChildFailure failure{kStageChdir, 0};
    if (workDir && ::chdir(workDir) != 0) {
        failure.error = errno;
    } else {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        closeInheritedDescriptors(failurePipe);
        ::execv(argv[0], argv);
        failure = ChildFailure{kStageExec, errno};
    }
    ssize_t ignored = ::write(failurePipe, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Reads the child's report; true when it reached exec.
bool childExecuted(int readEnd, const std::string& program, std::string* error) {
    ChildFailure failure{0, 0};
    ssize_t got;
    do {
        got = ::read(readEnd, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof failure))
        return true;
    *error = (failure.stage == kStageChdir ? "cannot enter the work folder for " : "cannot run ") +
             program + ": " + std::strerror(failure.error);
    return false;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void waitBlocking(int pid, int* status) {
    int ignored = 0;
    while (::waitpid(pid, status ? status : &ignored, 0) < 0 && errno == EINTR) {
    }
}

bool makePipe(int ends[2]) {
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

// The child's standard input is a socket so that writing to a child that
// stopped reading fails with EPIPE instead of raising SIGPIPE in the test.
bool makeInputChannel(int ends[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

// Feeds input to the child and collects both outputs until they close or the
// limit passes. Returns false on time-out.
bool exchange(int inFd, int outFd, int errFd, const std::string& input, std::string* out,
              std::string* err) {
    std::size_t sent = 0;
    Clock::time_point deadline = Clock::now() + kRunProgramLimit;
    pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (input.empty()) {
        ::close(inFd);
        fds[0].fd = -1;
    }
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        if (fds[0].fd >= 0 && fds[0].revents) {
            ssize_t wrote = ::send(inFd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0)
                sent += static_cast<std::size_t>(wrote);
            if (wrote < 0 || sent == input.size()) {
                ::close(inFd);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char chunk[4096];
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 1 ? out : err)->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    if (fds[0].fd >= 0)
        ::close(inFd);
    return true;
}

} // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return isExecutable(name) ? name : std::string();
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    std::string::size_type start = 0;
    while (start <= list.size()) {
        std::string::size_type colon = list.find(':', start);
        if (colon == std::string::npos)
            colon = list.size();
        if (colon > start)
            folders.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    for (const char* folder : kSystemFolders)
        folders.push_back(folder);
    for (const std::string& folder : folders)
        if (isExecutable(folder + "/" + name))
            return folder + "/" + name;
    return std::string();
}

bool runProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output,
                std::string* error) {
    std::vector<std::string> args = argv;
    args[0] = findProgram(argv[0]);
    if (args[0].empty()) {
        *error = argv[0] + " is not installed (not found in PATH nor in /usr/sbin, /usr/bin)";
        return false;
    }
    std::vector<char*> pointers = argumentPointers(args);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    if (!makeInputChannel(in) || !makePipe(out) || !makePipe(err) || !makePipe(report)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        closeAll({in[0], in[1], out[0], out[1], err[0], err[1], report[0], report[1]});
        return false;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        becomeProgram(pointers.data(), nullptr, in[0], out[1], err[1], report[1], parent);
    closeAll({in[0], out[1], err[1], report[1]});
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        closeAll({in[1], out[0], err[0], report[0]});
        return false;
    }
    bool executed = childExecuted(report[0], argv[0], error);
    ::close(report[0]);
    std::string captured, complaints;
    bool finished = executed && exchange(in[1], out[0], err[0], input, &captured, &complaints);
    if (!executed)
        closeAll({in[1], out[0], err[0]});
    if (executed && !finished) {
        ::kill(pid, SIGKILL);
        *error = argv[0] + " ran longer than " + std::to_string(kRunProgramLimit.count()) + " s";
    }
    int status = 0;
    waitBlocking(pid, &status);
    if (output)
        *output = captured;
    if (!executed || !finished)
        return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = argv[0] + " ended with " + describeStatus(status) + ": " + complaints;
        return false;
    }
    return true;
}

KyShellRun runShellCommand(const std::string& command) {
    KyShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool processIsAlive(int pid) {
    ProcessEntry entry;
    return readProcessEntry(pid, &entry) && entry.state != 'Z' && entry.state != 'X';
}

std::vector<int> processGroupMembers(int pgid) {
    std::vector<int> members;
    for (const ProcessEntry& entry : liveProcesses())
        if (entry.pgid == pgid)
            members.push_back(entry.pid);
    return members;
}

namespace {

// Waits until no process of group pgid (whose leader is gone) nor of family
// runs. What is left of the group goes at once; helpers in sessions of their
// own get the orphan grace to notice the end of their daemon.
void awaitFamily(int pgid, const std::vector<ProcessEntry>& family) {
    Clock::time_point orphanDeadline = Clock::now() + kOrphanGrace;
    Clock::time_point giveUp = orphanDeadline + kKillWait;
    for (;;) {
        std::vector<int> left = processGroupMembers(pgid);
        if (!left.empty())
            ::kill(-pgid, SIGKILL);
        for (const ProcessEntry& entry : family)
            if (stillRuns(entry))
                left.push_back(entry.pid);
        if (left.empty() || Clock::now() > giveUp)
            return;
        if (Clock::now() > orphanDeadline)
            for (int pid : left)
                ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(kPollStep);
    }
}

} // namespace

std::vector<int> processDescendants(int pid) {
    std::vector<int> pids;
    for (const ProcessEntry& entry : descendantEntries(pid))
        pids.push_back(entry.pid);
    return pids;
}

KyRealPeerProcess::~KyRealPeerProcess() {
    stop(0);
}

bool KyRealPeerProcess::spawn(const std::vector<std::string>& argv, const std::string& workDir,
                              const std::string& outputPath,
                              const std::vector<std::string>& removeOnCrash, std::string* error) {
    if (child && !reaped) {
        *error = "a daemon is already running";
        return false;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = argumentPointers(args);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int report[2] = {-1, -1};
    if (devNull < 0 || output < 0 || !makePipe(report)) {
        *error = "cannot prepare the output of " + argv[0] + ": " + std::strerror(errno);
        closeAll({devNull, output, report[0], report[1]});
        return false;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        becomeProgram(pointers.data(), workDir.c_str(), devNull, output, output, report[1], parent);
    closeAll({devNull, output, report[1]});
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        return false;
    }
    ::setpgid(pid, pid); // also here, so that a stop right away reaches the group
    child = pid;
    reaped = false;
    cleared = false;
    ended.clear();
    bool executed = childExecuted(report[0], argv[0], error);
    ::close(report[0]);
    if (!executed) {
        int status = 0;
        waitBlocking(pid, &status);
        noteEnd(status);
        return false;
    }
    startWatchdog(removeOnCrash);
    return true;
}

void KyRealPeerProcess::startWatchdog(const std::vector<std::string>& removeOnCrash) {
    endWatchdog();
    std::string shell = findProgram("sh");
    int line[2] = {-1, -1};
    if (shell.empty() || !makePipe(line))
        return; // the daemon still dies with the test when it keeps its user
    std::vector<std::string> args = {shell, "-c", kWatchdogScript, "kywatchdog",
                                     std::to_string(child)};
    args.insert(args.end(), removeOnCrash.begin(), removeOnCrash.end());
    std::vector<char*> pointers = argumentPointers(args);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (devNull < 0 || !makePipe(report)) {
        closeAll({line[0], line[1], devNull});
        return;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        becomeProgram(pointers.data(), "/", line[0], devNull, devNull, report[1], parent, false);
    closeAll({line[0], devNull, report[1]});
    std::string ignored;
    if (pid > 0 && childExecuted(report[0], "sh", &ignored)) {
        watchdog = pid;
        watchdogLine = line[1];
    } else {
        if (pid > 0)
            waitBlocking(pid, nullptr);
        ::close(line[1]);
    }
    ::close(report[0]);
}

void KyRealPeerProcess::endWatchdog() {
    if (watchdog) {
        // Killed before its line closes, so that it never acts on a stop we asked for.
        ::kill(watchdog, SIGKILL);
        waitBlocking(watchdog, nullptr);
    }
    if (watchdogLine >= 0)
        ::close(watchdogLine);
    watchdog = 0;
    watchdogLine = -1;
}

bool KyRealPeerProcess::isRunning() {
    if (!child || reaped)
        return false;
    int status = 0;
    pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child || (got < 0 && errno == ECHILD)) {
        noteEnd(status);
        return false;
    }
    return true;
}

void KyRealPeerProcess::stop(int graceSeconds) {
    if (child && !cleared) {
        // Taken first: once the daemon is gone its helpers belong to init.
        std::vector<ProcessEntry> family = descendantEntries(child);
        if (isRunning())
            endDaemon(graceSeconds);
        // Also after a daemon that ended by itself: nginx's worker outlives its master.
        awaitFamily(child, family);
        cleared = true;
    }
    endWatchdog();
}

void KyRealPeerProcess::endDaemon(int graceSeconds) {
    ::kill(-child, SIGTERM);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(graceSeconds);
    while (isRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
    if (isRunning()) {
        ::kill(-child, SIGKILL);
        int status = 0;
        waitBlocking(child, &status);
        noteEnd(status);
    }
}

void KyRealPeerProcess::noteEnd(int status) {
    reaped = true;
    ended = describeStatus(status);
}

} // namespace kytest

#endif
