/*
 * Passes body pieces to the output file within a size limit and reports the running total as
 * progress. A refusal leaves its reason in why, which makes later writes return 0.
 */
#include "BodyWriter.h"

namespace kyfetch {

BodyWriter::BodyWriter(OutputFile& output, int64_t maxSize, Progress& progress)
    : output(output), maxSize(maxSize), progress(progress) {}

void BodyWriter::refuseAsTooLarge() {
    why = "the body is longer than --max-size (" + std::to_string(maxSize) + " bytes)";
    kind = BodyRefusal::tooLarge;
}

void BodyWriter::begin(int64_t declaredLength) {
    if (maxSize >= 0 && declaredLength > maxSize) {
        // Refused on the first piece; nothing of it is written.
        refuseAsTooLarge();
    }
    progress.begin(declaredLength);
}

int32_t BodyWriter::write(const char* bytes, int32_t length) {
    if (!why.empty()) {
        return 0;
    }
    // A negative maxSize means no limit. With maxSize 10 and 8 written, a piece of 3 is refused
    // whole.
    if (maxSize >= 0 && length > maxSize - written) {
        refuseAsTooLarge();
        return 0;
    }
    if (!output.write(bytes, static_cast<size_t>(length), why)) {
        kind = BodyRefusal::writeFailed;
        return 0;
    }
    written += length;
    progress.advance(written);
    return 1;
}

} // namespace kyfetch
