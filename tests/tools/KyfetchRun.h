#ifndef KYHTTP_TESTS_TOOLS_KYFETCHRUN_H
#define KYHTTP_TESTS_TOOLS_KYFETCHRUN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/KyScriptedPeer.h"
#include "support/KyTempDir.h"

namespace kytest {

// The kyfetch of this build.
extern const char* const kKyfetch;

std::string readWhole(const std::string& path);

// The argv / envp form of texts (null-terminated), valid while texts lives.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

// One run of kyfetch.
struct Outcome {
    int exitCode = -1; // -1: killed by a signal, or did not start
    std::string out;
    std::string err;
};

// kyfetch started with standard input from /dev/null, in a session of its
// own (so without a terminal to ask for a password on), in an environment
// without the caller's KYFETCH_* and *_proxy variables plus env; output and
// errors go to files in folder. workingFolder, when not empty, is its
// current folder.
class KyfetchProcess {
public:
    KyfetchProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& folder, const std::string& workingFolder = "");
    // Kills a run that was not waited for.
    ~KyfetchProcess();
    KyfetchProcess(const KyfetchProcess&) = delete;
    KyfetchProcess& operator=(const KyfetchProcess&) = delete;

    pid_t id() const { return pid; }
    Outcome wait();

private:
    pid_t pid = -1;
    bool waited = false;
    std::string outPath;
    std::string errPath;
};

// The environment kyfetch runs with: the caller's without KYFETCH_* and the
// proxy variables, plus extra (NAME=VALUE each).
std::vector<std::string> kyfetchEnvironment(const std::vector<std::string>& extra);

// "HTTP/1.1 200 OK" with a Content-Length and body.
std::string okAnswer(const std::string& body);
// A 401 asking for Basic in realm "r", without a body.
extern const char* const kBasicChallenge;
// "127.0.0.1:PORT".
std::string addressOf(const KyScriptedPeer& peer);
// "http://127.0.0.1:PORT" + path.
std::string urlOf(const KyScriptedPeer& peer, const std::string& path);
// text with every mark ("{proxy}") replaced by addressOf(peer).
std::string withAddress(std::string text, const std::string& mark, const KyScriptedPeer& peer);
// Names in folder other than . and .., sorted.
std::vector<std::string> entries(const std::string& folder);

// A work folder with out/ in it, and runs of kyfetch that use it.
class Kyfetch : public testing::Test {
protected:
    void SetUp() override;
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& workingFolder = "");
    std::string out(const std::string& name) const { return work.file("out/" + name); }

    KyTempDir work{"kyfetch-test"};
};

} // namespace kytest

#endif
