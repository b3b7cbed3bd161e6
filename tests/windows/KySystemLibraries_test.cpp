// The libraries that the library loads at run time come from the system
// folder alone, and so do the libraries they need: never from the program's
// folder or the current one, where a planted library of the same name could
// sit. The security provider's table, and crypt32's entry points, are taken
// only with every entry that the Schannel engine calls.
#include "platform/windows/KySecurityLibrary.h"

#include "platform/windows/KyCryptLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/KyChildRun.h"

namespace {

using LW_HTTP::platform::coversCertificates;
using LW_HTTP::platform::coversSchannel;
using LW_HTTP::platform::KyCryptFunctions;
using LW_HTTP::platform::KyCryptLibrary;
using LW_HTTP::platform::KySecurityLibrary;
using LW_HTTP::platform::loadSystemLibrary;

// Built beside the test program (tests/windows/planted/).
constexpr wchar_t kPlanted[] = L"kytest_planted.dll";
constexpr wchar_t kNeedsPlanted[] = L"kytest_needs_planted.dll";
// Set in the child's environment: the cases run only there.
constexpr char kChildMarker[] = "KYTEST_SYSTEM_LIBRARIES_CHILD";
// The crypt32 cases run in a child of their own, where nothing has loaded
// crypt32 before them.
constexpr char kCryptChildMarker[] = "KYTEST_CRYPT_LIBRARY_CHILD";
constexpr unsigned long kChildWaitMilliseconds = 120000;

std::wstring systemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring program(path, length);
    const size_t slash = program.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash);
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// The folder that module was loaded from, in lower case.
std::wstring folderOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring file(path, length);
    return lower(file.substr(0, file.find_last_of(L"\\/")));
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Loading the security provider brings in Wine's secur32, which holds a
// Winsock startup of its own until the process ends; the Winsock seam cases
// of this program must see a process without one.
TEST(SystemLibraries, CasesPassInAProcessOfTheirOwn) {
    if (!kytest::inChildRun(kChildMarker)) {
        EXPECT_EQ(0, kytest::runChild("SystemLibrary.*", kChildMarker, kChildWaitMilliseconds))
            << "see the SystemLibrary cases of the child above";
        const std::wstring copy = systemFolder() + L"\\" + kNeedsPlanted;
        EXPECT_TRUE(DeleteFileW(copy.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            << "the copy in the system folder stays: " << GetLastError();
    }
}

class SystemLibrary : public testing::Test {
protected:
    void SetUp() override {
        if (!kytest::inChildRun(kChildMarker)) {
            GTEST_SKIP()
                << "run in a child process by SystemLibraries.CasesPassInAProcessOfTheirOwn";
        }
        ASSERT_FALSE(systemFolder().empty());
    }
};

TEST_F(SystemLibrary, TheSecurityProvidersComeFromTheSystemFolder) {
    for (const wchar_t* name : {L"security.dll", L"secur32.dll", L"crypt32.dll"}) {
        SCOPED_TRACE(narrow(name));
        HMODULE module = loadSystemLibrary(name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(folderOf(module), lower(systemFolder()));
        FreeLibrary(module);
    }
    EXPECT_EQ(loadSystemLibrary(nullptr), nullptr);
    EXPECT_EQ(loadSystemLibrary(L""), nullptr);
}

TEST_F(SystemLibrary, ALibraryBesideTheProgramIsNotLoaded) {
    // The ordinary search finds it in the program's folder...
    HMODULE planted = LoadLibraryW(kPlanted);
    ASSERT_NE(planted, nullptr) << "kytest_planted.dll is missing beside the test program";
    EXPECT_EQ(folderOf(planted), lower(programFolder()));
    FreeLibrary(planted);
    // ...and the current folder, from wherever the program runs.
    const std::wstring before = [] {
        wchar_t folder[MAX_PATH] = {};
        return std::wstring(folder, GetCurrentDirectoryW(MAX_PATH, folder));
    }();
    ASSERT_TRUE(SetCurrentDirectoryW(programFolder().c_str()));
    EXPECT_EQ(loadSystemLibrary(kPlanted), nullptr);
    SetCurrentDirectoryW(before.c_str());
}

TEST_F(SystemLibrary, WhatASystemLibraryNeedsIsLookedForInTheSystemFolderOnly) {
    // A library in the system folder that needs one found only beside the
    // program: named by its full path alone, it would take the planted one.
    const std::wstring copy = systemFolder() + L"\\" + kNeedsPlanted;
    const std::wstring built = programFolder() + L"\\" + kNeedsPlanted;
    ASSERT_TRUE(CopyFileW(built.c_str(), copy.c_str(), FALSE))
        << "the system folder must be writable (Wine's prefix): " << GetLastError();
    HMODULE byPath = LoadLibraryW(copy.c_str());
    EXPECT_NE(byPath, nullptr) << "the test's premise: a full path takes the planted library";
    if (byPath != nullptr) {
        FreeLibrary(byPath);
    }
    HMODULE module = loadSystemLibrary(kNeedsPlanted);
    EXPECT_EQ(module, nullptr);
    if (module != nullptr) {
        FreeLibrary(module);
    }
    // Wine holds the file of a load that failed until the process ends: the
    // parent removes the copy.
}

// Every entry that the engine calls is checked, each alone.
TEST_F(SystemLibrary, ATableWithoutAnEntryTheEngineCallsIsRefused) {
    KySecurityLibrary library;
    const SecurityFunctionTableA* loaded = library.load();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(coversSchannel(*loaded));
    using Table = SecurityFunctionTableA;
    struct Entry {
        const char* name;
        void (*clear)(Table&);
    };
    const Entry entries[] = {
        {"AcquireCredentialsHandleA", [](Table& t) { t.AcquireCredentialsHandleA = nullptr; }},
        {"FreeCredentialsHandle", [](Table& t) { t.FreeCredentialsHandle = nullptr; }},
        {"InitializeSecurityContextA", [](Table& t) { t.InitializeSecurityContextA = nullptr; }},
        {"DeleteSecurityContext", [](Table& t) { t.DeleteSecurityContext = nullptr; }},
        {"QueryContextAttributesA", [](Table& t) { t.QueryContextAttributesA = nullptr; }},
        {"FreeContextBuffer", [](Table& t) { t.FreeContextBuffer = nullptr; }},
        {"ApplyControlToken", [](Table& t) { t.ApplyControlToken = nullptr; }},
        {"EncryptMessage", [](Table& t) { t.EncryptMessage = nullptr; }},
        {"DecryptMessage", [](Table& t) { t.DecryptMessage = nullptr; }},
    };
    for (const Entry& entry : entries) {
        Table table = *loaded;
        entry.clear(table);
        EXPECT_FALSE(coversSchannel(table)) << entry.name;
    }
}

TEST(SystemLibraries, CryptCasesPassInAProcessOfTheirOwn) {
    if (!kytest::inChildRun(kCryptChildMarker)) {
        EXPECT_EQ(0, kytest::runChild("CryptLibrary.*", kCryptChildMarker, kChildWaitMilliseconds))
            << "see the CryptLibrary cases of the child above";
    }
}

class CryptLibrary : public testing::Test {
protected:
    void SetUp() override {
        if (!kytest::inChildRun(kCryptChildMarker)) {
            GTEST_SKIP()
                << "run in a child process by SystemLibraries.CryptCasesPassInAProcessOfTheirOwn";
        }
        ASSERT_FALSE(systemFolder().empty());
    }
};

// The module that holds the code at address, or null.
HMODULE moduleHolding(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(address), &module);
    return module;
}

// The names of the libraries that the running program imports at load time,
// in lower case.
std::vector<std::string> importedLibraries() {
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (directory.VirtualAddress == 0) {
        return names;
    }
    for (const auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        std::string name(reinterpret_cast<const char*>(base + entry->Name));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        names.push_back(name);
    }
    return names;
}

// This program holds the library as kyfetch does: the loader must not be
// the one to look for crypt32, since it would try the program's folder
// first.
TEST_F(CryptLibrary, TheProgramDoesNotImportIt) {
    const std::vector<std::string> names = importedLibraries();
    EXPECT_NE(std::find(names.begin(), names.end(), "kernel32.dll"), names.end())
        << "the test's premise: the import table is read";
    EXPECT_EQ(std::find(names.begin(), names.end(), "crypt32.dll"), names.end());
    EXPECT_EQ(GetModuleHandleW(L"crypt32.dll"), nullptr)
        << "the test's premise: nothing loaded crypt32 before the cases below";
}

// A crypt32.dll in the current folder, where the ordinary search looks, is
// passed over for the system's.
TEST_F(CryptLibrary, TheEntryPointsComeFromTheSystemFolder) {
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::wstring folder =
        std::wstring(temp, length) + L"kytest_crypt_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring planted = folder + L"\\crypt32.dll";
    ASSERT_TRUE(CopyFileW((programFolder() + L"\\" + kPlanted).c_str(), planted.c_str(), FALSE))
        << GetLastError();
    wchar_t before[MAX_PATH] = {};
    const std::wstring previous(before, GetCurrentDirectoryW(MAX_PATH, before));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    {
        KyCryptLibrary library;
        const KyCryptFunctions* functions = library.load();
        ASSERT_NE(functions, nullptr);
        EXPECT_EQ(library.load(), functions) << "loaded once";
        HMODULE module = moduleHolding(reinterpret_cast<const void*>(functions->openStore));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(folderOf(module), lower(systemFolder()));
        EXPECT_EQ(module, GetModuleHandleW(L"crypt32.dll"));
    }
    SetCurrentDirectoryW(previous.c_str());
    EXPECT_TRUE(DeleteFileW(planted.c_str())) << GetLastError();
    RemoveDirectoryW(folder.c_str());
}

// Every entry that the engine and its certificate check call is checked,
// each alone.
TEST_F(CryptLibrary, ATableWithoutAnEntryIsRefused) {
    KyCryptLibrary library;
    const KyCryptFunctions* loaded = library.load();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(coversCertificates(*loaded));
    using Table = KyCryptFunctions;
    struct Entry {
        const char* name;
        void (*clear)(Table&);
    };
    const Entry entries[] = {
        {"CertOpenStore", [](Table& t) { t.openStore = nullptr; }},
        {"CertCloseStore", [](Table& t) { t.closeStore = nullptr; }},
        {"CertAddStoreToCollection", [](Table& t) { t.addStoreToCollection = nullptr; }},
        {"CertAddEncodedCertificateToStore",
         [](Table& t) { t.addEncodedCertificateToStore = nullptr; }},
        {"CertFindCertificateInStore", [](Table& t) { t.findCertificateInStore = nullptr; }},
        {"CertFreeCertificateContext", [](Table& t) { t.freeCertificateContext = nullptr; }},
        {"CertGetCertificateChain", [](Table& t) { t.getCertificateChain = nullptr; }},
        {"CertFreeCertificateChain", [](Table& t) { t.freeCertificateChain = nullptr; }},
        {"CertVerifyCertificateChainPolicy",
         [](Table& t) { t.verifyCertificateChainPolicy = nullptr; }},
        {"CertFindExtension", [](Table& t) { t.findExtension = nullptr; }},
        {"CertNameToStrA", [](Table& t) { t.nameToStrA = nullptr; }},
        {"CryptDecodeObjectEx", [](Table& t) { t.decodeObjectEx = nullptr; }},
        {"CryptStringToBinaryA", [](Table& t) { t.stringToBinaryA = nullptr; }},
    };
    for (const Entry& entry : entries) {
        Table table = *loaded;
        entry.clear(table);
        EXPECT_FALSE(coversCertificates(table)) << entry.name;
    }
}

} // namespace
