#ifndef KYHTTP_TESTS_SUPPORT_KYCHILDRUN_H
#define KYHTTP_TESTS_SUPPORT_KYCHILDRUN_H

#include <string>

namespace kytest {

// Cases that leave something behind for the rest of the process (Wine's
// secur32 keeps a Winsock startup of its own once loaded) run in a child
// process of the test program: the parent runs the program again with a
// filter and a marker in its environment, and the cases skip themselves
// everywhere but there. Windows only.
//
//     TEST(X, CasesPassInAProcessOfTheirOwn) {
//         if (!kytest::inChildRun("KYTEST_X_CHILD"))
//             EXPECT_EQ(0, kytest::runChild("XCases.*", "KYTEST_X_CHILD", 300000));
//     }

// True in a child started by runChild with this marker.
bool inChildRun(const char* marker);
// Runs this program again with --gtest_filter=filter and marker set, with
// the parent's output; its exit status (0 when every case passed), or -1
// when it could not run or took longer than milliseconds (it is then ended).
int runChild(const std::string& filter, const char* marker, unsigned long milliseconds);

} // namespace kytest

#endif
