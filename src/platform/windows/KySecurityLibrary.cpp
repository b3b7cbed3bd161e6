#include "platform/windows/KySecurityLibrary.h"

namespace LW_HTTP {
namespace platform {

// Windows 7 and Server 2008 R2 without KB2533623 do not know the flag and
// refuse it: there the library is not loaded, rather than looked for (or
// what it needs) in the current folder.
HMODULE loadSystemLibrary(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') {
        return nullptr;
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool coversSchannel(const SecurityFunctionTableA& table) {
    return table.AcquireCredentialsHandleA != nullptr && table.FreeCredentialsHandle != nullptr &&
           table.InitializeSecurityContextA != nullptr && table.DeleteSecurityContext != nullptr &&
           table.QueryContextAttributesA != nullptr && table.FreeContextBuffer != nullptr &&
           table.ApplyControlToken != nullptr && table.EncryptMessage != nullptr &&
           table.DecryptMessage != nullptr;
}

const SecurityFunctionTableA* KySecurityLibrary::load() {
    if (table != nullptr) {
        return table;
    }
    if (library == nullptr) {
        library = loadSystemLibrary(L"security.dll");
        if (library == nullptr) {
            return nullptr;
        }
    }
    // FARPROC is a generic function pointer; the entry point has this type.
    const auto initialise = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void*>(GetProcAddress(library, SECURITY_ENTRYPOINT_ANSIA)));
    table = initialise != nullptr ? initialise() : nullptr;
    if (table == nullptr || !coversSchannel(*table)) {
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
