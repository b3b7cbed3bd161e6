/*
 * Spawns one program at a time, waits for it and gathers its output, and for measured runs the
 * launcher's figures, into a KyRun. Both public ways to run a program end in spawn, where an empty
 * result file path means that the exit status comes from waitpid instead. Runs reuse the same file
 * names in the scratch folder, so two runs sharing a folder must not overlap.
 */
#include "KyBenchProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace kybench {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kMicrosecondsPerSecond = 1e6;

} // namespace

double KyRun::field(const std::string& name) const {
    const std::string key = name + "=";
    std::string::size_type at = 0;
    while ((at = out.find(key, at)) != std::string::npos) {
        // A whole name only: "bytes=" must not match inside "allbytes=".
        if (at == 0 || out[at - 1] == ' ' || out[at - 1] == '\n') {
            // atof stops at the first character that cannot belong to the number: "bytes=512
            // body=900" gives 512 for bytes. A value without digits reads as 0, not as missing.
            return std::atof(out.c_str() + at + key.size());
        }
        at += key.size();
    }
    return -1;
}

std::string readText(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char piece[4096];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) {
        text.append(piece, n);
    }
    std::fclose(file);
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

KyRunner::KyRunner(std::string launcher, std::string scratch)
    : launcher(std::move(launcher)), scratch(std::move(scratch)) {}

KyRun KyRunner::measure(const std::vector<std::string>& argv) const {
    const std::string resultFile = scratch + "/run.result";
    // Without this, figures left by an earlier run would be taken for this one's when the launcher
    // ends before writing its own.
    std::remove(resultFile.c_str());
    std::vector<std::string> wrapped = {launcher, resultFile};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    KyRun result = spawn(wrapped, resultFile);
    return result;
}

KyRun KyRunner::run(const std::vector<std::string>& argv) const {
    return spawn(argv, std::string());
}

KyRun KyRunner::spawn(const std::vector<std::string>& argv, const std::string& resultFile) const {
    KyRun result;
    const std::string outPath = scratch + "/run.out";
    const std::string errPath = scratch + "/run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The pointers borrow the strings of argv, which outlive the spawn call; the list must end in
    // a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly; started stays false here.
    if (spawned != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.out = readText(outPath);
    result.err = readText(errPath);
    if (resultFile.empty()) {
        result.started = true;
        // A normal exit keeps its own status; death by signal 9 gives 137.
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }
    long long wall = 0, user = 0, system = 0;
    long rss = 0;
    int exitStatus = -1;
    FILE* figures = std::fopen(resultFile.c_str(), "r");
    if (figures != nullptr) {
        // The order and units are those kybench_run prints: nanoseconds, then microseconds twice.
        // Fewer than five figures leave the defaults, so the run counts as not started.
        if (std::fscanf(figures, "%lld %lld %lld %ld %d", &wall, &user, &system, &rss,
                        &exitStatus) == 5) {
            // 127 is the status the launcher's child exits with when exec fails.
            result.started = exitStatus != 127;
            result.exitStatus = exitStatus;
            result.wallSeconds = static_cast<double>(wall) / kNanosecondsPerSecond;
            result.cpuSeconds = static_cast<double>(user + system) / kMicrosecondsPerSecond;
            result.maxRssKiB = rss;
        }
        std::fclose(figures);
    }
    return result;
}

} // namespace kybench
