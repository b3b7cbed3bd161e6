#include "platform/windows/KySecurityLibrary.h"

#include <cstring>

namespace LW_HTTP {
namespace platform {

namespace {

// GetSystemDirectoryA's folder, a backslash and the library name.
constexpr UINT kMaxLibraryPath = MAX_PATH + 16;

} // namespace

HMODULE loadSystemLibrary(const char* name) {
    char path[kMaxLibraryPath];
    const UINT folderLength = GetSystemDirectoryA(path, MAX_PATH);
    if (folderLength == 0 || folderLength >= MAX_PATH) {
        return nullptr;
    }
    const size_t nameLength = std::strlen(name);
    if (folderLength + 1 + nameLength >= sizeof path) {
        return nullptr;
    }
    path[folderLength] = '\\';
    std::memcpy(path + folderLength + 1, name, nameLength + 1);
    return LoadLibraryA(path);
}

const SecurityFunctionTableA* KySecurityLibrary::load() {
    if (table != nullptr) {
        return table;
    }
    if (library == nullptr) {
        library = loadSystemLibrary("security.dll");
        if (library == nullptr) {
            return nullptr;
        }
    }
    // FARPROC is a generic function pointer; the entry point has this type.
    const auto initialise = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void*>(GetProcAddress(library, SECURITY_ENTRYPOINT_ANSIA)));
    table = initialise != nullptr ? initialise() : nullptr;
    if (table == nullptr) {
        unload();
    }
    return table;
}

void KySecurityLibrary::unload() {
    table = nullptr;
    if (library != nullptr) {
        FreeLibrary(library);
        library = nullptr;
    }
}

} // namespace platform
} // namespace LW_HTTP
