#ifndef KYHTTP_TESTS_LOAD_KYLOADBODIES_H
#define KYHTTP_TESTS_LOAD_KYLOADBODIES_H

#include <cstdint>
#include <string>
#include <vector>

#include "http/KyDownloader.h"
#include "support/KyRealPeers.h"

namespace kytest {

// One kind of fetch of a load test: what is asked for, how, and what must come.
struct KyLoadFetch {
    enum class Form { buffer, stream };
    const char* path; // below the server, e.g. "/chunked/medium.bin"
    size_t size;      // of the served body
    Form form;        // the 4-argument fetch, or the streaming one
    int32_t result;   // the expected result code
};

// The served bodies: patternBytes of every size a kind of fetch names.
class KyLoadBodies {
public:
    // Puts "small.bin", "medium.bin" and "large.bin" under the server's root.
    static testing::AssertionResult serve(const KyHttpServerPeer& server);
    // The content of a body of that size (one of the sizes served).
    const std::string& body(size_t size) const;

    static constexpr size_t kSmall = 1024;
    // Longer than the stream's ring, so that one fetch refills it.
    static constexpr size_t kMedium = 5000;
    // Several pieces of every form and several chunks from nginx.
    static constexpr size_t kLarge = 70000;

private:
    std::string small = patternBytes(kSmall);
    std::string medium = patternBytes(kMedium);
    std::string large = patternBytes(kLarge);
};

// Runs one fetch of that kind and checks its result and its bytes: an empty
// text when all is as expected, else what went wrong. destination must hold
// KyLoadBodies::kLarge + 1 bytes.
std::string checkedFetch(LW_HTTP::KyDownloader& downloader, const std::string& base,
                         const KyLoadFetch& fetch, const KyLoadBodies& bodies,
                         std::vector<char>& destination);

} // namespace kytest

#endif
