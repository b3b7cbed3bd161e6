#ifndef KYFETCH_BODYWRITER_H
#define KYFETCH_BODYWRITER_H

#include <cstdint>
#include <string>

#include "ExitCodes.h"
#include "OutputFile.h"
#include "Progress.h"
#include "http/KyDownloader.h"

namespace kyfetch {

// Writes the pieces of a streaming fetch to the output, refusing the body
// once it passes maxSize or when the output cannot take it.
class BodyWriter : public LW_HTTP::KyBodySink {
public:
    // maxSize -1: no limit. Neither the output nor the progress is owned.
    BodyWriter(OutputFile& output, int64_t maxSize, Progress& progress);

    void begin(int64_t declaredLength) override;
    int32_t write(const char* bytes, int32_t length) override;

    // Why the body was refused; empty when it was not.
    const std::string& refusal() const { return why; }
    BodyRefusal refusalKind() const { return kind; }

private:
    void refuseAsTooLarge();

    OutputFile& output;
    int64_t maxSize;
    Progress& progress;
    int64_t written = 0;
    std::string why;
    BodyRefusal kind = BodyRefusal::none;
};

} // namespace kyfetch

#endif
