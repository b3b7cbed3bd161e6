#ifndef KYFETCH_BODYWRITER_H
#define KYFETCH_BODYWRITER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ExitCodes.h"
#include "OutputFile.h"
#include "Progress.h"
#include "http/KyDownloader.h"

namespace kyfetch {

// What the writer does besides writing the body.
struct BodyRules {
    int64_t maxSize = -1;                 // -1: no limit
    std::string maxSizeOption;            // as typed, for the refusal
    int64_t bytesPerSecond = 0;           // --limit-rate; 0: no limit
    bool refuseBinary = false;            // the output is a terminal
    std::function<bool()> keepsAnswer;    // asked at the start of a body: false refuses it
    std::function<std::string()> headers; // written before the body (-i); null for none
};

// Writes the pieces of a streaming fetch to the output, refusing the body
// once it passes the limit, when the output cannot take it, when it would
// put binary bytes on a terminal or when its answer is not to be kept.
class BodyWriter : public LW_HTTP::KyBodySink {
public:
    // Neither the output nor the progress is owned.
    BodyWriter(OutputFile& output, const BodyRules& rules, Progress& progress);

    void begin(int64_t declaredLength) override;
    int32_t write(const char* bytes, int32_t length) override;

    // Why the body was refused; empty when it was not (nor for an answer
    // not kept, which refusedAnswer tells).
    const std::string& refusal() const { return why; }
    BodyRefusal refusalKind() const { return kind; }
    bool refusedAnswer() const { return answerRefused; }

private:
    void refuseAsTooLarge();
    void keepToRate();

    OutputFile& output;
    BodyRules rules;
    Progress& progress;
    int64_t written = 0;
    bool looked = false; // at the first piece, for binary bytes
    bool answerRefused = false;
    std::string why;
    BodyRefusal kind = BodyRefusal::none;
    std::chrono::steady_clock::time_point started;
};

} // namespace kyfetch

#endif
