#include "http/KyChunkedDecoder.h"

#include <cstring>

#include "foundation/KyText.h"

namespace LW_HTTP {

namespace {

constexpr int64_t kMaxChunkSize = INT32_MAX;
constexpr uint32_t kLineEnd = 0x0D0Au;
constexpr uint32_t kBlankLineEnd = 0x0D0A0D0Au;
// What the shortest end of a body holds after chunk data: its CR LF, "0"
// CR LF and the blank line.
constexpr int32_t kShortestEndBytes = 7;

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

bool isHexDigit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

// An extension is skipped, but bytes that would end a line (or a text) for
// a more lenient reader are not let through inside it.
bool mayStandInExtension(char byte) {
    return byte != '\0' && byte != '\r' && byte != '\n';
}

} // namespace

int32_t KyChunkedDecoder::decode(char* bytes, int32_t n, int32_t& used) {
    return walk(bytes, n, bytes, n, used);
}

int32_t KyChunkedDecoder::decodeInto(const char* bytes, int32_t n, char* out, int32_t room,
                                     int32_t& used) {
    return walk(bytes, n, out, room, used);
}

int32_t KyChunkedDecoder::measure(const char* bytes, int32_t n) const {
    KyChunkedDecoder ahead = *this;
    int32_t used = 0;
    ahead.skim(bytes, n, used);
    return used;
}

int32_t KyChunkedDecoder::skim(const char* bytes, int32_t n, int32_t& used) {
    return walk(bytes, n, nullptr, n, used);
}

int32_t KyChunkedDecoder::walk(const char* bytes, int32_t n, char* moveTo, int32_t room,
                               int32_t& used) {
    int32_t at = 0;
    int32_t kept = 0;
    while (at < n && state != State::done && state != State::broken) {
        if (state != State::data) {
            takeFramingByte(bytes[at++]);
            continue;
        }
        int32_t run = n - at < dataLeft ? n - at : dataLeft;
        if (run > room - kept) {
            run = room - kept;
        }
        if (run <= 0) {
            break; // the room is full
        }
        if (moveTo != nullptr && moveTo + kept != bytes + at) {
            std::memmove(moveTo + kept, bytes + at, static_cast<size_t>(run));
        }
        at += run;
        kept += run;
        dataLeft -= run;
        if (dataLeft == 0) {
            state = State::dataCarriageReturn;
        }
    }
    used = at;
    return kept;
}

void KyChunkedDecoder::takeFramingByte(char byte) {
    switch (state) {
    case State::dataCarriageReturn:
        state = byte == '\r' ? State::dataLineFeed : State::broken;
        return;
    case State::dataLineFeed:
        state = byte == '\n' ? State::lineStart : State::broken;
        return;
    case State::trailer:
        takeTrailerByte(byte);
        return;
    default:
        takeSizeLineByte(byte);
        return;
    }
}

void KyChunkedDecoder::takeSizeLineByte(char byte) {
    ++lineBytes;
    switch (state) {
    case State::lineStart:
        if (isHexDigit(byte)) {
            size = hexDigitValue(byte);
            state = State::digits;
        } else if (!isBlank(byte)) {
            state = State::broken;
        }
        break;
    case State::digits:
        if (isHexDigit(byte)) {
            const int64_t value = int64_t{size} * 16 + hexDigitValue(byte);
            state = value > kMaxChunkSize ? State::broken : State::digits;
            size = static_cast<int32_t>(value);
        } else if (byte == '\r') {
            state = State::lineFeed;
        } else {
            state = isBlank(byte) || byte == ';' ? State::extension : State::broken;
        }
        break;
    case State::extension:
        if (byte == '\r') {
            state = State::lineFeed;
        } else if (!mayStandInExtension(byte)) {
            state = State::broken;
        }
        break;
    case State::lineFeed:
        if (byte != '\n') {
            state = State::broken;
            return;
        }
        endSizeLine();
        return;
    default:
        state = State::broken;
        return;
    }
    if (state != State::broken && lineBytes == kMaxSizeLineBytes) {
        state = State::broken; // the cap reached before the line's end
    }
}

void KyChunkedDecoder::endSizeLine() {
    lineBytes = 0;
    if (size > 0) {
        dataLeft = size;
        state = State::data;
        return;
    }
    trailerTail = kLineEnd;
    trailerBytes = 0;
    state = State::trailer;
}

void KyChunkedDecoder::takeTrailerByte(char byte) {
    trailerTail = (trailerTail << 8) | static_cast<uint8_t>(byte);
    ++trailerBytes;
    if (trailerTail == kBlankLineEnd) {
        state = State::done;
    } else if (trailerBytes == kMaxTrailerBytes) {
        state = State::broken;
    }
}

int32_t KyChunkedDecoder::nextElementBytes() const {
    switch (state) {
    case State::data:
        return dataLeft;
    case State::dataCarriageReturn:
        return 2;
    case State::trailer:
        return trailerBytes == 0 ? 2 : 1;
    case State::done:
    case State::broken:
        return 0;
    default:
        return 1;
    }
}

int64_t KyChunkedDecoder::bytesSurelyAhead() const {
    // After a size line: its chunk's data, then the shortest end; or after
    // the last chunk's line, the blank line. More digits only make the size
    // larger, so the digits so far already count.
    const int64_t afterLine = size > 0 ? int64_t{size} + kShortestEndBytes : 2;
    switch (state) {
    case State::lineStart:
        return kShortestEndBytes - 2; // "0", CR LF and the blank line
    case State::digits:
    case State::extension:
        return 2 + afterLine;
    case State::lineFeed:
        return 1 + afterLine;
    case State::data:
        return int64_t{dataLeft} + kShortestEndBytes;
    case State::dataCarriageReturn:
        return kShortestEndBytes;
    case State::dataLineFeed:
        return kShortestEndBytes - 1;
    default:
        return nextElementBytes();
    }
}

} // namespace LW_HTTP
