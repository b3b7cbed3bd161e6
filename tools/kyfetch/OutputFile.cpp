#include "OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace kyfetch {

namespace {

// Tries for a temporary name that nobody else holds.
constexpr int kTemporaryNameAttempts = 100;

// The temporary file to remove when an interrupt ends the program; written
// before the handler is installed and only read by it.
char pendingTemporary[4096];

extern "C" void removeTemporaryAndExit(int signalNumber) {
    if (pendingTemporary[0] != '\0') {
#ifdef _WIN32
        _unlink(pendingTemporary);
#else
        unlink(pendingTemporary);
#endif
    }
    // With the default action restored, raising the signal again ends the process by that signal,
    // so its parent sees an interrupt and not an ordinary exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void watchTemporary(const std::string& path) {
    if (path.size() >= sizeof pendingTemporary) {
        return;
    }
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    std::signal(SIGINT, removeTemporaryAndExit);
    std::signal(SIGTERM, removeTemporaryAndExit);
#ifdef SIGHUP
    std::signal(SIGHUP, removeTemporaryAndExit); // the terminal went away
#endif
}

void forgetTemporary() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
    std::signal(SIGHUP, SIG_DFL);
#endif
    pendingTemporary[0] = '\0';
}

std::string systemError() {
    return std::strerror(errno);
}

std::string folderOf(const std::string& path) {
    // "out/a.bin" gives "out/" and "a.bin" gives "". The temporary file thus lands in the target's
    // own folder, where a rename can replace the target.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

#ifdef _WIN32
bool isRegularOrAbsent(const std::string& path) {
    struct _stat info;
    if (_stat(path.c_str(), &info) != 0) {
        return true;
    }
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

std::string resolveLinks(const std::string& path) {
    return path;
}

int createExclusive(const std::string& path) {
    // _O_BINARY keeps each \n of the body from being written as \r\n.
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

int processNumber() {
    return _getpid();
}

bool existsReadOnly(const std::string& path) {
    return _access(path.c_str(), 0) == 0 && _access(path.c_str(), 2) != 0;
}

// Nothing is carried over here: the file keeps the mode createExclusive gave it.
void takeOverMode(int, const std::string&) {}

std::FILE* streamOf(int descriptor) {
    return _fdopen(descriptor, "wb");
}

void removeFile(const std::string& path) {
    _unlink(path.c_str());
}

void closeDescriptor(int descriptor) {
    _close(descriptor);
}
#else
// A failed stat counts as absent; if the path is unusable, creating the temporary file then
// reports why.
bool isRegularOrAbsent(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return true;
    }
    return S_ISREG(info.st_mode);
}

// A symbolic link keeps pointing where it did: the file it names is replaced.
std::string resolveLinks(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

int createExclusive(const std::string& path) {
    // O_EXCL fails with EEXIST when the name is taken, which openTemporary answers with the next
    // number. 0600 keeps others out until takeOverMode sets the final mode.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

int processNumber() {
    return static_cast<int>(getpid());
}

// The test for writing comes last, so errno holds its reason when open builds the message.
bool existsReadOnly(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0;
}

// The new file gets the mode of the one it replaces, or what a new file gets
// under the umask.
void takeOverMode(int descriptor, const std::string& replaced) {
    struct stat info;
    mode_t mode = 0;
    if (stat(replaced.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so the second call puts it back. A umask of
        // 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
}

std::FILE* streamOf(int descriptor) {
    return fdopen(descriptor, "wb");
}

void removeFile(const std::string& path) {
    unlink(path.c_str());
}

void closeDescriptor(int descriptor) {
    close(descriptor);
}
#endif

// The library hands over pieces of up to 64 KiB: each goes out in one write,
// without a copy through a stdio buffer that would split it in two.
FILE* withoutBuffer(FILE* stream) {
    // Null passes through, so callers can wrap the opening call and test the result once.
    if (stream != nullptr) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path, std::string& error) {
    if (path.empty() || path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        file = withoutBuffer(stdout);
        // Standard output is not owned: it gets flushed but not closed.
        ownsFile = false;
        return true;
    }
    shownName = path;
    if (!isRegularOrAbsent(path)) {
        // A rename over a device or a named pipe would put a regular file in its place, so these
        // are written directly.
        file = withoutBuffer(std::fopen(path.c_str(), "wb"));
        if (file == nullptr) {
            error = "cannot open " + path + ": " + systemError();
            return false;
        }
        ownsFile = true;
        return true;
    }
    const std::string target = resolveLinks(path);
    // The rename would replace a file that could not be written in place.
    if (existsReadOnly(target)) {
        error = "cannot write " + path + ": " + systemError();
        return false;
    }
    return openTemporary(target, error);
}

bool OutputFile::openAppending(const std::string& path, std::string& error) {
    if (path.empty() || path == "-") {
        return open(path, error);
    }
    shownName = path;
    file = withoutBuffer(std::fopen(path.c_str(), "ab"));
    if (file == nullptr) {
        error = "cannot write " + path + ": " + systemError();
        return false;
    }
    ownsFile = true;
    return true;
}

int64_t OutputFile::sizeOf(const std::string& path) {
#ifdef _WIN32
    struct _stat64 info;
    return _stat64(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
#endif
}

bool OutputFile::createFolders(const std::string& path, std::string& error) {
    for (size_t slash = path.find_first_of("/\\", 1); slash != std::string::npos;
         slash = path.find_first_of("/\\", slash + 1)) {
        const std::string folder = path.substr(0, slash);
#ifdef _WIN32
        const int made = _mkdir(folder.c_str());
#else
        const int made = mkdir(folder.c_str(), 0777);
#endif
        if (made != 0 && errno != EEXIST) {
            error = "cannot create the folder " + folder + ": " + systemError();
            return false;
        }
    }
    return true;
}

bool OutputFile::openTemporary(const std::string& path, std::string& error) {
    finalPath = path;
    const std::string stem = folderOf(path) + ".kyfetch-" + std::to_string(processNumber()) + "-";
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt) + ".part";
        const int descriptor = createExclusive(candidate);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            // The temporary name is ours; the user knows the path given.
            error = "cannot write " + shownName + ": " + systemError();
            return false;
        }
        temporaryPath = candidate;
        watchTemporary(temporaryPath);
        takeOverMode(descriptor, path);
        file = withoutBuffer(streamOf(descriptor));
        if (file == nullptr) {
            error = "cannot write " + candidate + ": " + systemError();
            closeDescriptor(descriptor);
            discard();
            return false;
        }
        ownsFile = true;
        return true;
    }
    error = "cannot create a temporary file beside " + path;
    return false;
}

bool OutputFile::write(const char* bytes, size_t length, std::string& error) {
    if (file == nullptr || std::fwrite(bytes, 1, length, file) != length) {
        error = "cannot write " + shownName + ": " + systemError();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (file == nullptr) {
        return true;
    }
    bool written = std::fflush(file) == 0;
    if (!written) {
        error = "cannot write " + shownName + ": " + systemError();
    }
    // fclose runs even after a failed flush, to release the stream; testing written last keeps the
    // first error's message.
    if (ownsFile && std::fclose(file) != 0 && written) {
        error = "cannot write " + shownName + ": " + systemError();
        written = false;
    }
    file = nullptr;
    if (temporaryPath.empty()) {
        return written;
    }
    // Renames only what was written and closed without error, so a failure up to here leaves the
    // old target untouched.
    if (written && !replaceFile(temporaryPath, finalPath)) {
        error = "cannot rename " + temporaryPath + " to " + finalPath + ": " + systemError();
        written = false;
    }
    if (!written) {
        removeFile(temporaryPath);
    }
    // Emptied so that the destructor's discard finds nothing left to remove.
    temporaryPath.clear();
    forgetTemporary();
    return written;
}

void OutputFile::closeFile() {
    if (file != nullptr) {
        if (ownsFile) {
            std::fclose(file);
        } else {
            std::fflush(file);
        }
        file = nullptr;
    }
}

// Can be called repeatedly: the first call empties file and temporaryPath, and later ones do
// nothing. The stream is closed before its file is removed, which Windows requires.
void OutputFile::discard() {
    closeFile();
    if (!temporaryPath.empty()) {
        removeFile(temporaryPath);
        temporaryPath.clear();
        forgetTemporary();
    }
}

} // namespace kyfetch
