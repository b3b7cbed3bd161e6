// Builds against the installed headers and library only.
#include "foundation/KySimpleString.h"
#include "http/KyDownloader.h"
#include "http/KyDownloaderConfig.h"

int main() {
    LW_HTTP::KyDownloaderConfig config;
    LW_HTTP::KyDownloader downloader(&config);
    char buffer[16];
    // No "/" after the host: refused before any connection, with 2.
    return downloader.fetch(LW_HTTP::KySimpleString("srv"), buffer, sizeof buffer, 1) == 2 ? 0 : 1;
}
