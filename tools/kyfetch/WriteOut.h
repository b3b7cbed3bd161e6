#ifndef KYFETCH_WRITEOUT_H
#define KYFETCH_WRITEOUT_H

#include <cstdint>
#include <string>

namespace kyfetch {

// What -w may show of a finished fetch.
struct TransferFacts {
    int httpCode = 0; // the final response's status; 0 when none came
    int64_t sizeDownload = 0;
    double timeTotal = 0; // seconds
    std::string urlEffective;
    int numRedirects = 0;
    std::string redirectUrl; // where a redirect not followed points; "" for none
    std::string contentType;
    std::string remoteIp; // "" when the host was a name
    int remotePort = 0;
    double timeConnect = 0;
    double timeStartTransfer = 0;
    std::string httpVersion; // "1.1"; "" when no answer came
    int exitCode = 0;
    std::string errorMessage;
    int sslVerifyResult = 0; // 0: verified (or not https), 1: refused
};

// Checks a -w format: false with a warning in message when it names a
// variable that kyfetch does not know (that variable then shows as nothing).
bool checkWriteOut(const std::string& format, std::string& message);

// The -w text: each %{variable} of curl's that TransferFacts holds is
// replaced (%{http_code} with three digits, times in seconds with six
// decimals, %{speed_download} in bytes a second, %{json} an object of all
// of them), %% is "%", and \n, \r, \t and \\ are the bytes they stand for;
// everything else is copied.
std::string expandWriteOut(const std::string& format, const TransferFacts& facts);

} // namespace kyfetch

#endif
