// Deliberately breaks every rule that KyNoStaticInit.cmake checks, so that a
// test can show the checker finds each of them.
#include <string>
#include <thread>

namespace {
std::string namedBeforeMain("made before main");
}

int probeStaticInit();
int probeStaticInit() {
    static std::string madeOnFirstCall(namedBeforeMain + " and after");
    std::thread worker([] {});
    worker.join();
    return static_cast<int>(madeOnFirstCall.size());
}
