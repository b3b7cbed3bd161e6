#ifndef KYFETCH_RESPONSETRACE_H
#define KYFETCH_RESPONSETRACE_H

#include <chrono>
#include <cstdint>
#include <string>

#include "http/KyTraceSink.h"

namespace kyfetch {

// Watches the exchanges of one fetch: keeps the response header blocks (for
// -i and -D), the final answer's facts (for -w and --retry) and when the
// first request went out and the first answer came; under -v also writes
// every line to standard error as curl does, "> " sent, "< " received.
class ResponseTrace : public LW_HTTP::KyTraceSink {
public:
    explicit ResponseTrace(bool verbose) : verbose(verbose) {}

    void lineSent(const char* bytes, uint64_t length) override;
    void lineReceived(const char* bytes, uint64_t length) override;
    void redirectFollowed(const char* url, uint64_t length, int32_t hop) override;
    void tlsEstablished(const LW_HTTP::KyTlsSessionInfo& session) override;
    void systemProxyAnswered(int32_t source, const char* proxy, uint64_t length) override;

    // Forgets everything of an earlier attempt; start is when this one began.
    void restart(std::chrono::steady_clock::time_point start);
    // Every header block received so far, each line ending in CR LF, each
    // block in a blank line; cleared by takeHeaders.
    std::string takeHeaders();
    // The last header block's status, or 0.
    int lastStatus() const { return status; }
    // The value of a line of the last block ("" when it has none).
    std::string lastHeader(const std::string& name) const;
    // "1.1" from "HTTP/1.1 200 OK"; "" before any answer.
    const std::string& httpVersion() const { return version; }
    // Seconds from the start to the first request line sent (the connection
    // made) and to the first answer line received; 0 when none.
    double secondsToConnect() const { return connectSeconds; }
    double secondsToFirstByte() const { return firstByteSeconds; }

private:
    double sinceStart() const;

    bool verbose;
    std::chrono::steady_clock::time_point start;
    std::string pendingHeaders;
    std::string lastBlock; // lines of the block being read or last read
    bool blockEnded = true;
    int status = 0;
    std::string version;
    double connectSeconds = 0;
    double firstByteSeconds = 0;
};

} // namespace kyfetch

#endif
