// kybench_compare: fetches bodies from nginx on 127.0.0.1 with kyhttp and
// with curl / libcurl and prints one table of figures and ratios.
//
//   (a) throughput of a 256 MiB body, by Content-Length and chunked
//   (b) time per fetch of a 1 KiB body over 2,000 fetches, and the limit:
//       a bare socket loop making the same exchange
//   (c) CPU instructions per body byte under callgrind
//   (d) peak memory while a 1 GiB body streams to a file
//   (e) peak memory of the 4-argument fetch of the 256 MiB body
//   (f) client CPU time of the 256 MiB body over https (a build with TLS)
//   (g) time per fetch of the 1 KiB body over https
//   (h) chunked and by length from a sendfile(2) server of our own:
//       throughput at 1, 16 and 256 MiB (the buffer form also with the body
//       held in the socket), and receives per fetch
//   (i) fetch after fetch of the 1 KiB body on one downloader keeping its
//       connections, against one libcurl handle: http, https on one
//       connection, https on new connections resuming the session, and
//       two origins in turn
//
// Every figure is the median of several runs (best in the note), so a busy
// machine shows as spread, not as a wrong figure. bench/compare builds the
// programs and runs this one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KyBenchFiles.h"
#include "KyBenchProcess.h"
#include "KyBenchServer.h"
#include "KyBenchTable.h"
#include "net/KyTlsSocket.h"
#include "support/KyNginxTlsPeer.h"
#include "support/KyRealPeers.h"
#include "support/KyTempDir.h"
#include "support/KyTestCertificates.h"

namespace kybench {

namespace {

using LW_HTTP::isTlsAvailable;

// Being 64 bits wide, this constant keeps the size products below in 64-bit arithmetic: 1024 *
// kMiB is 1,073,741,824. Dividing an integer by it drops the fraction, while dividing a double by
// it keeps the fraction.
constexpr uint64_t kMiB = 1024 * 1024;
// Serves two ends: the body of the many-fetch series, and the small body whose instruction count
// stands for a program's start-up in (c).
constexpr uint64_t kSmallBodyBytes = 1024;
constexpr uint64_t kLargeBodyBytes = 256 * kMiB;
constexpr uint64_t kHugeBodyBytes = 1024 * kMiB;
// --quick: the same figures over small bodies, to try the harness in seconds.
constexpr uint64_t kQuickLargeBodyBytes = 32 * kMiB;
constexpr uint64_t kQuickHugeBodyBytes = 64 * kMiB;
// An odd number, so the median is the middle run itself: medianOf takes index 2 of the 5 sorted
// values.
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
    bool framedOnly = false; // (h) alone
    bool keptOnly = false;   // (i) alone
};

// Median and best of a series of runs; negative when a run failed.
struct Series {
    // The -1 marks a figure that was not measured. perSecond, ratio and factorText pass it on, so
    // it ends as "n/a" in the closing note instead of as a made-up number.
    double median = -1;
    double best = -1;
    double medianRssMiB = -1; // the median of the runs' peak resident sizes
    std::string failure;
};

// What every measurement needs, passed along by const reference. options and runner are
// references, so both objects must outlive the Context. compare initialises it by position, so a
// change in the order of the members must be made there too.
struct Context {
    const Options& options;
    const KyRunner& runner;
    std::string scratch;
    std::string docRoot;
    std::string base; // http://127.0.0.1:PORT
    // The size really served, 32 MiB under --quick instead of 256 MiB. Rates and titles must use
    // this and hugeBytes, not the constants, or they would be wrong in a quick run.
    uint64_t largeBytes;
    uint64_t hugeBytes;

    std::string tool(const char* name) const { return options.tools + "/" + name; }
    std::string url(const std::string& path) const { return base + path; }
};

std::string mib(uint64_t bytes) {
    // Whole MiB only: 268,435,456 gives "256 MiB", and a size below 1 MiB would give "0 MiB".
    return std::to_string(bytes / kMiB) + " MiB";
}

// Also called for runs that exited with 0 but gave no usable figure, so the text can read "exit 0:
// ...". Standard error is put before standard output, so an error message comes first when there
// is one.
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
    // A run counts only if it succeeded and its figure is above zero, so a program that exits with
    // 0 without a usable seconds= value is a failure too. The peak size is stored before that
    // test, and so is set for failed runs as well.
    const KyRun run = context.runner.measure(argv);
    const double figure = inProcess ? run.field("seconds") : run.wallSeconds;
    rssMiB = static_cast<double>(run.maxRssKiB) / 1024;
    if (!run.ok() || figure <= 0) {
        failure = describeFailure(run);
        return -1;
    }
    return figure;
}

// Takes its argument by value, so sorting leaves the caller's list in run order. With an even
// number of values it returns the upper of the middle two: 1, 2, 3, 4 gives index 2, which is 3.
// An empty list gives -1.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// One failed run voids the whole series. timeInTurns stores -1 in the lists for such a run, and
// the test on failure keeps those values out of the median and the minimum.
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
    // One list of figures and one failure text for each command, all indexed by the command's
    // position in commands. The result keeps that order, and callers rely on it when they pick
    // series by index.
    std::vector<std::vector<double>> seconds(commands.size()), rss(commands.size());
    std::vector<std::string> failures(commands.size());
    auto failed = [&] {
        return std::any_of(failures.begin(), failures.end(),
                           [](const std::string& failure) { return !failure.empty(); });
    };
    // Failure is looked at between rounds only. If command 1 of 3 fails in the second round,
    // command 2 still has its turn and then no third round starts. Commands 0 and 2 get their
    // medians from the two rounds they completed.
    for (int i = 0; i < runs && !failed(); ++i) {
        for (size_t c = 0; c < commands.size(); ++c) {
            double peak = -1;
            // timeOnce fills failures[c] and peak during this call, so peak can be stored only
            // afterwards. A failed run still adds an entry to both lists.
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

// The first of the pair belongs to kyhttp and the second to the baseline, in the order the
// commands are given.
std::pair<Series, Series> timePair(const Context& context, const std::vector<std::string>& ky,
                                   const std::vector<std::string>& base, int runs, bool inProcess) {
    const std::vector<Series> both = timeInTurns(context, {ky, base}, runs, inProcess);
    return {both[0], both[1]};
}

// 256 MiB in 0.5 s gives 512. A time of zero or the -1 of a failed series gives -1, which also
// avoids a division by zero.
double perSecond(double amount, double seconds) {
    return seconds > 0 ? amount / seconds : -1;
}

// Names one failure only, kyhttp's before the baseline's. The best rates are formatted when both
// series are complete, so no -1 reaches the text.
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

// Turns the medians of two series, in seconds, into rates for a body of the given size. Dividing
// as double keeps fractions of a MiB. Unlike the time and memory rows it leaves row.better at its
// default, since a higher rate is the better one.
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
    // The command must write to output itself. The files are compared only after a successful run,
    // so a failed program is reported with its own message and not as a difference in content.
    const KyRun run = context.runner.measure(argv);
    bool same = run.ok() && sameFileContent(output, served);
    if (!run.ok()) {
        *problem = describeFailure(run);
    } else if (!same) {
        *problem = argv[0] + ": the fetched bytes differ from the served file";
    }
    // Removed whatever the result, so that a later check with the same output path cannot pass on
    // a file left by an earlier client. It also gives back the space of a large body.
    std::remove(output.c_str());
    return same;
}

// Needs a kyfetch path that is not empty. Each caller tests options.kyfetch first and leaves out
// its row otherwise.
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

// The test on both signs matters: two unmeasured figures, -1 over -1, would otherwise give a
// believable factor of 1. The result is -1 unless both sides were measured.
double ratio(double numerator, double denominator) {
    return numerator > 0 && denominator > 0 ? numerator / denominator : -1;
}

// 1.234 becomes "x1.23", and zero or less becomes "n/a". The "n/a" format has no conversion, and
// printf functions ignore the surplus argument.
std::string factorText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, factor > 0 ? "x%.2f" : "n/a", factor);
    return text;
}

// What one route of (a) measured, for the closing note and for (e).
struct RouteFigures {
    // The four rates come from finished table rows, while the sizes and seconds further down come
    // straight from the series. Each stays at -1 if its series failed.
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
    // The same large.bin is the reference for both routes, because the chunked path must deliver
    // the same bytes as the plain one. Only the URL changes with the route.
    const std::string url = context.url(path);
    const std::string served = context.docRoot + "/large.bin";
    const std::string output = context.scratch + "/large.out";
    const std::string size = std::to_string(context.largeBytes);
    const int runs = context.options.runs;
    table.section("(a) " + mib(context.largeBytes) + " body " + route + ", median of " +
                  std::to_string(runs));

    std::string problem;
    // A wrong or failed fetch adds a row of its own and does not end the measurement, so the
    // timings that follow still appear beside the warning.
    if (!checkOutput(context,
                     {context.tool("kybench_kyhttp"), "stream", url, output, timeoutText()}, output,
                     served, &problem)) {
        KyRow failed;
        failed.figure = "fetch (streaming) output check";
        failed.note = problem;
        table.add(failed);
    }
    if (!context.options.kyfetch.empty()) {
        // Passing false takes the wall time of the whole process, start-up included, for both
        // programs. The library rows below pass true and use the seconds= that each benchmark
        // program prints.
        const auto [ky, curl] = timePair(context, kyfetchCommand(context, "/dev/null", url),
                                         curlCommand(context, "/dev/null", url), runs, false);
        KyRow row = throughputRow("kyfetch -o /dev/null", "curl -s -o /dev/null", ky, curl,
                                  context.largeBytes);
        // Checked with a separate run to a real file, since the timed runs write to /dev/null and
        // leave nothing to compare. A mismatch replaces the note but leaves the measured rates in
        // the row.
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
    // The indices follow the order of the command list just above. Reordering that list without
    // changing these lines would swap the figures between clients with no error.
    const Series& kyBuffer = buffer[0];
    const Series& curlBuffer = buffer[1];
    const Series& floor = buffer[2];
    KyRow bufferRow =
        throughputRow("fetch, 4-argument form (whole body in a buffer)", "libcurl into a buffer",
                      kyBuffer, curlBuffer, context.largeBytes);
    // The extra clause needs all three series, otherwise the note keeps what throughputRow wrote.
    // Both figures in the ratio are rates, so 800 MiB/s in the buffer against 1000 MiB/s streaming
    // reads "x0.80 of the streaming form".
    if (kyBuffer.failure.empty() && curlBuffer.failure.empty() && floor.failure.empty()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "; %s of the streaming form; memory floor %.0f ms (best %.0f)",
                      factorText(ratio(bufferRow.kyhttp, streamRow.kyhttp)).c_str(),
                      floor.median * 1000, floor.best * 1000);
        bufferRow.note += text;
    }
    table.add(bufferRow);

    // Collected so that (e) and the closing note can reuse these runs instead of fetching the body
    // again.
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

// The row of a series of small fetches, a new client object each, with
// kyhttp's and libcurl's microseconds per fetch.
KyRow newDownloaderRow(double kyhttp, double libcurl) {
    // Shared by (b) and (g) so that plain and https series appear under the same names. The caller
    // passes microseconds, or -1 when not measured, and adds the note.
    KyRow row;
    row.figure = "fetch, new downloader each time";
    row.unit = "us";
    row.better = Better::Lower;
    row.kyhttp = kyhttp;
    row.baseline = libcurl;
    row.baselineName = "libcurl, new easy handle each time";
    return row;
}

// (b): a series of small fetches in one process, a new client object each,
// and the same exchange made by a bare loop of socket calls: the limit.
SmallFigures smallFetches(const Context& context, KyTable& table) {
    const std::string url = context.url("/small.bin");
    const std::string count = std::to_string(context.options.fetches);
    const std::string size = std::to_string(kSmallBodyBytes);
    table.section("(b) " + count + " fetches of a 1 KiB body, per fetch, median of " +
                  std::to_string(kSeriesRuns) + " series");
    // The three programs get the same URL, count and body size and take turns, so their series can
    // be divided by one another. Only the library's program takes a time-out argument.
    const std::vector<Series> series =
        timeInTurns(context,
                    {{context.tool("kybench_kyhttp"), "repeat", url, count, size, timeoutText()},
                     {context.tool("kybench_libcurl"), "repeat", url, count, size},
                     {context.tool("kybench_bare"), "repeat", url, count, size}},
                    kSeriesRuns, true);
    const Series& ky = series[0];
    const Series& curl = series[1];
    const Series& bare = series[2];
    // Converts the seconds of a whole series to microseconds per fetch. With 2000 fetches the
    // factor is 500, so a series of 0.3 s is 150 us per fetch. parseOptions keeps fetches at 1 or
    // more, so this never divides by zero.
    const double perFetch = 1e6 / context.options.fetches;
    auto micros = [&](double seconds) { return seconds > 0 ? seconds * perFetch : -1; };
    KyRow row = newDownloaderRow(micros(ky.median), micros(curl.median));
    if (!ky.failure.empty() || !curl.failure.empty()) {
        row.note = "failed: " + ky.failure + curl.failure;
    } else {
        char text[128];
        std::snprintf(text, sizeof text, "best %.1f vs %.1f us", micros(ky.best),
                      micros(curl.best));
        row.note = text;
    }
    table.add(row);

    // A second row that sets the same kyhttp figure against the bare loop in place of libcurl. The
    // verdict is written out here as a share of the limit: 165 us over 150 us gives "x1.10 of it".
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
    // Positional, in the member order fetch, curl, limit.
    return {row.kyhttp, row.baseline, limit.baseline};
}

// The "Collected : N" figure of a callgrind run, or -1.
double callgrindInstructions(const Context& context, const std::vector<std::string>& argv,
                             std::string* problem) {
    // Valgrind's own options must come before the program to be measured, so argv is appended
    // last. The profile file goes to the scratch folder, which keeps it out of the current
    // directory.
    std::vector<std::string> command = {context.options.valgrind, "--tool=callgrind",
                                        "--callgrind-out-file=" + context.scratch +
                                            "/callgrind.out"};
    command.insert(command.end(), argv.begin(), argv.end());
    const KyRun run = context.runner.run(command);
    // Valgrind writes its summary to standard error. A program that ran well but left no such line
    // there counts as a failure, like one that exited with an error.
    const std::string::size_type at = run.err.find("Collected :");
    if (!run.ok() || at == std::string::npos) {
        *problem = describeFailure(run);
        return -1;
    }
    // atof skips the blanks after the colon and stops after the first number. A double holds whole
    // counts exactly up to 2 to the power 53.
    return std::atof(run.err.c_str() + at + std::strlen("Collected :"));
}

using CommandFor = std::function<std::vector<std::string>(const std::string& url)>;

// The whole count over the large body, and in the note the count past the
// start-up: the large body's count less the small one's, per extra byte.
KyRow instructionsRow(const Context& context, const std::string& figure,
                      const std::string& baselineName, const CommandFor& ky, const CommandFor& base,
                      const std::string& largeURL, const std::string& smallURL) {
    // Shared by the four callgrind runs below. A later failure overwrites an earlier one, and any
    // failure at all replaces the figures in the note.
    std::string problem;
    const double bytes = static_cast<double>(context.largeBytes);
    // With 256 MiB this is 268,435,456 - 1,024 = 268,434,432 bytes, the part of the large fetch
    // that the small one does not have.
    const double extraBytes = static_cast<double>(context.largeBytes - kSmallBodyBytes);
    // The two callbacks build the same command for whichever URL they get. The large and small
    // counts thus come from the same program and options, which is what makes subtracting them
    // meaningful.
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
    // Worked example: 136,217,216 instructions for the large body and 2,000,000 for the small one.
    // The row shows 136,217,216 / 268,435,456, about 0.5075, while the note shows 134,217,216 /
    // 268,434,432 = 0.5000, the cost per byte without start-up.
    std::snprintf(text, sizeof text, "%.0f vs %.0f M; past start-up %.4f vs %.4f instr/B",
                  kyCount / 1e6, baseCount / 1e6, (kyCount - kyStart) / extraBytes,
                  (baseCount - baseStart) / extraBytes);
    // A failed count is -1 and would make the formatted numbers meaningless, so the text is used
    // only when all four runs succeeded.
    row.note = problem.empty() ? text : problem;
    return row;
}

// (c): whole programs under callgrind, start-up included.
void instructions(const Context& context, KyTable& table) {
    table.section("(c) instructions per body byte under callgrind, " + mib(context.largeBytes) +
                  " body, whole program");
    // The empty folder is the Content-Length route. The small body is fetched over the same route
    // as the large one, so that the start-up count subtracted belongs to the same kind of
    // transfer.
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
        // The callbacks capture by reference. That is sound because instructionsRow calls them
        // before it returns and does not keep them.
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

// Makes one run of each client, not a median. Both commands must write to output, because the file
// is compared and removed here.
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
    // Must come before the baseline runs, which writes to the same path. Only kyhttp's file is
    // compared, and only if its run succeeded.
    const bool kySame = kyRun.ok() && sameFileContent(output, served);
    // Removed between the runs so that the baseline starts without a file, as kyhttp did, and the
    // two large outputs never take up disk space together.
    std::remove(output.c_str());
    const KyRun baseRun = context.runner.measure(base);
    std::remove(output.c_str());
    row.kyhttp = kyRun.ok() ? static_cast<double>(kyRun.maxRssKiB) / 1024 : -1;
    row.baseline = baseRun.ok() ? static_cast<double>(baseRun.maxRssKiB) / 1024 : -1;
    char text[160];
    // The goal is judged on kyhttp's size alone and strictly: 15.9 MiB is met, 16.0 is not. The
    // test for more than zero keeps the -1 of a failed run from counting as a very small size.
    std::snprintf(text, sizeof text, "goal < %.0f MiB: %s; %.2f s vs %.2f s", kRssGoalMiB,
                  row.kyhttp > 0 && row.kyhttp < kRssGoalMiB ? "met" : "NOT MET", kyRun.wallSeconds,
                  baseRun.wallSeconds);
    row.note = text;
    if (!kyRun.ok()) {
        row.note = "kyhttp failed: " + describeFailure(kyRun);
    } else if (!kySame) {
        row.note = "OUTPUT WRONG: the file differs from the served one";
    }
    // Appended rather than assigned, so a failure of the baseline does not hide what was said
    // about kyhttp.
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
    // This is subtracted twice for kyhttp and once for libcurl, since kyhttp gathers the body in a
    // block of its own besides the destination. With 256 MiB, peaks of 520 and 262 MiB give 520 -
    // 512 = 8 and 262 - 256 = 6.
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
    // If either size is missing the subtraction above gave a negative number without meaning, so
    // the formatted text is dropped.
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
    // These first goals divide kyhttp's rate by the rate it is held against, so more is better and
    // 1.0 means level. A route that failed shows as "n/a".
    printGoal("4-argument fetch against libcurl into a buffer (goal x1.0 or better)",
              ratio(byLength.buffer, byLength.curlBuffer),
              ratio(chunked.buffer, chunked.curlBuffer));
    printGoal("4-argument fetch against the streaming form (goal within x1.25, so x0.8 or more)",
              ratio(byLength.buffer, byLength.stream), ratio(chunked.buffer, chunked.stream));
    printGoal("streaming form against libcurl with a write callback (goal x1.0 or better)",
              ratio(byLength.stream, byLength.curlStream),
              ratio(chunked.stream, chunked.curlStream));
    // The direction turns round here: these are times per fetch, so a smaller factor is better and
    // 1.1 is the most the goal allows.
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

// --- (f), (g): https from nginx with TLS --------------------------------

// The goal of each https figure: kyhttp within this factor of curl's.
constexpr double kHttpsGoalFactor = 1.10;
// (g) is a series of full handshakes: fewer fetches keep it short.
constexpr int kMaxHttpsFetches = 1000;

// Where the https rows fetch from and what both sides trust.
struct HttpsSetting {
    // Scheme, address and port without a path; callers append paths that begin with a slash.
    std::string base;        // https://127.0.0.1:PORT
    std::string caFile;      // the throw-away CA of the server's certificate
    // Stays empty when kyfetch is not measured, and the setting line then says so. After a failed
    // probe it holds the reason instead of a session name.
    std::string kySession;   // what kyfetch -v says it negotiated
    std::string curlSession; // what curl -v says
};

// Client CPU seconds (user and system, the whole program) of a series of
// runs, and the wall time of each: the program's own seconds= field when it
// has one, else the whole run's.
struct CpuSeries {
    // CPU and elapsed time are kept apart: (f) compares CPU and shows rates from the elapsed time,
    // while (g) compares elapsed time and mentions CPU in its note.
    double medianCpu = -1;
    double bestCpu = -1;
    double medianSeconds = -1;
    std::string failure;
};

// Takes turns as timeInTurns does but treats failure differently: a command that fails is passed
// over in later rounds while the others go on to their full number of runs.
std::vector<CpuSeries> cpuInTurns(const Context& context,
                                  const std::vector<std::vector<std::string>>& commands, int runs) {
    std::vector<std::vector<double>> cpu(commands.size()), seconds(commands.size());
    std::vector<CpuSeries> series(commands.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t c = 0; c < commands.size(); ++c) {
            if (!series[c].failure.empty()) {
                continue;
            }
            const KyRun run = context.runner.measure(commands[c]);
            if (!run.ok()) {
                series[c].failure = describeFailure(run);
                continue;
            }
            cpu[c].push_back(run.cpuSeconds);
            // Not every command prints seconds=; kyfetch and curl are run here too. A missing or
            // zero field therefore falls back to the wall time and is not a failure, unlike in
            // timeOnce.
            const double field = run.field("seconds");
            seconds[c].push_back(field > 0 ? field : run.wallSeconds);
        }
    }
    for (size_t c = 0; c < commands.size(); ++c) {
        // A command that failed after some good runs keeps its failure text and gets no medians,
        // so a figure never rests on fewer runs than its title states.
        if (series[c].failure.empty() && !cpu[c].empty()) {
            series[c].medianCpu = medianOf(cpu[c]);
            series[c].bestCpu = *std::min_element(cpu[c].begin(), cpu[c].end());
            series[c].medianSeconds = medianOf(seconds[c]);
        }
    }
    return series;
}

// The order is the program with its fixed options, then --cacert and the file, then the rest, as
// in "curl -s --cacert CA -o /dev/null URL". For the benchmark programs the option thus comes
// before the mode word, such as stream or repeat.
std::vector<std::string> withCaFile(const std::vector<std::string>& tool, const std::string& caFile,
                                    const std::vector<std::string>& rest) {
    std::vector<std::string> command = tool;
    command.push_back("--cacert");
    command.push_back(caFile);
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

std::vector<std::string> kyfetchHttps(const Context& context, const HttpsSetting& https,
                                      const std::string& output, const std::string& url) {
    return withCaFile({context.options.kyfetch}, https.caFile, {"-o", output, url});
}

std::vector<std::string> curlHttps(const Context& context, const HttpsSetting& https,
                                   const std::string& output, const std::string& url) {
    return withCaFile({context.options.curl, "-s"}, https.caFile, {"-o", output, url});
}

std::vector<std::string> libraryHttps(const Context& context, const HttpsSetting& https,
                                      const char* tool, const std::vector<std::string>& rest) {
    return withCaFile({context.tool(tool)}, https.caFile, rest);
}

// "TLSv1.3 / TLS_AES_256_GCM_SHA384" from a curl-style "* SSL connection
// using ..." line of -v, or what went wrong.
std::string sessionOf(const Context& context, const std::vector<std::string>& argv) {
    // The command must include -v, since the line looked for is in the verbose output on standard
    // error. A failure is returned as text in the form "? (...)", so it shows in the printed
    // setting and does not stop the measurements.
    const KyRun run = context.runner.run(argv);
    const std::string marker = "SSL connection using ";
    const std::string::size_type at = run.err.find(marker);
    if (!run.ok() || at == std::string::npos) {
        return "? (" + describeFailure(run) + ")";
    }
    return firstLine(run.err.substr(at + marker.size()));
}

// The limit itself counts as met. A factor of 1.08 is met, 1.15 is not, and neither is the -1 of a
// missing measurement.
std::string goalText(double factor) {
    return factor > 0 && factor <= kHttpsGoalFactor ? "met" : "NOT MET";
}

// What the https rows measured, for the closing note: kyhttp's figure over
// the baseline's, by length and chunked.
struct HttpsFigures {
    // While false, setting holds the reason why the https rows were left out. Once true, it
    // describes the server and the negotiated sessions.
    bool measured = false;
    // Slot 0 is the Content-Length route and slot 1 the chunked one, here and in streamCpu.
    double kyfetchCpu[2] = {-1, -1};
    double streamCpu[2] = {-1, -1};
    double smallFetch = -1;
    double smallCpu = -1;
    std::string setting;
    std::string largeBody; // "256 MiB"
};

// The row compares CPU seconds, and bytes is used only for the MiB/s in the note. After a failure
// on either side the row returns early, so the note gives the reason instead of factors built from
// -1.
KyRow cpuRow(const std::string& figure, const std::string& baselineName, const CpuSeries& ky,
             const CpuSeries& base, uint64_t bytes) {
    KyRow row;
    row.figure = figure;
    row.unit = "s";
    row.better = Better::Lower;
    row.kyhttp = ky.medianCpu;
    row.baseline = base.medianCpu;
    row.baselineName = baselineName;
    if (!ky.failure.empty() || !base.failure.empty()) {
        row.note = "failed: " + ky.failure + base.failure;
        return row;
    }
    const double factor = ratio(ky.medianCpu, base.medianCpu);
    const double mibs = static_cast<double>(bytes) / kMiB;
    // snprintf cuts a longer text off at this size rather than writing past the end.
    char text[200];
    std::snprintf(text, sizeof text,
                  "CPU %s of the baseline's (goal within x%.2f: %s); best %.3f vs %.3f s; "
                  "%.0f vs %.0f MiB/s",
                  factorText(factor).c_str(), kHttpsGoalFactor, goalText(factor).c_str(),
                  ky.bestCpu, base.bestCpu, perSecond(mibs, ky.medianSeconds),
                  perSecond(mibs, base.medianSeconds));
    row.note = text;
    return row;
}

// (f) for one route: each client once to a file (checked), then timed to
// /dev/null, turn about.
void httpsThroughput(const Context& context, const HttpsSetting& https, KyTable& table,
                     const std::string& route, const std::string& path, int slot,
                     HttpsFigures& figures) {
    const std::string url = https.base + path;
    // The reference is the first server's file, not the copy under the TLS server. The output
    // check therefore also covers what shareFile put there.
    const std::string served = context.docRoot + "/large.bin";
    const std::string output = context.scratch + "/large-tls.out";
    const int runs = context.options.runs;
    table.section("(f) " + mib(context.largeBytes) + " body over https " + route +
                  ", client CPU (user + system) of the whole program, median of " +
                  std::to_string(runs));
    std::string problem;
    // Writes to a real file for the check. The timed commands further down repeat it with
    // /dev/null, so disk writes stay out of the CPU figures.
    const std::vector<std::string> stream =
        libraryHttps(context, https, "kybench_kyhttp", {"stream", url, output, timeoutText()});
    if (!checkOutput(context, stream, output, served, &problem)) {
        KyRow failed;
        failed.figure = "fetch over https (streaming) output check";
        failed.note = problem;
        table.add(failed);
    }
    if (!context.options.kyfetch.empty()) {
        const std::vector<CpuSeries> both =
            cpuInTurns(context,
                       {kyfetchHttps(context, https, "/dev/null", url),
                        curlHttps(context, https, "/dev/null", url)},
                       runs);
        KyRow row = cpuRow("kyfetch --cacert CA -o /dev/null", "curl -s --cacert CA -o /dev/null",
                           both[0], both[1], context.largeBytes);
        if (!checkOutput(context, kyfetchHttps(context, https, output, url), output, served,
                         &problem)) {
            row.note = "OUTPUT WRONG: " + problem;
        }
        // slot indexes an array of two and must be 0 or 1. If either series failed, ratio stores
        // -1.
        figures.kyfetchCpu[slot] = ratio(both[0].medianCpu, both[1].medianCpu);
        table.add(row);
    }
    const std::vector<CpuSeries> library =
        cpuInTurns(context,
                   {libraryHttps(context, https, "kybench_kyhttp",
                                 {"stream", url, "/dev/null", timeoutText()}),
                    libraryHttps(context, https, "kybench_libcurl", {"stream", url, "/dev/null"})},
                   runs);
    table.add(cpuRow("fetch, streaming form", "libcurl, write callback", library[0], library[1],
                     context.largeBytes));
    figures.streamCpu[slot] = ratio(library[0].medianCpu, library[1].medianCpu);
}

// (g): a series of small fetches over https in one process, a new client
// object (so a new TLS context and a full handshake) each.
void httpsSmallFetches(const Context& context, const HttpsSetting& https, KyTable& table,
                       HttpsFigures& figures) {
    const std::string url = https.base + "/small.bin";
    // The default of 2000 becomes 1000, while --fetches 300 stays 300. Titles, arguments and the
    // division below must use this value and not options.fetches.
    const int fetches = std::min(context.options.fetches, kMaxHttpsFetches);
    const std::string count = std::to_string(fetches);
    const std::string size = std::to_string(kSmallBodyBytes);
    table.section("(g) " + count + " fetches of a 1 KiB body over https, per fetch, median of " +
                  std::to_string(kSeriesRuns) + " series");
    const std::vector<CpuSeries> series =
        cpuInTurns(context,
                   {libraryHttps(context, https, "kybench_kyhttp",
                                 {"repeat", url, count, size, timeoutText()}),
                    libraryHttps(context, https, "kybench_libcurl", {"repeat", url, count, size})},
                   kSeriesRuns);
    const CpuSeries& ky = series[0];
    const CpuSeries& curl = series[1];
    // Divides by the capped count: a series of 1.5 s over 1000 fetches is 1500 us each.
    auto micros = [&](double seconds) { return seconds > 0 ? seconds * 1e6 / fetches : -1; };
    KyRow row = newDownloaderRow(micros(ky.medianSeconds), micros(curl.medianSeconds));
    if (!ky.failure.empty() || !curl.failure.empty()) {
        row.note = "failed: " + ky.failure + curl.failure;
    } else {
        const double factor = ratio(row.kyhttp, row.baseline);
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s of libcurl's time (goal within x%.2f: %s); CPU per fetch %.0f vs "
                      "%.0f us",
                      factorText(factor).c_str(), kHttpsGoalFactor, goalText(factor).c_str(),
                      micros(ky.medianCpu), micros(curl.medianCpu));
        row.note = text;
        // Stored only when both series succeeded; otherwise both fields stay at -1 and the closing
        // note prints "n/a".
        figures.smallFetch = factor;
        figures.smallCpu = ratio(ky.medianCpu, curl.medianCpu);
    }
    table.add(row);
}

// --- (i) fetch after fetch on one downloader ------------------------------

// The goals of (i), as factors of libcurl's time: on a kept connection, and
// on new connections that resume the TLS session.
constexpr double kKeptGoal = 1.0;
constexpr double kResumedGoal = 1.2;
// New connections with resumed sessions are slow enough to need fewer.
constexpr int kMaxResumedFetches = 300;
// The series of two origins in turn.
constexpr int kTwoOriginFetches = 100;
// Series of (i) per client: the short ones spread more than those of (b).
constexpr int kKeptSeries = 9;

// What (i) measured: kyhttp's time per fetch over libcurl's, per row.
struct KeptFigures {
    std::vector<std::pair<std::string, double>> factors; // row name, factor
    std::vector<double> goals;
};

struct KeptCase {
    std::string name;
    std::string mode; // "reuse" or "resume" of kybench_kyhttp and kybench_libcurl
    std::string urls; // URL or URL1,URL2
    int fetches;
    double goal;
};

// One row of (i): both clients in turn, and one more kyhttp run whose
// counts show that connections were reused or sessions resumed.
void keptRow(const Context& context, const std::string& caFile, const KeptCase& kept,
             KyTable& table, KeptFigures& figures) {
    auto command = [&](const char* tool) {
        std::vector<std::string> argv = {context.tool(tool)};
        if (!caFile.empty()) {
            argv.insert(argv.end(), {"--cacert", caFile});
        }
        argv.insert(argv.end(), {kept.mode, kept.urls, std::to_string(kept.fetches),
                                 std::to_string(kSmallBodyBytes)});
        return argv;
    };
    const std::vector<CpuSeries> series =
        cpuInTurns(context, {command("kybench_kyhttp"), command("kybench_libcurl")}, kKeptSeries);
    auto micros = [&](double seconds) {
        return seconds > 0 ? seconds * 1e6 / kept.fetches : -1;
    };
    KyRow row;
    row.figure = kept.name + ", " + std::to_string(kept.fetches) + " fetches";
    row.unit = "us";
    row.better = Better::Lower;
    row.kyhttp = micros(series[0].medianSeconds);
    row.baseline = micros(series[1].medianSeconds);
    row.baselineName = "libcurl, one easy handle";
    if (!series[0].failure.empty() || !series[1].failure.empty()) {
        row.note = "failed: " + series[0].failure + series[1].failure;
        table.add(row);
        return;
    }
    const KyRun counted = context.runner.run(command("kybench_kyhttp"));
    const double factor = ratio(row.kyhttp, row.baseline);
    char text[200];
    std::snprintf(text, sizeof text, "%s of libcurl's time (goal x%.2f: %s); reused %.0f, "
                  "resumed %.0f of %d",
                  factorText(factor).c_str(), kept.goal,
                  factor > 0 && factor <= kept.goal ? "met" : "NOT MET", counted.field("reused"),
                  counted.field("resumed"), kept.fetches);
    row.note = text;
    table.add(row);
    figures.factors.emplace_back(kept.name, factor);
    figures.goals.push_back(kept.goal);
}

// (i) over http: the nginx of the other rows, and a second one for the row
// of two origins.
void keptHttpRows(const Context& context, KyTable& table, KeptFigures& figures) {
    table.section("(i) fetch after fetch of a 1 KiB body on one downloader keeping its "
                  "connections, per fetch, median of " + std::to_string(kKeptSeries) +
                  " series");
    const std::string small = context.url("/small.bin");
    keptRow(context, "", {"http, one connection", "reuse", small, context.options.fetches,
                          kKeptGoal},
            table, figures);
    kytest::KyNginxPeer other;
    other.addServerConfig("access_log off; sendfile on; tcp_nopush on;");
    const testing::AssertionResult started =
        other.folder().makeDir("www") &&
                writeBodyFile(other.docRoot() + "/small.bin", kSmallBodyBytes)
            ? other.start()
            : testing::AssertionFailure() << "cannot write its body file";
    if (!started) {
        KyRow failed;
        failed.figure = "http, two origins in turn";
        failed.note = std::string("the second nginx did not start: ") + started.message();
        table.add(failed);
        return;
    }
    const std::string second = "http://127.0.0.1:" + std::to_string(other.port()) + "/small.bin";
    keptRow(context, "", {"http, two origins in turn", "reuse", small + "," + second,
                          kTwoOriginFetches, kKeptGoal},
            table, figures);
}

// (i) over https: nginx with TLS 1.3 alone, on one connection and on new
// connections resuming the session of the one before.
void keptHttpsRows(const Context& context, const HttpsSetting& https, KyTable& table,
                   KeptFigures& figures) {
    const std::string small = https.base + "/small.bin";
    const int resumed = std::min(context.options.fetches, kMaxResumedFetches);
    keptRow(context, https.caFile, {"https, one connection", "reuse", small,
                                    context.options.fetches, kKeptGoal},
            table, figures);
    keptRow(context, https.caFile, {"https, new connections, resumed sessions", "resume", small,
                                    resumed, kResumedGoal},
            table, figures);
}

void printKeptNote(const KeptFigures& figures) {
    std::printf("\nFetch after fetch on one downloader against one libcurl handle:\n");
    for (size_t i = 0; i < figures.factors.size(); ++i) {
        const double factor = figures.factors[i].second;
        std::printf("  %s: %s of libcurl's time (goal x%.2f: %s)\n",
                    figures.factors[i].first.c_str(), factorText(factor).c_str(), figures.goals[i],
                    factor > 0 && factor <= figures.goals[i] ? "met" : "NOT MET");
    }
}

// Makes the file of docRoot available under the other server's folder too.
bool shareFile(const std::string& from, const std::string& to, uint64_t size) {
    // A hard link costs no copying, and both servers then read the same cached pages. Linking
    // fails across file systems, for example, and the file is then written anew. It must have the
    // same content, because the https output is compared with the first server's file.
    return ::link(from.c_str(), to.c_str()) == 0 || writeBodyFile(to, size);
}

// (f) and (g): a second nginx with TLS 1.3 alone, so both sides agree on the
// version (and, with OpenSSL's defaults on both, on the cipher suite and
// group), a certificate of RSA 2048 from a throw-away CA that both sides
// are given as their CA file, so neither loads the system's bundle.
HttpsFigures measureHttps(const Context& context, KyTable& table, KeptFigures& kept) {
    HttpsFigures figures;
    figures.largeBody = mib(context.largeBytes);
    kytest::KyTestCertificates certificates;
    const testing::AssertionResult made = certificates.make();
    if (!made) {
        figures.setting = std::string("no certificates: ") + made.message();
        return figures;
    }
    kytest::KyNginxTlsPeer nginx(certificates.certificate(kytest::KyServerCertificate::Good),
                                 certificates.key(), "TLSv1.3");
    nginx.addServerConfig("access_log off; sendfile on; tcp_nopush on;");
    const std::string root = nginx.docRoot();
    if (!nginx.folder().makeDir("www") ||
        !shareFile(context.docRoot + "/small.bin", root + "/small.bin", kSmallBodyBytes) ||
        !shareFile(context.docRoot + "/large.bin", root + "/large.bin", context.largeBytes)) {
        figures.setting = "cannot share the body files with nginx with TLS";
        return figures;
    }
    const testing::AssertionResult started = nginx.start();
    if (!started) {
        figures.setting = std::string("nginx with TLS did not start: ") + started.message();
        return figures;
    }
    HttpsSetting https;
    https.base = nginx.httpsUrl("");
    https.caFile = certificates.caFile();
    const std::string small = https.base + "/small.bin";
    if (!context.options.kyfetch.empty()) {
        https.kySession = sessionOf(context, withCaFile({context.options.kyfetch, "-v"},
                                                        https.caFile, {"-o", "/dev/null", small}));
    }
    https.curlSession = sessionOf(context, withCaFile({context.options.curl, "-s", "-v"},
                                                      https.caFile, {"-o", "/dev/null", small}));
    figures.setting = "nginx allows TLS 1.3 alone; RSA 2048 server certificate; both sides "
                      "verify it against the same CA file; negotiated: kyfetch " +
                      (https.kySession.empty() ? std::string("not measured") : https.kySession) +
                      ", curl " + https.curlSession;
    if (!context.options.keptOnly) {
        httpsThroughput(context, https, table, "by Content-Length", "/large.bin", 0, figures);
        httpsThroughput(context, https, table, "chunked", "/chunked/large.bin", 1, figures);
        httpsSmallFetches(context, https, table, figures);
        figures.measured = true;
    }
    keptHttpsRows(context, https, table, kept);
    return figures;
}

// Relies on measureHttps or compare having set the setting text, which is printed in both cases.
void printHttpsNote(const HttpsFigures& https) {
    if (!https.measured) {
        std::printf("\nhttps rows (f), (g) left out: %s.\n", https.setting.c_str());
        return;
    }
    std::printf("\nhttps: %s.\n", https.setting.c_str());
    char goal[80];
    std::snprintf(goal, sizeof goal, "(goal within x%.2f)", kHttpsGoalFactor);
    std::printf("%s over https, kyfetch's CPU over curl's %s: by length %s, chunked %s\n",
                https.largeBody.c_str(), goal, factorText(https.kyfetchCpu[0]).c_str(),
                factorText(https.kyfetchCpu[1]).c_str());
    std::printf("%s over https, the streaming fetch's CPU over libcurl's %s: by length %s, "
                "chunked %s\n",
                https.largeBody.c_str(), goal, factorText(https.streamCpu[0]).c_str(),
                factorText(https.streamCpu[1]).c_str());
    std::printf("1 KiB over https, a new downloader against a new libcurl easy handle %s: time "
                "%s, CPU %s\n",
                goal, factorText(https.smallFetch).c_str(), factorText(https.smallCpu).c_str());
}

// --- (h) chunked bodies from a server that is never the slower side ------

// The chunk sizes of (h); 0 stands for the same body by Content-Length.
constexpr uint64_t kFramedChunks[] = {4 * 1024, 16 * 1024, 64 * 1024, 0};
constexpr uint64_t kFramedSizes[] = {1 * kMiB, 16 * kMiB, 256 * kMiB};
constexpr uint64_t kQuickFramedSizes[] = {1 * kMiB, 16 * kMiB, 32 * kMiB};
// Up to this size the 4-argument fetch has a goal against libcurl of its own:
// its rows also show the memory floor and the same fetch repeated in one
// process, where the gathering memory is no longer fresh.
constexpr uint64_t kFramedBufferGoalBytes = 16 * kMiB;
// The fetches of one repeated run.
constexpr int kFramedRepeats = 20;
// The fetch whose receives are counted: what many application servers send.
constexpr uint64_t kCountedBytes = 16 * kMiB;
// Goals of (h): the factor to libcurl, and of the large buffer fetch to the
// same fetch by length.
constexpr double kFramedGoal = 1.0;
constexpr double kLargeBufferToLengthGoal = 1.25;
constexpr double kReceivesGoal = 2.0;

std::vector<uint64_t> framedSizes(const Options& options) {
    if (options.quick) {
        return {std::begin(kQuickFramedSizes), std::end(kQuickFramedSizes)};
    }
    return {std::begin(kFramedSizes), std::end(kFramedSizes)};
}

std::string chunkName(uint64_t chunkBytes) {
    return chunkBytes == 0 ? "by length" : std::to_string(chunkBytes / 1024) + " KiB chunks";
}

std::string framedFile(uint64_t chunkBytes, uint64_t bytes) {
    return "c" + std::to_string(chunkBytes) + "-" + std::to_string(bytes);
}

std::string framedBody(uint64_t bytes) {
    return "body-" + std::to_string(bytes) + ".bin";
}

// What (h) measured, MiB/s medians by [chunk][size], for the closing note.
struct FramedFigures {
    // held: the buffer form with setHoldBodyInSocket.
    std::vector<std::vector<double>> stream, curlStream, buffer, curlBuffer, held;
    double kyReceives = -1;
    double curlReceives = -1;
    const char* receivesBaseline = "libcurl's";
    bool ran = false;
};

// The receives (recvfrom and recvmsg calls) of one run under strace -c, or -1.
double countReceives(const Context& context, const std::vector<std::string>& argv) {
    const std::string counts = context.scratch + "/strace.txt";
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-c", "-e",
                                       "trace=recvfrom,recvmsg", "-o", counts};
    traced.insert(traced.end(), argv.begin(), argv.end());
    if (!context.runner.run(traced).ok()) {
        return -1;
    }
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    double calls = 0;
    bool seen = false;
    const std::string text = readText(counts);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find("recvfrom") == std::string::npos && line.find("recvmsg") == std::string::npos) {
            continue;
        }
        double percent = 0, seconds = 0, perCall = 0, count = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &percent, &seconds, &perCall, &count) ==
            4) {
            calls += count;
            seen = true;
        }
    }
    return seen ? calls : -1;
}

bool writeFramedFiles(const std::string& folder, const std::vector<uint64_t>& sizes) {
    for (uint64_t bytes : sizes) {
        const std::string body = folder + "/" + framedBody(bytes);
        if (!writeBodyFile(body, bytes)) {
            return false;
        }
        for (uint64_t chunk : kFramedChunks) {
            if (!writeFramedResponse(body, folder + "/" + framedFile(chunk, bytes), chunk)) {
                return false;
            }
        }
    }
    return true;
}

// One route and size: both forms of both clients, in turns, after a check
// of each form's output.
void framedRoute(const Context& context, KyTable& table, const std::string& base,
                 const std::string& folder, uint64_t chunk, uint64_t bytes, double byLengthBuffer,
                 double* figures) {
    const std::string url = base + "/" + framedFile(chunk, bytes);
    const std::string output = context.scratch + "/framed.out";
    const std::string size = std::to_string(bytes);
    const std::string what = chunkName(chunk) + ", " + mib(bytes);
    std::string problem;
    if (!checkOutput(context,
                     {context.tool("kybench_kyhttp"), "stream", url, output, timeoutText()}, output,
                     folder + "/" + framedBody(bytes), &problem)) {
        KyRow failed;
        failed.figure = what + ": output check";
        failed.note = problem;
        table.add(failed);
        return;
    }
    std::vector<std::vector<std::string>> commands = {
        {context.tool("kybench_kyhttp"), "stream", url, "/dev/null", timeoutText()},
        {context.tool("kybench_libcurl"), "stream", url, "/dev/null"},
        {context.tool("kybench_kyhttp"), "buffer", url, size, timeoutText()},
        {context.tool("kybench_libcurl"), "buffer", url, size}};
    const bool goalSize = bytes <= kFramedBufferGoalBytes;
    if (goalSize) {
        // In turn with the others: what fresh memory costs changes with the
        // machine's state.
        const std::string repeats = std::to_string(kFramedRepeats);
        commands.push_back({context.tool("kybench_bare"), "gather", size});
        commands.push_back(
            {context.tool("kybench_kyhttp"), "repeat", url, repeats, size, timeoutText()});
        commands.push_back({context.tool("kybench_libcurl"), "repeat", url, repeats, size});
    }
    // The buffer form with setHoldBodyInSocket.
    commands.push_back({context.tool("kybench_kyhttp"), "held", url, size, timeoutText()});
    const size_t held = commands.size() - 1;
    const std::vector<Series> runs = timeInTurns(context, commands, context.options.runs, true);
    const KyRow stream = throughputRow(what + ", streaming", "libcurl, write callback", runs[0],
                                       runs[1], bytes);
    KyRow buffer = throughputRow(what + ", 4-argument", "libcurl into a buffer", runs[2], runs[3],
                                 bytes);
    if (chunk != 0 && byLengthBuffer > 0 && buffer.kyhttp > 0) {
        buffer.note += "; " + factorText(buffer.kyhttp / byLengthBuffer) + " of by length";
    }
    if (goalSize && runs[4].failure.empty() && runs[2].median > 0) {
        char floor[96];
        std::snprintf(floor, sizeof floor, "; memory floor %.2f of its %.2f ms",
                      runs[4].median * 1000, runs[2].median * 1000);
        buffer.note += floor;
    }
    KyRow heldRow = throughputRow(what + ", 4-argument, held in the socket",
                                  "libcurl into a buffer", runs[held], runs[3], bytes);
    table.add(stream);
    table.add(buffer);
    table.add(heldRow);
    if (goalSize) {
        table.add(throughputRow(what + ", 4-argument, " + std::to_string(kFramedRepeats) +
                                    " in one process",
                                "libcurl into a buffer", runs[5], runs[6],
                                bytes * static_cast<uint64_t>(kFramedRepeats)));
    }
    figures[0] = stream.kyhttp;
    figures[1] = stream.baseline;
    figures[2] = buffer.kyhttp;
    figures[3] = buffer.baseline;
    figures[4] = heldRow.kyhttp;
}

void receivesRows(const Context& context, KyTable& table, const std::string& base,
                  FramedFigures& figures) {
    const std::string size = std::to_string(kCountedBytes);
    for (uint64_t chunk : kFramedChunks) {
        const std::string url = base + "/" + framedFile(chunk, kCountedBytes);
        const double kyStream = countReceives(
            context, {context.tool("kybench_kyhttp"), "stream", url, "/dev/null", timeoutText()});
        const double curlStream =
            countReceives(context, {context.tool("kybench_libcurl"), "stream", url, "/dev/null"});
        const double kyBuffer = countReceives(
            context, {context.tool("kybench_kyhttp"), "buffer", url, size, timeoutText()});
        const double curlBuffer =
            countReceives(context, {context.tool("kybench_libcurl"), "buffer", url, size});
        KyRow row;
        row.figure = "receives, " + chunkName(chunk) + ", " + mib(kCountedBytes) + ", streaming";
        row.unit = "calls";
        row.better = Better::Lower;
        row.kyhttp = kyStream;
        row.baseline = curlStream;
        row.baselineName = "libcurl, write callback";
        char note[96];
        std::snprintf(note, sizeof note, "4-argument: %.0f vs %.0f into a buffer", kyBuffer,
                      curlBuffer);
        row.note = note;
        table.add(row);
        if (chunk == kFramedChunks[0]) {
            figures.kyReceives = kyStream > kyBuffer ? kyStream : kyBuffer;
            figures.curlReceives = curlStream;
        }
    }
    if (!context.options.kyfetch.empty()) {
        const std::string url = base + "/" + framedFile(kFramedChunks[0], kCountedBytes);
        KyRow row;
        row.figure = "receives, " + chunkName(kFramedChunks[0]) + ", " + mib(kCountedBytes) +
                     ", kyfetch -o /dev/null";
        row.unit = "calls";
        row.better = Better::Lower;
        row.kyhttp = countReceives(context, kyfetchCommand(context, "/dev/null", url));
        row.baseline = countReceives(context, curlCommand(context, "/dev/null", url));
        row.baselineName = "curl -s -o /dev/null";
        table.add(row);
        figures.kyReceives = row.kyhttp;
        figures.curlReceives = row.baseline;
        figures.receivesBaseline = "curl's";
    }
}

// (h): pre-framed responses sent by sendfile(2) from a server of our own.
FramedFigures framedBodies(const Context& context, KyTable& table) {
    FramedFigures figures;
    const std::string folder = context.scratch + "/framed";
    const std::vector<uint64_t> sizes = framedSizes(context.options);
    KyBenchServer server;
    table.section("(h) chunked and by length from a sendfile(2) server of our own, median of " +
                  std::to_string(context.options.runs));
    if (::mkdir(folder.c_str(), 0755) != 0 || !writeFramedFiles(folder, sizes) ||
        !server.start(context.tool("kybench_serve"), folder, context.scratch)) {
        KyRow failed;
        failed.figure = "the framed bodies could not be written or served";
        table.add(failed);
        return figures;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const size_t routes = std::size(kFramedChunks);
    for (auto* each : {&figures.stream, &figures.curlStream, &figures.buffer, &figures.curlBuffer,
                       &figures.held}) {
        each->assign(routes, std::vector<double>(sizes.size(), -1));
    }
    for (size_t s = 0; s < sizes.size(); ++s) {
        // By length first: the chunked buffer rows are set against it.
        for (size_t r = routes; r-- > 0;) {
            double five[5] = {-1, -1, -1, -1, -1};
            framedRoute(context, table, base, folder, kFramedChunks[r], sizes[s],
                        figures.buffer[routes - 1][s], five);
            figures.stream[r][s] = five[0];
            figures.curlStream[r][s] = five[1];
            figures.buffer[r][s] = five[2];
            figures.curlBuffer[r][s] = five[3];
            figures.held[r][s] = five[4];
        }
    }
    if (std::find(sizes.begin(), sizes.end(), kCountedBytes) != sizes.end()) {
        receivesRows(context, table, base, figures);
    }
    figures.ran = true;
    return figures;
}

void printFramedNote(const FramedFigures& figures, const std::vector<uint64_t>& sizes) {
    if (!figures.ran) {
        return;
    }
    std::printf("\n(h) goals, against the sendfile(2) server (factor: kyhttp's lead):\n");
    const size_t routes = std::size(kFramedChunks);
    for (size_t r = 0; r + 1 < routes; ++r) {
        for (size_t s = 0; s < sizes.size(); ++s) {
            const double stream = ratio(figures.stream[r][s], figures.curlStream[r][s]);
            const double buffer = ratio(figures.buffer[r][s], figures.curlBuffer[r][s]);
            const double held = ratio(figures.held[r][s], figures.curlBuffer[r][s]);
            const double toLength = ratio(figures.buffer[r][s], figures.buffer[routes - 1][s]);
            std::printf("  %-14s %8s: streaming %s (goal x%.2f), 4-argument %s, held in the "
                        "socket %s (goal x%.2f at 1 and 16 MiB), %s of by length (goal x%.2f at "
                        "256 MiB)\n",
                        chunkName(kFramedChunks[r]).c_str(), mib(sizes[s]).c_str(),
                        factorText(stream).c_str(), kFramedGoal, factorText(buffer).c_str(),
                        factorText(held).c_str(), kFramedGoal, factorText(toLength).c_str(),
                        1 / kLargeBufferToLengthGoal);
        }
    }
    std::printf("  receives for %s in %s: %.0f vs %s %.0f, %s of its count (goal at most "
                "x%.1f)\n",
                mib(kCountedBytes).c_str(), chunkName(kFramedChunks[0]).c_str(),
                figures.kyReceives, figures.receivesBaseline, figures.curlReceives,
                factorText(ratio(figures.kyReceives, figures.curlReceives)).c_str(),
                kReceivesGoal);
}

void printSetting(const Context& context, const std::string& nginx) {
    // curl prints its version on standard output, while nginx -v prints to standard error, hence
    // the different fields.
    const std::string curl = firstLine(context.runner.run({context.options.curl, "--version"}).out);
    const std::string nginxVersion = firstLine(context.runner.run({nginx, "-v"}).err);
    std::string cpu = "?";
    const std::string info = readText("/proc/cpuinfo");
    const std::string::size_type at = info.find("model name");
    if (at != std::string::npos) {
        // Skips the colon and the blank after it, so "model name : X" gives "X". The first
        // processor listed stands for all. Where the system has no such line the text stays "?".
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
               "                       [--fetches N] [--no-callgrind] [--quick] [--framed-only]\n"
               "                       [--kept-only]\n",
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
        } else if (arg == "--framed-only") {
            options.framedOnly = true;
        } else if (arg == "--kept-only") {
            options.keptOnly = true;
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
    if (options.framedOnly) {
        const FramedFigures framed = framedBodies(context, table);
        table.print(stdout);
        printFramedNote(framed, framedSizes(options));
        return 0;
    }
    if (options.keptOnly) {
        KeptFigures kept;
        keptHttpRows(context, table, kept);
        if (isTlsAvailable() != 0) {
            measureHttps(context, table, kept);
        }
        table.print(stdout);
        printKeptNote(kept);
        return 0;
    }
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
    std::fputs("measuring (h) framed bodies from a sendfile server...\n", stderr);
    const FramedFigures framed = framedBodies(context, table);
    std::fputs("measuring (i) fetch after fetch...\n", stderr);
    KeptFigures kept;
    keptHttpRows(context, table, kept);
    HttpsFigures https;
    if (isTlsAvailable() != 0) {
        std::fputs("measuring (f), (g), (i) https...\n", stderr);
        https = measureHttps(context, table, kept);
    } else {
        https.setting = "this build has no TLS engine";
    }
    table.print(stdout);
    printClosingNote(byLength, chunked, small);
    printHttpsNote(https);
    printFramedNote(framed, framedSizes(options));
    printKeptNote(kept);
    return 0;
}

} // namespace kybench

int main(int argc, char** argv) {
    return kybench::compare(argc, argv);
}
