#ifndef KYHTTP_BENCH_KYBENCHPROCESS_H
#define KYHTTP_BENCH_KYBENCHPROCESS_H

#include <string>
#include <vector>

namespace kybench {

// What one measured run of a program gave.
struct KyRun {
    bool started = false; // the program could be started and measured
    int exitStatus = -1;  // 128 + N after a death by signal N
    double wallSeconds = 0;
    double cpuSeconds = 0; // user and system
    long maxRssKiB = 0;    // the peak resident size of the program itself
    std::string out;       // its standard output
    std::string err;       // its standard error

    bool ok() const { return started && exitStatus == 0; }
    // The value of name=... in the output line, or a negative number.
    double field(const std::string& name) const;
};

// Runs programs with their output caught in files of a scratch folder, each
// under kybench_run so that its wall time, CPU time and peak memory are its
// own, not those of this (larger) process.
class KyRunner {
public:
    // launcher: the path of kybench_run; scratch: a folder for output files.
    KyRunner(std::string launcher, std::string scratch);

    // Runs argv (argv[0] looked up in PATH) measured by the launcher.
    KyRun measure(const std::vector<std::string>& argv) const;
    // Runs argv without the launcher (for valgrind and version texts).
    KyRun run(const std::vector<std::string>& argv) const;

private:
    KyRun spawn(const std::vector<std::string>& argv, const std::string& resultFile) const;

    std::string launcher;
    std::string scratch;
};

// The text of a file, empty when it cannot be read.
std::string readText(const std::string& path);
// The first line of text.
std::string firstLine(const std::string& text);

} // namespace kybench

#endif
