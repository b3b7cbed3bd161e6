/*
 * Starts the running executable again with a test filter, waits for it and returns its exit
 * status. The marker is in the parent's environment only while the child is being created; the
 * child keeps its copy, which is how inChildRun tells the two apart.
 */
#include "KyChildRun.h"

#ifdef _WIN32

#include <windows.h>

namespace kytest {

bool inChildRun(const char* marker) {
    // Without a buffer the call returns the size the value needs, or 0 when the variable is not
    // set.
    return GetEnvironmentVariableA(marker, nullptr, 0) > 0;
}

int runChild(const std::string& filter, const char* marker, unsigned long milliseconds) {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !SetEnvironmentVariableA(marker, "1")) {
        return -1;
    }
    // The quotes keep a path with spaces together; the filter is not quoted, so it must contain
    // none.
    std::string commandLine = "\"" + std::string(program) + "\" --gtest_filter=" + filter;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(marker, nullptr);
    if (!started) {
        return -1;
    }
    DWORD status = 0;
    if (WaitForSingleObject(child.hProcess, milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        // TerminateProcess only starts the ending, so this waits until the child is really gone.
        WaitForSingleObject(child.hProcess, INFINITE);
        status = static_cast<DWORD>(-1);
    } else if (!GetExitCodeProcess(child.hProcess, &status)) {
        status = static_cast<DWORD>(-1);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}

} // namespace kytest

#endif
