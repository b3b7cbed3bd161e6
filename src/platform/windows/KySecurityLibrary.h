#ifndef KYHTTP_PLATFORM_WINDOWS_KYSECURITYLIBRARY_H
#define KYHTTP_PLATFORM_WINDOWS_KYSECURITYLIBRARY_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <security.h>

namespace LW_HTTP {
namespace platform {

// Loads name (L"security.dll") and the libraries it needs from the system
// folder only, never from the program's or the current folder, where a
// planted library of the same name could sit. The module, or null.
HMODULE loadSystemLibrary(const wchar_t* name);

// True when table holds every entry point that the Schannel engine calls.
bool coversSchannel(const SecurityFunctionTableA& table);

// The system's security provider library (security.dll), loaded at run time,
// and its table of entry points (InitSecurityInterfaceA). Nothing is loaded
// before load(); the destructor frees the library.
class KySecurityLibrary {
public:
    KySecurityLibrary() = default;
    ~KySecurityLibrary() { unload(); }
    KySecurityLibrary(const KySecurityLibrary&) = delete;
    KySecurityLibrary& operator=(const KySecurityLibrary&) = delete;

    // The provider's function table, loading the library first when needed;
    // null when it cannot be loaded, or gives no table or one without an
    // entry that the Schannel engine calls (the library is freed again).
    const SecurityFunctionTableA* load();
    // Frees the library; the table is gone with it.
    void unload();

private:
    HMODULE library = nullptr;
    const SecurityFunctionTableA* table = nullptr;
};

} // namespace platform
} // namespace LW_HTTP

#endif
