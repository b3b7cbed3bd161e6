/*
 * Collects benchmark rows and prints them as one aligned text table. Printing first turns the rows
 * into text cells, then sizes each column from the heading and those cells, and only then writes
 * lines. A section row becomes a line of a single cell, and that cell count is how the later steps
 * tell it from a figure row.
 */
#include "KyBenchTable.h"

#include <algorithm>
#include <cmath>

namespace kybench {

namespace {

constexpr int kColumnGap = 2;

// Decimals shrink as the value grows: 123.4 gives 123, 12.34 gives 12.3 and 1.234 gives 1.23. The
// branch is picked before rounding, so 99.96 comes out as 100.0.
std::string formatNumber(double value) {
    char text[64];
    if (value >= 100) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (value >= 10) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else if (value >= 1) {
        std::snprintf(text, sizeof text, "%.2f", value);
    } else {
        std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

std::string pad(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) {
        return text;
    }
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

} // namespace

double KyRow::ahead() const {
    // Zero counts as missing too, which also keeps the division below defined. With Better::Lower,
    // 2 against a baseline of 3 gives 1.5.
    if (kyhttp <= 0 || baseline <= 0) {
        return -1;
    }
    return better == Better::Higher ? kyhttp / baseline : baseline / kyhttp;
}

std::string formatFigure(double value, const std::string& unit) {
    // NaN is not below zero, so it needs the isfinite test.
    if (value < 0 || !std::isfinite(value)) {
        return "n/a";
    }
    return formatNumber(value) + (unit.empty() ? "" : " " + unit);
}

void KyTable::section(const std::string& title) {
    KyRow row;
    row.figure = title;
    row.isSection = true;
    rows.push_back(row);
}

void KyTable::print(FILE* out) const {
    const std::vector<std::string> heading = {"figure", "kyhttp", "baseline", "", "ahead", "note"};
    std::vector<std::vector<std::string>> cells;
    for (const KyRow& row : rows) {
        if (row.isSection) {
            cells.push_back({row.figure});
            continue;
        }
        const double lead = row.ahead();
        std::string verdict = row.verdict;
        // A verdict set by the caller wins. A lead of 0.8 reads "x0.8 BEHIND", and a missing side
        // leaves the cell empty.
        if (verdict.empty() && lead > 0) {
            verdict = "x" + formatNumber(lead) + (lead < 1 ? " BEHIND" : "");
        }
        cells.push_back({"  " + row.figure, formatFigure(row.kyhttp, row.unit),
                         formatFigure(row.baseline, row.unit), row.baselineName, verdict,
                         row.note});
    }
    std::vector<size_t> width(heading.size(), 0);
    for (size_t c = 0; c < heading.size(); ++c) {
        width[c] = heading[c].size();
    }
    for (const auto& line : cells) {
        // Section titles are left out, so a long one does not widen the first column.
        if (line.size() == 1) {
            continue;
        }
        for (size_t c = 0; c < line.size(); ++c) {
            width[c] = std::max(width[c], line[c].size());
        }
    }
    auto printLine = [&](const std::vector<std::string>& line) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c) {
            // The two figures and the lead are right-aligned, the texts left-aligned.
            const bool right = c == 1 || c == 2 || c == 4;
            text += pad(line[c], width[c], right);
            if (c + 1 < line.size()) {
                text += std::string(kColumnGap, ' ');
            }
        }
        // Padding an empty or short last cell leaves blanks at the line's end.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    printLine(heading);
    for (const auto& line : cells) {
        if (line.size() == 1) {
            std::fprintf(out, "%s\n", line[0].c_str());
        } else {
            printLine(line);
        }
    }
}

} // namespace kybench
