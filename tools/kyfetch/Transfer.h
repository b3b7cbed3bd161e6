#ifndef KYFETCH_TRANSFER_H
#define KYFETCH_TRANSFER_H

#include <functional>
#include <string>

#include "ExitCodes.h"
#include "Options.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

namespace kyfetch {

// Fetches url into outputPath as options ask (statuses as curl treats them,
// headers for -i, -I and -D, a resumed or ranged body, --retry), reporting
// failures, -v and -w; config holds the route and credentials already.
// reportProxy writes the -v lines about the proxy. shared, when not null,
// makes the fetch (with config) in place of a downloader of its own, so
// that it keeps its connections for the next URL. The exit status.
int fetchWithRetries(const Options& options, const std::string& url, const std::string& outputPath,
                     const FetchRoute& route, LW_HTTP::KyDownloaderConfig& config,
                     const std::function<void()>& reportProxy,
                     LW_HTTP::KyDownloader* shared = nullptr);

} // namespace kyfetch

#endif
