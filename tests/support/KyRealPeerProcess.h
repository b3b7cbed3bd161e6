#ifndef KYHTTP_TESTS_SUPPORT_KYREALPEERPROCESS_H
#define KYHTTP_TESTS_SUPPORT_KYREALPEERPROCESS_H

#include <string>
#include <vector>

namespace kytest {

// The absolute path of an executable found in $PATH or in the usual system
// folders (daemons live in /usr/sbin, which a test's PATH may lack); empty
// when there is none.
std::string findProgram(const std::string& name);

// Runs argv[0] (looked up as by findProgram) with input on its standard
// input and waits for it. Returns true when it ran and exited with 0; *output
// receives its standard output. On failure *error says why.
bool runProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output,
                std::string* error);

// What a command run by the shell wrote to its standard output, and how it
// ended: its exit status, -1 when it did not start or a signal ended it.
struct KyShellRun {
    int exitCode = -1;
    std::string out;
};
// Runs command with /bin/sh -c and waits for it.
KyShellRun runShellCommand(const std::string& command);

// True when pid names a live process (not a zombie).
bool processIsAlive(int pid);
// Process ids of the live (not zombie) processes whose process group is pgid.
std::vector<int> processGroupMembers(int pgid);
// Process ids of the live descendants of pid. Daemons put some helpers in
// sessions of their own (squid's authenticators), so the process group alone
// does not find them.
std::vector<int> processDescendants(int pid);

// One daemon run as a child process in a process group of its own. The
// destructor stops it.
class KyRealPeerProcess {
public:
    KyRealPeerProcess() = default;
    ~KyRealPeerProcess();
    KyRealPeerProcess(const KyRealPeerProcess&) = delete;
    KyRealPeerProcess& operator=(const KyRealPeerProcess&) = delete;

    // Starts argv (argv[0] an absolute path) in workDir with standard input on
    // /dev/null and both output streams appended to outputPath. Should the
    // test process die first (a crash, a time-out kill), a small watchdog
    // kills the daemon's process group and removes each path p of
    // removeOnCrash together with the entries named p-*. Returns false with
    // *error set when the program cannot be started (exec failure included).
    bool spawn(const std::vector<std::string>& argv, const std::string& workDir,
               const std::string& outputPath, const std::vector<std::string>& removeOnCrash,
               std::string* error);
    // Asks the daemon and its whole family to end (SIGTERM), waits up to
    // graceSeconds, then kills what is left and waits until nothing of it
    // runs. Does nothing when not running.
    void stop(int graceSeconds);
    // True while the started process has not ended (reaps it when it has).
    bool isRunning();
    // The process id of the daemon, which is also its process group id; 0
    // when nothing was started.
    int pid() const { return child; }
    // How the daemon ended, e.g. "exit status 1" or "signal 9"; empty while it runs.
    const std::string& endText() const { return ended; }

private:
    void noteEnd(int status);
    void endDaemon(int graceSeconds);
    void startWatchdog(const std::vector<std::string>& removeOnCrash);
    void endWatchdog();

    int child = 0;
    int watchdog = 0;
    int watchdogLine = -1; // its standard input; it acts when this closes unasked
    bool reaped = false;
    bool cleared = false; // stop() has seen the daemon and its family gone
    std::string ended;
};

} // namespace kytest

#endif
