#ifndef KYHTTP_BENCH_KYBENCHSERVER_H
#define KYHTTP_BENCH_KYBENCHSERVER_H

#include <string>
#include <sys/types.h>

namespace kybench {

// kybench_serve run in the background for as long as this object lives.
class KyBenchServer {
public:
    KyBenchServer() = default;
    ~KyBenchServer();
    KyBenchServer(const KyBenchServer&) = delete;
    KyBenchServer& operator=(const KyBenchServer&) = delete;

    // Starts program serving folder, and waits for its port (written to a
    // file in scratch). False when it did not come up within a few seconds.
    bool start(const std::string& program, const std::string& folder,
               const std::string& scratch);
    int port() const { return listening; }

private:
    pid_t child = -1;
    int listening = 0;
};

} // namespace kybench

#endif
