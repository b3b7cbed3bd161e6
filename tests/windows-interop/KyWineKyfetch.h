#ifndef KYHTTP_TESTS_WINDOWS_INTEROP_KYWINEKYFETCH_H
#define KYHTTP_TESTS_WINDOWS_INTEROP_KYWINEKYFETCH_H

#include <string>
#include <vector>

#include "support/KyRealPeerFiles.h"

namespace kytest {

// Set by the build from KYHTTP_WINDOWS_KYFETCH and the Windows toolchain's cache.
constexpr const char* kKyfetchExe = KYHTTP_WINDOWS_KYFETCH;
constexpr const char* kWineLoader = KYHTTP_WINE_LOADER;
constexpr const char* kWinePrefix = KYHTTP_WINEPREFIX;

// kyfetch's own time-out per call (--timeout), well inside the limit of a
// run under Wine.
constexpr const char* kFetchTimeout = "20";

// The user the tests' squid takes for NTLM, and the environment that gives
// kyfetch.exe its password (KYFETCH_PROXY_PASSWORD).
inline const KyPeerUser kNtlmUser = {"winuser", "win-secret"};
std::vector<std::string> ntlmPasswordEnvironment();

// How one run of kyfetch.exe ended.
struct KyRunResult {
    int exitStatus = -1; // -1: did not end by itself in time, or did not start
    std::string out;
    std::string err;
};

// Runs program (a Windows path, or the name of one of Wine's own programs
// such as "reg") with args under wine64 in the tests' prefix, with extra
// environment entries (NAME=VALUE) and none of the proxy variables of this
// process. A run that has not ended after 90 s is killed (exit -1).
KyRunResult runUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});
// runUnderWine for kyfetch.exe.
KyRunResult runKyfetch(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {});

// The path under Wine's drive Z:, which stands for the Linux root
// ("Z:/tmp/x"; Windows takes either slash).
std::string windowsPath(const std::string& linuxPath);
// The same with backslashes, as a Windows user writes it ("Z:\tmp\x").
std::string backslashPath(const std::string& linuxPath);

// "exit N, stderr: ..." for a failure message.
std::string describe(const KyRunResult& run);

} // namespace kytest

#endif
