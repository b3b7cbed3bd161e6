/*
 * Starts the kyfetch binary as a child process, collects its exit status and output, and offers
 * small helpers for the servers and folders of the tests. Arguments and a filtered environment are
 * turned into pointer arrays for posix_spawn, and the child writes its output to two files. wait()
 * reads those files once the child has ended, so no pipe can fill up and block it. Runs in one
 * folder share the file names, so a run has to be waited for before the next one starts there.
 */
#include "KyfetchRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kytest {

// The build defines the folder as a string literal, which the compiler joins with the rest of the
// path.
const char* const kKyfetch = KYHTTP_BINARY_DIR "/tools/kyfetch/kyfetch";

const char* const kBasicChallenge = "HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                    "Content-Length: 0\r\n\r\n";

namespace {

// http_proxy, NO_PROXY, ALL_PROXY...: whatever the caller's shell sets
// would otherwise choose kyfetch's route.
bool isProxyVariable(const char* entry) {
    // For "HTTPS_PROXY=x" the name is 11 characters long, and its last 6, from index 5, match
    // "_proxy" whatever their case. Without '=' the length is 0 and the entry is no match; the
    // check for 6 keeps the pointer from going before the entry.
    const char* equals = std::strchr(entry, '=');
    const size_t length = equals != nullptr ? static_cast<size_t>(equals - entry) : 0;
    const char* const suffix = "_proxy";
    return length >= 6 && strncasecmp(entry + length - 6, suffix, 6) == 0;
}

} // namespace

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        // Points into the string's own buffer, so adding to texts or changing a string afterwards
        // can leave the pointer dangling.
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A file that cannot be opened reads as an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> kyfetchEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "KYFETCH_", 8) != 0 && !isProxyVariable(*e)) {
            env.push_back(*e);
        }
    }
    // Added after the filter, so a test can set the very variables that were taken from the
    // caller.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

KyfetchProcess::KyfetchProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& folder,
                               const std::string& workingFolder)
    : outPath(folder + "/stdout.txt"), errPath(folder + "/stderr.txt") {
    std::vector<std::string> argvText{kKyfetch};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv = pointersTo(argvText);
    std::vector<std::string> envText = kyfetchEnvironment(env);
    std::vector<char*> envp = pointersTo(envText);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. The output files are
    // therefore opened before the change of folder, and a relative path still counts from the
    // caller's folder.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // pid is reset because its value is unspecified after a failed spawn; -1 is what wait() and
    // the destructor test for.
    if (posix_spawn(&pid, kKyfetch, &actions, &attributes, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

KyfetchProcess::~KyfetchProcess() {
    if (pid > 0 && !waited) {
        // The wait after the kill reaps the child, which would otherwise stay as a zombie.
        kill(pid, SIGKILL);
        wait();
    }
}

Outcome KyfetchProcess::wait() {
    Outcome run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    // Set whatever waitpid said, so the destructor does not signal a process id that may by now
    // belong to another process.
    waited = true;
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    return run;
}

std::string okAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string addressOf(const KyScriptedPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.port());
}

std::string urlOf(const KyScriptedPeer& peer, const std::string& path) {
    return "http://" + addressOf(peer) + path;
}

std::string withAddress(std::string text, const std::string& mark, const KyScriptedPeer& peer) {
    const std::string address = addressOf(peer);
    // The search resumes at the start of the inserted address, so mark must be neither empty nor
    // part of an address, or the loop would not end.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), address);
    }
    return text;
}

// A folder that cannot be opened gives the same empty list as an empty one. readdir has no fixed
// order, hence the sort.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Kyfetch::SetUp() {
    ASSERT_TRUE(work.ok());
    ASSERT_TRUE(work.makeDir("out"));
}

Outcome Kyfetch::run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& workingFolder) {
    KyfetchProcess process(args, env, work.path(), workingFolder);
    EXPECT_GT(process.id(), 0) << "kyfetch did not start: " << kKyfetch;
    return process.wait();
}

} // namespace kytest
