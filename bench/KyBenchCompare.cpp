// kybench_compare: fetches bodies from nginx on 127.0.0.1 with kyhttp and
// with curl / libcurl and prints one table of figures and ratios.
//
//   (a) throughput of a 256 MiB body, by Content-Length and chunked
//   (b) time per fetch of a 1 KiB body over 2,000 fetches, and the limit:
//       a bare socket loop making the same exchange
//   (c) CPU instructions per body byte under callgrind
//   (d) peak memory while a 1 GiB body streams to a file
//   (e) peak memory of the 4-argument fetch of the 256 MiB body
//
// Every figure is the median of several runs (best in the note), so a busy
// machine shows as spread, not as a wrong figure. bench/compare builds the
// programs and runs this one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KyBenchFiles.h"
#include "KyBenchProcess.h"
#include "KyBenchTable.h"
#include "support/KyRealPeers.h"
#include "support/KyTempDir.h"

namespace kybench {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSmallBodyBytes = 1024;
constexpr uint64_t kLargeBodyBytes = 256 * kMiB;
constexpr uint64_t kHugeBodyBytes = 1024 * kMiB;
// --quick: the same figures over small bodies, to try the harness in seconds.
constexpr uint64_t kQuickLargeBodyBytes = 32 * kMiB;
constexpr uint64_t kQuickHugeBodyBytes = 64 * kMiB;
constexpr int kDefaultRuns = 5;
constexpr int kDefaultFetches = 2000;
// The fetch series of (b) is long in itself; fewer runs of it suffice.
constexpr int kSeriesRuns = 3;
// kyfetch's own default; the library benchmark passes the same per-call time-out.
constexpr int kTimeoutSeconds = 30;
// The memory goal for streaming a body of any size to a file.
constexpr double kRssGoalMiB = 16;

struct Options {
    std::string tools;   // the folder of kybench_run, kybench_kyhttp, kybench_libcurl
    std::string kyfetch; // empty: kyfetch is not measured
    std::string curl = "curl";
    std::string valgrind = "valgrind";
    int runs = kDefaultRuns;
    int fetches = kDefaultFetches;
    bool callgrind = true;
    bool quick = false;
};

// Median and best of a series of runs; negative when a run failed.
struct Series {
    double median = -1;
    double best = -1;
    double medianRssMiB = -1; // the median of the runs' peak resident sizes
    std::string failure;
};

struct Context {
    const Options& options;
    const KyRunner& runner;
    std::string scratch;
    std::string docRoot;
    std::string base; // http://127.0.0.1:PORT
    uint64_t largeBytes;
    uint64_t hugeBytes;

    std::string tool(const char* name) const { return options.tools + "/" + name; }
    std::string url(const std::string& path) const { return base + path; }
};

std::string mib(uint64_t bytes) {
    return std::to_string(bytes / kMiB) + " MiB";
}

std::string describeFailure(const KyRun& run) {
    if (!run.started) {
        return "not started: " + firstLine(run.err);
    }
    return "exit " + std::to_string(run.exitStatus) + ": " + firstLine(run.err + run.out);
}

// The seconds of one run: the program's own seconds= field when inProcess,
// else the wall time of the whole program. Negative (with failure set) when
// the run failed.
// rssMiB receives the run's peak resident size.
double timeOnce(const Context& context, const std::vector<std::string>& argv, bool inProcess,
                std::string& failure, double& rssMiB) {
    const KyRun run = context.runner.measure(argv);
    const double figure = inProcess ? run.field("seconds") : run.wallSeconds;
    rssMiB = static_cast<double>(run.maxRssKiB) / 1024;
    if (!run.ok() || figure <= 0) {
        failure = describeFailure(run);
        return -1;
    }
    return figure;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

Series summarise(const std::vector<double>& seconds, const std::vector<double>& rss,
                 const std::string& failure) {
    Series series;
    series.failure = failure;
    if (failure.empty() && !seconds.empty()) {
        series.median = medianOf(seconds);
        series.best = *std::min_element(seconds.begin(), seconds.end());
        series.medianRssMiB = medianOf(rss);
    }
    return series;
}

// Runs every command `runs` times, turn about, so that a change in the
// machine's load falls on all alike.
std::vector<Series> timeInTurns(const Context& context,
                                const std::vector<std::vector<std::string>>& commands, int runs,
                                bool inProcess) {
    std::vector<std::vector<double>> seconds(commands.size()), rss(commands.size());
    std::vector<std::string> failures(commands.size());
    auto failed = [&] {
        return std::any_of(failures.begin(), failures.end(),
                           [](const std::string& failure) { return !failure.empty(); });
    };
    for (int i = 0; i < runs && !failed(); ++i) {
        for (size_t c = 0; c < commands.size(); ++c) {
            double peak = -1;
            seconds[c].push_back(timeOnce(context, commands[c], inProcess, failures[c], peak));
            rss[c].push_back(peak);
        }
    }
    std::vector<Series> series;
    for (size_t c = 0; c < commands.size(); ++c) {
        series.push_back(summarise(seconds[c], rss[c], failures[c]));
    }
    return series;
}

std::pair<Series, Series> timePair(const Context& context, const std::vector<std::string>& ky,
                                   const std::vector<std::string>& base, int runs, bool inProcess) {
    const std::vector<Series> both = timeInTurns(context, {ky, base}, runs, inProcess);
    return {both[0], both[1]};
}

double perSecond(double amount, double seconds) {
    return seconds > 0 ? amount / seconds : -1;
}

std::string throughputNote(const Series& ky, const Series& base, double mibs) {
    if (!ky.failure.empty()) {
        return "kyhttp failed: " + ky.failure;
    }
    if (!base.failure.empty()) {
        return "baseline failed: " + base.failure;
    }
    char text[128];
    std::snprintf(text, sizeof text, "best %.0f vs %.0f MiB/s", perSecond(mibs, ky.best),
                  perSecond(mibs, base.best));
    return text;
}

KyRow throughputRow(const std::string& figure, const std::string& baselineName, const Series& ky,
                    const Series& base, uint64_t bytes) {
    const double mibs = static_cast<double>(bytes) / kMiB;
    KyRow row;
    row.figure = figure;
    row.unit = "MiB/s";
    row.kyhttp = perSecond(mibs, ky.median);
    row.baseline = perSecond(mibs, base.median);
    row.baselineName = baselineName;
    row.note = throughputNote(ky, base, mibs);
    return row;
}

// The output of one fetch to a file must be the served file, byte for byte.
bool checkOutput(const Context& context, const std::vector<std::string>& argv,
                 const std::string& output, const std::string& served, std::string* problem) {
    const KyRun run = context.runner.measure(argv);
    bool same = run.ok() && sameFileContent(output, served);
    if (!run.ok()) {
        *problem = describeFailure(run);
    } else if (!same) {
        *problem = argv[0] + ": the fetched bytes differ from the served file";
    }
    std::remove(output.c_str());
    return same;
}

std::vector<std::string> kyfetchCommand(const Context& context, const std::string& output,
                                        const std::string& url) {
    return {context.options.kyfetch, "-o", output, url};
}

std::vector<std::string> curlCommand(const Context& context, const std::string& output,
                                     const std::string& url) {
    return {context.options.curl, "-s", "-o", output, url};
}

std::string timeoutText() {
    return std::to_string(kTimeoutSeconds);
}

double ratio(double numerator, double denominator) {
    return numerator > 0 && denominator > 0 ? numerator / denominator : -1;
}

std::string factorText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, factor > 0 ? "x%.2f" : "n/a", factor);
    return text;
}

// What one route of (a) measured, for the closing note and for (e).
struct RouteFigures {
    double stream = -1; // MiB/s, medians
    double buffer = -1;
    double curlStream = -1;
    double curlBuffer = -1;
    double bufferRssMiB = -1; // peak resident size of the buffer runs, medians
    double curlBufferRssMiB = -1;
    double floorSeconds = -1; // the memory floor of gathering the body, median
    double curlBufferSeconds = -1;
};

// (a): each client once to a file (checked), then timed to /dev/null.
RouteFigures throughput(const Context& context, KyTable& table, const std::string& route,
                        const std::string& path) {
    const std::string url = context.url(path);
    const std::string served = context.docRoot + "/large.bin";
    const std::string output = context.scratch + "/large.out";
    const std::string size = std::to_string(context.largeBytes);
    const int runs = context.options.runs;
    table.section("(a) " + mib(context.largeBytes) + " body " + route + ", median of " +
                  std::to_string(runs));

    std::string problem;
    if (!checkOutput(context,
                     {context.tool("kybench_kyhttp"), "stream", url, output, timeoutText()}, output,
                     served, &problem)) {
        KyRow failed;
        failed.figure = "fetch (streaming) output check";
        failed.note = problem;
        table.add(failed);
    }
    if (!context.options.kyfetch.empty()) {
        const auto [ky, curl] = timePair(context, kyfetchCommand(context, "/dev/null", url),
                                         curlCommand(context, "/dev/null", url), runs, false);
        KyRow row = throughputRow("kyfetch -o /dev/null", "curl -s -o /dev/null", ky, curl,
                                  context.largeBytes);
        if (!checkOutput(context, kyfetchCommand(context, output, url), output, served, &problem)) {
            row.note = "OUTPUT WRONG: " + problem;
        }
        table.add(row);
    }
    const auto [kyStream, curlStream] = timePair(
        context, {context.tool("kybench_kyhttp"), "stream", url, "/dev/null", timeoutText()},
        {context.tool("kybench_libcurl"), "stream", url, "/dev/null"}, runs, true);
    const KyRow streamRow = throughputRow("fetch, streaming form", "libcurl, write callback",
                                          kyStream, curlStream, context.largeBytes);
    table.add(streamRow);
    // The memory floor runs in turn with them: what fresh memory costs here
    // changes with the machine's state.
    const std::vector<Series> buffer =
        timeInTurns(context,
                    {{context.tool("kybench_kyhttp"), "buffer", url, size, timeoutText()},
                     {context.tool("kybench_libcurl"), "buffer", url, size},
                     {context.tool("kybench_bare"), "gather", size}},
                    runs, true);
    const Series& kyBuffer = buffer[0];
    const Series& curlBuffer = buffer[1];
    const Series& floor = buffer[2];
    KyRow bufferRow =
        throughputRow("fetch, 4-argument form (whole body in a buffer)", "libcurl into a buffer",
                      kyBuffer, curlBuffer, context.largeBytes);
    if (kyBuffer.failure.empty() && curlBuffer.failure.empty() && floor.failure.empty()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "; %s of the streaming form; memory floor %.0f ms (best %.0f)",
                      factorText(ratio(bufferRow.kyhttp, streamRow.kyhttp)).c_str(),
                      floor.median * 1000, floor.best * 1000);
        bufferRow.note += text;
    }
    table.add(bufferRow);

    RouteFigures figures;
    figures.stream = streamRow.kyhttp;
    figures.curlStream = streamRow.baseline;
    figures.buffer = bufferRow.kyhttp;
    figures.curlBuffer = bufferRow.baseline;
    figures.bufferRssMiB = kyBuffer.medianRssMiB;
    figures.curlBufferRssMiB = curlBuffer.medianRssMiB;
    figures.floorSeconds = floor.median;
    figures.curlBufferSeconds = curlBuffer.median;
    return figures;
}

// What (b) measured, in microseconds per fetch (medians).
struct SmallFigures {
    double fetch = -1;
    double curl = -1;
    double limit = -1;
};

// (b): a series of small fetches in one process, a new client object each,
// and the same exchange made by a bare loop of socket calls: the limit.
SmallFigures smallFetches(const Context& context, KyTable& table) {
    const std::string url = context.url("/small.bin");
    const std::string count = std::to_string(context.options.fetches);
    const std::string size = std::to_string(kSmallBodyBytes);
    table.section("(b) " + count + " fetches of a 1 KiB body, per fetch, median of " +
                  std::to_string(kSeriesRuns) + " series");
    const std::vector<Series> series =
        timeInTurns(context,
                    {{context.tool("kybench_kyhttp"), "repeat", url, count, size, timeoutText()},
                     {context.tool("kybench_libcurl"), "repeat", url, count, size},
                     {context.tool("kybench_bare"), "repeat", url, count, size}},
                    kSeriesRuns, true);
    const Series& ky = series[0];
    const Series& curl = series[1];
    const Series& bare = series[2];
    const double perFetch = 1e6 / context.options.fetches;
    auto micros = [&](double seconds) { return seconds > 0 ? seconds * perFetch : -1; };
    KyRow row;
    row.figure = "fetch, new downloader each time";
    row.unit = "us";
    row.better = Better::Lower;
    row.kyhttp = micros(ky.median);
    row.baseline = micros(curl.median);
    row.baselineName = "libcurl, new easy handle each time";
    if (!ky.failure.empty() || !curl.failure.empty()) {
        row.note = "failed: " + ky.failure + curl.failure;
    } else {
        char text[128];
        std::snprintf(text, sizeof text, "best %.1f vs %.1f us", micros(ky.best),
                      micros(curl.best));
        row.note = text;
    }
    table.add(row);

    KyRow limit;
    limit.figure = "fetch against the limit";
    limit.unit = "us";
    limit.better = Better::Lower;
    limit.kyhttp = row.kyhttp;
    limit.baseline = micros(bare.median);
    limit.baselineName = "bare socket loop (connect, send, read to the close)";
    const double kyOverLimit = ratio(limit.kyhttp, limit.baseline);
    limit.verdict = factorText(kyOverLimit) + " of it";
    if (!bare.failure.empty()) {
        limit.note = "failed: " + bare.failure;
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "goal: within x1.1; libcurl %s of it; best %.1f us",
                      factorText(ratio(row.baseline, limit.baseline)).c_str(), micros(bare.best));
        limit.note = text;
    }
    table.add(limit);
    return {row.kyhttp, row.baseline, limit.baseline};
}

// The "Collected : N" figure of a callgrind run, or -1.
double callgrindInstructions(const Context& context, const std::vector<std::string>& argv,
                             std::string* problem) {
    std::vector<std::string> command = {context.options.valgrind, "--tool=callgrind",
                                        "--callgrind-out-file=" + context.scratch +
                                            "/callgrind.out"};
    command.insert(command.end(), argv.begin(), argv.end());
    const KyRun run = context.runner.run(command);
    const std::string::size_type at = run.err.find("Collected :");
    if (!run.ok() || at == std::string::npos) {
        *problem = describeFailure(run);
        return -1;
    }
    return std::atof(run.err.c_str() + at + std::strlen("Collected :"));
}

using CommandFor = std::function<std::vector<std::string>(const std::string& url)>;

// The whole count over the large body, and in the note the count past the
// start-up: the large body's count less the small one's, per extra byte.
KyRow instructionsRow(const Context& context, const std::string& figure,
                      const std::string& baselineName, const CommandFor& ky, const CommandFor& base,
                      const std::string& largeURL, const std::string& smallURL) {
    std::string problem;
    const double bytes = static_cast<double>(context.largeBytes);
    const double extraBytes = static_cast<double>(context.largeBytes - kSmallBodyBytes);
    const double kyCount = callgrindInstructions(context, ky(largeURL), &problem);
    const double baseCount = callgrindInstructions(context, base(largeURL), &problem);
    const double kyStart = callgrindInstructions(context, ky(smallURL), &problem);
    const double baseStart = callgrindInstructions(context, base(smallURL), &problem);
    KyRow row;
    row.figure = figure;
    row.unit = "instr/B";
    row.better = Better::Lower;
    row.kyhttp = kyCount > 0 ? kyCount / bytes : -1;
    row.baseline = baseCount > 0 ? baseCount / bytes : -1;
    row.baselineName = baselineName;
    char text[160];
    std::snprintf(text, sizeof text, "%.0f vs %.0f M; past start-up %.4f vs %.4f instr/B",
                  kyCount / 1e6, baseCount / 1e6, (kyCount - kyStart) / extraBytes,
                  (baseCount - baseStart) / extraBytes);
    row.note = problem.empty() ? text : problem;
    return row;
}

// (c): whole programs under callgrind, start-up included.
void instructions(const Context& context, KyTable& table) {
    table.section("(c) instructions per body byte under callgrind, " + mib(context.largeBytes) +
                  " body, whole program");
    for (const char* folder : {"", "/chunked"}) {
        const std::string large = context.url(std::string(folder) + "/large.bin");
        const std::string small = context.url(std::string(folder) + "/small.bin");
        const std::string label = *folder != 0 ? " (chunked)" : " (Content-Length)";
        if (!context.options.kyfetch.empty()) {
            table.add(instructionsRow(
                context, "kyfetch" + label, "curl",
                [&](const std::string& url) { return kyfetchCommand(context, "/dev/null", url); },
                [&](const std::string& url) { return curlCommand(context, "/dev/null", url); },
                large, small));
        }
        table.add(instructionsRow(
            context, "fetch, streaming form" + label, "libcurl",
            [&](const std::string& url) {
                return std::vector<std::string>{context.tool("kybench_kyhttp"), "stream", url,
                                                "/dev/null", timeoutText()};
            },
            [&](const std::string& url) {
                return std::vector<std::string>{context.tool("kybench_libcurl"), "stream", url,
                                                "/dev/null"};
            },
            large, small));
    }
}

KyRow memoryRow(const Context& context, const std::string& figure, const std::string& baselineName,
                const std::vector<std::string>& ky, const std::vector<std::string>& base,
                const std::string& output) {
    const std::string served = context.docRoot + "/huge.bin";
    KyRow row;
    row.figure = figure;
    row.unit = "MiB";
    row.better = Better::Lower;
    row.baselineName = baselineName;
    const KyRun kyRun = context.runner.measure(ky);
    const bool kySame = kyRun.ok() && sameFileContent(output, served);
    std::remove(output.c_str());
    const KyRun baseRun = context.runner.measure(base);
    std::remove(output.c_str());
    row.kyhttp = kyRun.ok() ? static_cast<double>(kyRun.maxRssKiB) / 1024 : -1;
    row.baseline = baseRun.ok() ? static_cast<double>(baseRun.maxRssKiB) / 1024 : -1;
    char text[160];
    std::snprintf(text, sizeof text, "goal < %.0f MiB: %s; %.2f s vs %.2f s", kRssGoalMiB,
                  row.kyhttp > 0 && row.kyhttp < kRssGoalMiB ? "met" : "NOT MET", kyRun.wallSeconds,
                  baseRun.wallSeconds);
    row.note = text;
    if (!kyRun.ok()) {
        row.note = "kyhttp failed: " + describeFailure(kyRun);
    } else if (!kySame) {
        row.note = "OUTPUT WRONG: the file differs from the served one";
    }
    if (!baseRun.ok()) {
        row.note += "; baseline failed: " + describeFailure(baseRun);
    }
    return row;
}

// (d): the peak resident size of the whole program.
void memory(const Context& context, KyTable& table) {
    table.section("(d) peak memory (max RSS) while " + mib(context.hugeBytes) +
                  " streams to a file");
    const std::string url = context.url("/huge.bin");
    const std::string output = context.scratch + "/huge.out";
    if (!context.options.kyfetch.empty()) {
        table.add(memoryRow(context, "kyfetch -o FILE", "curl -s -o FILE",
                            kyfetchCommand(context, output, url), curlCommand(context, output, url),
                            output));
    }
    table.add(memoryRow(context, "fetch, streaming form to a file", "libcurl to a file",
                        {context.tool("kybench_kyhttp"), "stream", url, output, timeoutText()},
                        {context.tool("kybench_libcurl"), "stream", url, output}, output));
}

// (e): the peak resident size of the buffer runs of (a), whose programs hold
// the 256 MiB destination themselves: what the fetch adds is the rest.
void bufferMemory(const Context& context, KyTable& table, const std::string& route,
                  const RouteFigures& figures) {
    const double destination = static_cast<double>(context.largeBytes) / kMiB;
    KyRow row;
    row.figure = "4-argument fetch, " + route;
    row.unit = "MiB";
    row.better = Better::Lower;
    row.kyhttp = figures.bufferRssMiB;
    row.baseline = figures.curlBufferRssMiB;
    row.baselineName = "libcurl into a buffer";
    char text[160];
    std::snprintf(text, sizeof text,
                  "past the destination: body + %.1f MiB vs %.1f MiB (goal: body + a constant)",
                  figures.bufferRssMiB - 2 * destination, figures.curlBufferRssMiB - destination);
    row.note = figures.bufferRssMiB > 0 && figures.curlBufferRssMiB > 0 ? text : "not measured";
    table.add(row);
}

// One goal of the closing note with its factors by length and chunked.
void printGoal(const char* goal, double byLength, double chunked) {
    std::printf("%s: by length %s, chunked %s\n", goal, factorText(byLength).c_str(),
                factorText(chunked).c_str());
}

// The goals of the table, each with the factor measured.
void printClosingNote(const RouteFigures& byLength, const RouteFigures& chunked,
                      const SmallFigures& small) {
    std::printf(
        "\nahead: kyhttp's lead as a factor (throughput ratio, or the baseline's time, "
        "instructions or memory over kyhttp's); below 1 means behind.\n"
        "The 4-argument fetch leaves the destination unwritten unless the whole body arrives: "
        "it receives the body\nstraight into a block of its own (one block sized by "
        "Content-Length, else blocks that double up to 16 MiB;\nlarge pages where the system "
        "has them) and copies it into the destination once, at the end. libcurl\nwrites into "
        "the buffer as the body comes. Instruction counts include each program's start.\n\n");
    printGoal("4-argument fetch against libcurl into a buffer (goal x1.0 or better)",
              ratio(byLength.buffer, byLength.curlBuffer),
              ratio(chunked.buffer, chunked.curlBuffer));
    printGoal("4-argument fetch against the streaming form (goal within x1.25, so x0.8 or more)",
              ratio(byLength.buffer, byLength.stream), ratio(chunked.buffer, chunked.stream));
    printGoal("streaming form against libcurl with a write callback (goal x1.0 or better)",
              ratio(byLength.stream, byLength.curlStream),
              ratio(chunked.stream, chunked.curlStream));
    std::printf("1 KiB fetch against the limit, a bare socket loop (goal within x1.1): %s "
                "(libcurl %s)\n",
                factorText(ratio(small.fetch, small.limit)).c_str(),
                factorText(ratio(small.curl, small.limit)).c_str());
    std::printf("The memory floor of the 4-argument fetch, a fresh block of the body's size "
                "written and copied once\nwithout any network (kybench_bare gather): %.0f ms "
                "(median), against %.0f ms for the whole libcurl\nfetch into its buffer (by "
                "length).\n",
                byLength.floorSeconds * 1000, byLength.curlBufferSeconds * 1000);
}

void printSetting(const Context& context, const std::string& nginx) {
    const std::string curl = firstLine(context.runner.run({context.options.curl, "--version"}).out);
    const std::string nginxVersion = firstLine(context.runner.run({nginx, "-v"}).err);
    std::string cpu = "?";
    const std::string info = readText("/proc/cpuinfo");
    const std::string::size_type at = info.find("model name");
    if (at != std::string::npos) {
        cpu = firstLine(info.substr(info.find(':', at) + 2));
    }
    std::printf("kyhttp against curl, nginx on 127.0.0.1 (one worker, sendfile for "
                "Content-Length, SSI for chunked)\n");
    std::printf("  %s\n  %s\n  %s, %ld processors\n  per-call time-out of the library: %d s\n\n",
                curl.c_str(), nginxVersion.c_str(), cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                kTimeoutSeconds);
}

int usage() {
    std::fputs("usage: kybench_compare --tools DIR [--kyfetch PATH] [--curl PATH] [--runs N]\n"
               "                       [--fetches N] [--no-callgrind] [--quick]\n",
               stderr);
    return 2;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tools" && hasValue) {
            options.tools = argv[++i];
        } else if (arg == "--kyfetch" && hasValue) {
            options.kyfetch = argv[++i];
        } else if (arg == "--curl" && hasValue) {
            options.curl = argv[++i];
        } else if (arg == "--runs" && hasValue) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--fetches" && hasValue) {
            options.fetches = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-callgrind") {
            options.callgrind = false;
        } else if (arg == "--quick") {
            options.quick = true;
        } else {
            return false;
        }
    }
    return !options.tools.empty();
}

} // namespace

int compare(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return usage();
    }
    if (!options.kyfetch.empty() && ::access(options.kyfetch.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kybench_compare: %s is not a program; kyfetch is left out\n",
                     options.kyfetch.c_str());
        options.kyfetch.clear();
    }
    kytest::KyTempDir scratch("kybench");
    kytest::KyNginxPeer nginx;
    // The server must not be what limits the figures: no log line per
    // request, and static files straight from the page cache.
    nginx.addServerConfig("access_log off; sendfile on; tcp_nopush on;");
    const uint64_t large = options.quick ? kQuickLargeBodyBytes : kLargeBodyBytes;
    const uint64_t huge = options.quick ? kQuickHugeBodyBytes : kHugeBodyBytes;
    const std::string docRoot = nginx.docRoot();
    if (!scratch.ok() || !nginx.folder().makeDir("www") ||
        !writeBodyFile(docRoot + "/small.bin", kSmallBodyBytes) ||
        !writeBodyFile(docRoot + "/large.bin", large) ||
        !writeBodyFile(docRoot + "/huge.bin", huge)) {
        std::fputs("kybench_compare: cannot write the body files\n", stderr);
        return 1;
    }
    const testing::AssertionResult started = nginx.start();
    if (!started) {
        std::fprintf(stderr, "kybench_compare: nginx did not start: %s\n", started.message());
        return 1;
    }
    const KyRunner runner(options.tools + "/kybench_run", scratch.path());
    const Context context{options,
                          runner,
                          scratch.path(),
                          docRoot,
                          "http://127.0.0.1:" + std::to_string(nginx.port()),
                          large,
                          huge};
    printSetting(context, kytest::findProgram("nginx"));
    KyTable table;
    std::fputs("measuring (a) throughput...\n", stderr);
    const RouteFigures byLength = throughput(context, table, "by Content-Length", "/large.bin");
    const RouteFigures chunked = throughput(context, table, "chunked", "/chunked/large.bin");
    std::fputs("measuring (b) small fetches...\n", stderr);
    const SmallFigures small = smallFetches(context, table);
    if (options.callgrind) {
        std::fputs("measuring (c) instructions under callgrind...\n", stderr);
        instructions(context, table);
    }
    std::fputs("measuring (d) peak memory...\n", stderr);
    memory(context, table);
    table.section("(e) peak memory (max RSS) of the 4-argument fetch of " +
                  mib(context.largeBytes) + ", its " + mib(context.largeBytes) +
                  " destination included, median of the runs of (a)");
    bufferMemory(context, table, "by Content-Length", byLength);
    bufferMemory(context, table, "chunked", chunked);
    table.print(stdout);
    printClosingNote(byLength, chunked, small);
    return 0;
}

} // namespace kybench

int main(int argc, char** argv) {
    return kybench::compare(argc, argv);
}
