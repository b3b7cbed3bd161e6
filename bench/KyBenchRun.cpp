// kybench_run RESULT_FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM as its child and writes one line to RESULT_FILE:
//   wall_ns user_us system_us max_rss_kib exit_status
// (exit_status 128 + N for a death by signal N). The program's output goes
// where this one's goes.
//
// Linked statically and kept free of allocations: a forked child starts with
// its parent's resident pages, and exec keeps that size as the child's first
// peak. A large or dynamically linked launcher would hide a small peak.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kUsageStatus = 2;
constexpr int kExecFailedStatus = 127;
constexpr int kSignalBase = 128;
constexpr long long kNanosecondsPerSecond = 1000000000LL;
constexpr long long kMicrosecondsPerSecond = 1000000LL;

long long nowNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

long long microseconds(const timeval& value) {
    return static_cast<long long>(value.tv_sec) * kMicrosecondsPerSecond + value.tv_usec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: kybench_run RESULT_FILE PROGRAM [ARGUMENT...]\n", stderr);
        return kUsageStatus;
    }
    const long long start = nowNanoseconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("kybench_run: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("kybench_run: exec");
        _exit(kExecFailedStatus);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("kybench_run: wait4");
            return 1;
        }
    }
    const long long wall = nowNanoseconds() - start;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalBase + WTERMSIG(status);
    FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::perror("kybench_run: result file");
        return 1;
    }
    std::fprintf(result, "%lld %lld %lld %ld %d\n", wall, microseconds(usage.ru_utime),
                 microseconds(usage.ru_stime), usage.ru_maxrss, exitStatus);
    return std::fclose(result) == 0 ? 0 : 1;
}
