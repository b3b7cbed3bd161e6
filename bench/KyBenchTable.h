#ifndef KYHTTP_BENCH_KYBENCHTABLE_H
#define KYHTTP_BENCH_KYBENCHTABLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace kybench {

// Which way a figure is better.
enum class Better { Higher, Lower };

// One line of the comparison: a figure of kyhttp beside the same figure of
// the baseline. "ahead" is the factor by which kyhttp is better (above 1:
// ahead, below 1: behind), whichever way the figure runs.
struct KyRow {
    std::string figure;
    std::string unit;
    double kyhttp = -1;   // negative: not measured
    double baseline = -1; // negative: not measured
    Better better = Better::Higher;
    std::string baselineName;
    std::string note;
    std::string verdict;    // shown in place of the "ahead" factor when set
    bool isSection = false; // a heading line: only figure is shown

    // kyhttp's lead as a factor, or a negative number when a side is missing.
    double ahead() const;
};

// Collects the rows and prints them as one aligned table.
class KyTable {
public:
    void add(const KyRow& row) { rows.push_back(row); }
    void section(const std::string& title);
    void print(FILE* out) const;

private:
    std::vector<KyRow> rows;
};

// A figure with three significant digits and its unit, or "n/a".
std::string formatFigure(double value, const std::string& unit);

} // namespace kybench

#endif
