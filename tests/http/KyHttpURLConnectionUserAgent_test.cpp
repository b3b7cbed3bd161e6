#include "http/KyHttpURLConnection.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/KyNothrowFailure.h"
#include "http/KyDownloaderConfig.h"
#include "http/KyURL.h"

using LW_HTTP::KySimpleString;

namespace {

bool carries(const KySimpleString& request, const char* line) {
    return request.find(line) != KySimpleString::npos;
}

} // namespace

// The configuration's default text has no blank after the ";".
TEST(KyHttpURLConnectionUserAgent, DefaultComesFromTheConfiguration) {
    LW_HTTP::KyDownloaderConfig config;
    std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL("http://srv/a.txt", 0));
    LW_HTTP::KyHttpURLConnection connection(url.get(), &config);
    EXPECT_TRUE(carries(connection.buildRequest(),
                        "\r\nUser-Agent: Mozilla/4.0 (compatible;MSIE 5.0; Windows 98)\r\n"));
}

// A configuration whose User-Agent copy could not be allocated holds none;
// the connection then sends its own text, which has the blank.
TEST(KyHttpURLConnectionUserAgent, FallsBackToTheConnectionsOwnText) {
    std::unique_ptr<LW_HTTP::KyDownloaderConfig> config;
    {
        kytest::RefuseNthNothrowAllocation refuse(1);
        config.reset(new LW_HTTP::KyDownloaderConfig());
        ASSERT_TRUE(refuse.triggered());
    }
    ASSERT_EQ(nullptr, config->getUserAgent());
    std::unique_ptr<LW_HTTP::KyURL> url(LW_HTTP::createURL("http://srv/a.txt", 0));
    LW_HTTP::KyHttpURLConnection connection(url.get(), config.get());
    EXPECT_TRUE(carries(connection.buildRequest(),
                        "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)\r\n"));
}
