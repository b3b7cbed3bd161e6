#include "KyLoadBodies.h"

#include <cstring>

namespace kytest {

namespace {

// Compares the streamed body with the expected one as it arrives, keeping
// nothing: the series test must not be charged for gathering it.
class ComparingSink : public LW_HTTP::KyBodySink {
public:
    explicit ComparingSink(const std::string& expected) : expected(expected) {}

    int32_t write(const char* bytes, int32_t length) override {
        const size_t n = static_cast<size_t>(length);
        if (offset + n > expected.size() || std::memcmp(expected.data() + offset, bytes, n) != 0) {
            differs = true;
        }
        offset += n;
        return 1;
    }

    const std::string& expected;
    size_t offset = 0;
    bool differs = false;
};

constexpr int32_t kTimeoutSeconds = 30;

} // namespace

testing::AssertionResult KyLoadBodies::serve(const KyHttpServerPeer& server) {
    for (size_t size : {kSmall, kMedium, kLarge}) {
        const char* name = size == kSmall    ? "small.bin"
                           : size == kMedium ? "medium.bin"
                                             : "large.bin";
        if (!server.serveSized(name, size)) {
            return testing::AssertionFailure() << "cannot write " << name;
        }
    }
    return testing::AssertionSuccess();
}

const std::string& KyLoadBodies::body(size_t size) const {
    return size == kSmall ? small : size == kMedium ? medium : large;
}

std::string checkedFetch(LW_HTTP::KyDownloader& downloader, const std::string& base,
                         const KyLoadFetch& fetch, const KyLoadBodies& bodies,
                         std::vector<char>& destination) {
    const std::string url = base + fetch.path;
    const std::string& expected = bodies.body(fetch.size);
    int32_t result;
    bool same;
    if (fetch.form == KyLoadFetch::Form::stream) {
        ComparingSink sink(expected);
        result = downloader.fetch(url.c_str(), sink, kTimeoutSeconds);
        same = !sink.differs && sink.offset == expected.size();
    } else {
        LW_HTTP::KyFetchInfo info;
        result = downloader.fetch(url.c_str(), destination.data(),
                                  static_cast<int32_t>(destination.size()), kTimeoutSeconds, &info);
        same = info.bytesCopied == static_cast<int64_t>(expected.size()) &&
               std::memcmp(destination.data(), expected.data(), expected.size()) == 0;
    }
    if (result != fetch.result) {
        return url + ": result " + std::to_string(result) + ", expected " +
               std::to_string(fetch.result);
    }
    if (result == 0 && !same) {
        return url + ": the body differs from the served file";
    }
    return std::string();
}

} // namespace kytest
