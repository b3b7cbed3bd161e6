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
};

// Checks a -w format: false with the reason in message when it names a
// variable that kyfetch does not know.
bool checkWriteOut(const std::string& format, std::string& message);

// The -w text: %{http_code} (three digits), %{size_download},
// %{time_total} (seconds, six decimals), %{url_effective}, %{num_redirects}
// and %{redirect_url} are replaced, %% is "%", and \n, \r, \t and \\ are the
// bytes they stand for; everything else is copied.
std::string expandWriteOut(const std::string& format, const TransferFacts& facts);

} // namespace kyfetch

#endif
