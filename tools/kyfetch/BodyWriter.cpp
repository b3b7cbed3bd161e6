#include "BodyWriter.h"

#include <cstring>

#include "Pause.h"

namespace kyfetch {

BodyWriter::BodyWriter(OutputFile& output, const BodyRules& rules, Progress& progress)
    : output(output), rules(rules), progress(progress) {}

void BodyWriter::refuseAsTooLarge() {
    why = "the body is longer than " + rules.maxSizeOption + " (" + std::to_string(rules.maxSize) +
          " bytes)";
    kind = BodyRefusal::tooLarge;
}

void BodyWriter::begin(int64_t declaredLength) {
    started = std::chrono::steady_clock::now();
    if (rules.keepsAnswer && !rules.keepsAnswer()) {
        answerRefused = true;
        return;
    }
    if (rules.headers) {
        const std::string text = rules.headers();
        if (!output.write(text.data(), text.size(), why)) {
            kind = BodyRefusal::writeFailed;
            return;
        }
    }
    if (rules.maxSize >= 0 && declaredLength > rules.maxSize) {
        // Refused on the first piece; nothing of it is written.
        refuseAsTooLarge();
    }
    progress.begin(declaredLength);
}

int32_t BodyWriter::write(const char* bytes, int32_t length) {
    if (answerRefused || !why.empty()) {
        return 0;
    }
    if (rules.maxSize >= 0 && length > rules.maxSize - written) {
        refuseAsTooLarge();
        return 0;
    }
    // curl's test: a zero byte in the first piece.
    if (rules.refuseBinary && !looked &&
        std::memchr(bytes, '\0', static_cast<size_t>(length)) != nullptr) {
        why = "Binary output can mess up your terminal. Use \"--output -\" to tell kyfetch to "
              "output it to your terminal anyway, or consider \"--output <FILE>\" to save to a "
              "file.";
        kind = BodyRefusal::writeFailed;
        return 0;
    }
    looked = true;
    if (!output.write(bytes, static_cast<size_t>(length), why)) {
        kind = BodyRefusal::writeFailed;
        return 0;
    }
    written += length;
    progress.advance(written);
    keepToRate();
    return 1;
}

// Waits until the bytes written so far are no more than the rate allows.
void BodyWriter::keepToRate() {
    if (rules.bytesPerSecond <= 0) {
        return;
    }
    const std::chrono::duration<double> due(static_cast<double>(written) /
                                            static_cast<double>(rules.bytesPerSecond));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    if (due > spent) {
        pauseMilliseconds(static_cast<int64_t>((due - spent).count() * 1000.0) + 1);
    }
}

} // namespace kyfetch
