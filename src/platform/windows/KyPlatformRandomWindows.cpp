// The random source and the wall clock of the Windows seam, apart from the
// socket calls. bcrypt.dll is loaded for each call from System32 alone, so
// that no other folder can stand in for it and nothing stays loaded.
#include "platform/KyPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace LW_HTTP {
namespace platform {

namespace {

// BCryptGenRandom(NULL, buffer, length, BCRYPT_USE_SYSTEM_PREFERRED_RNG).
using GenRandomFunction = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;
// The most bytes one call takes.
constexpr uint64_t kMaxPieceBytes = 0x10000000;

} // namespace

bool randomBytes(void* buffer, uint64_t length) {
    HMODULE library = ::LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        return false;
    }
    // FARPROC is a generic function pointer; the entry point has this type.
    const auto generate = reinterpret_cast<GenRandomFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "BCryptGenRandom")));
    bool filled = generate != nullptr;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    while (filled && length > 0) {
        const uint64_t piece = length < kMaxPieceBytes ? length : kMaxPieceBytes;
        filled = generate(nullptr, at, static_cast<ULONG>(piece), kUseSystemPreferredRng) == 0;
        at += piece;
        length -= piece;
    }
    ::FreeLibrary(library);
    return filled;
}

uint64_t fileTimeNow() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace platform
} // namespace LW_HTTP
