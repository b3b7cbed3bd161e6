// Name resolution and the connects of several addresses at once, on Winsock.
// The lookup is GetAddrInfoExW's overlapped form: the system runs it on a
// thread of its own and calls a completion routine there; a lookup the
// caller gives up on is cancelled (GetAddrInfoExCancel) and freed by that
// routine once it ends.
#include "platform/KyPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/KyAddressList.h"

namespace LW_HTTP {
namespace platform {

namespace {

using addresslist::copyAddresses;

constexpr int32_t kMostConnectsAtOnce = 64;
constexpr LONG kWaiting = 0;
constexpr LONG kDone = 1;
constexpr LONG kAbandoned = 2;

using CancelFunction = INT(WSAAPI*)(LPHANDLE);
using CompletionRoutine = void(CALLBACK*)(DWORD, DWORD, LPWSAOVERLAPPED);

// Everything a lookup touches, on the heap: whoever comes second of the
// caller (giving up or taking the answer) and the completion frees it.
struct Lookup {
    WSAOVERLAPPED overlapped;
    ADDRINFOEXW hints;
    ADDRINFOEXW* result = nullptr;
    HANDLE cancel = nullptr;
    HANDLE done = nullptr;
    volatile LONG state = kWaiting;
    DWORD error = 0;
    wchar_t name[1]; // the rest of the block holds the whole name
};

void freeLookup(Lookup* lookup) {
    if (lookup->result != nullptr) {
        ::FreeAddrInfoExW(lookup->result);
    }
    if (lookup->done != nullptr) {
        ::CloseHandle(lookup->done);
    }
    lookup->~Lookup();
    std::free(lookup);
}

void CALLBACK lookupCompleted(DWORD error, DWORD bytes, LPWSAOVERLAPPED overlapped) {
    (void)bytes;
    Lookup* lookup = reinterpret_cast<Lookup*>(overlapped); // the first member
    lookup->error = error;
    ::SetEvent(lookup->done);
    if (::InterlockedExchange(&lookup->state, kDone) == kAbandoned) {
        freeLookup(lookup);
    }
}

Lookup* newLookup(const char* name) {
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (wide <= 0) {
        return nullptr;
    }
    void* block = std::malloc(sizeof(Lookup) + size_t(wide) * sizeof(wchar_t));
    if (block == nullptr) {
        return nullptr;
    }
    Lookup* lookup = new (block) Lookup();
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, lookup->name, wide);
    lookup->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (lookup->done == nullptr) {
        freeLookup(lookup);
        return nullptr;
    }
    std::memset(&lookup->overlapped, 0, sizeof lookup->overlapped);
    std::memset(&lookup->hints, 0, sizeof lookup->hints);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_ADDRCONFIG;
    return lookup;
}

// GetAddrInfoExCancel, which older systems (and older headers) lack.
CancelFunction cancelFunction() {
    HMODULE sockets = ::GetModuleHandleW(L"ws2_32.dll");
    if (sockets == nullptr) {
        return nullptr;
    }
    FARPROC found = ::GetProcAddress(sockets, "GetAddrInfoExCancel");
    CancelFunction function = nullptr;
    static_assert(sizeof function == sizeof found, "function pointers of one size");
    std::memcpy(&function, &found, sizeof function);
    return function;
}

// Gives a lookup up: asks for its cancel and leaves it to its completion,
// which frees it. True when its answer came before that after all.
bool abandon(Lookup* lookup) {
    CancelFunction cancel = cancelFunction();
    if (cancel != nullptr) {
        cancel(&lookup->cancel);
    }
    return ::InterlockedExchange(&lookup->state, kAbandoned) == kDone;
}

} // namespace

int32_t resolveAll(const char* name, NetAddress* addresses, int32_t capacity,
                   int32_t milliseconds) {
    const int32_t answered = addresslist::answerWithoutLookup(name, addresses, capacity);
    if (answered >= 0) {
        return answered;
    }
    Lookup* lookup = newLookup(name);
    if (lookup == nullptr) {
        return 0;
    }
    CompletionRoutine routine = lookupCompleted;
    LPLOOKUPSERVICE_COMPLETION_ROUTINE given;
    static_assert(sizeof given == sizeof routine, "the routine passes as it is");
    std::memcpy(&given, &routine, sizeof given);
    const int started =
        ::GetAddrInfoExW(lookup->name, nullptr, NS_DNS, nullptr, &lookup->hints, &lookup->result,
                         nullptr, &lookup->overlapped, given, &lookup->cancel);
    if (started == NO_ERROR) {
        // Answered at once: the routine is not called.
        const int32_t count = copyAddresses(lookup->result, addresses, capacity);
        freeLookup(lookup);
        return count;
    }
    if (started != WSA_IO_PENDING) {
        freeLookup(lookup);
        return 0;
    }
    const DWORD wait = milliseconds < 0 ? INFINITE : DWORD(milliseconds);
    if (::WaitForSingleObject(lookup->done, wait) != WAIT_OBJECT_0 && !abandon(lookup)) {
        ::WSASetLastError(WSAETIMEDOUT);
        return kResolveTimedOut;
    }
    // The routine has set the event; its exchange follows at once.
    while (lookup->state == kWaiting) {
        ::Sleep(0);
    }
    const int32_t count =
        lookup->error == NO_ERROR ? copyAddresses(lookup->result, addresses, capacity) : 0;
    freeLookup(lookup);
    return count;
}

SocketHandle openStreamSocket(int32_t family) {
    const int domain = family == kFamilyIPv6 ? AF_INET6 : AF_INET;
    SOCKET socket = ::WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(socket);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(socket);
}

int32_t beginConnect(SocketHandle handle, const NetAddress& address, uint16_t port) {
    sockaddr_storage storage;
    const int length = addresslist::socketAddressOf(address, port, &storage);
    if (::connect(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&storage), length) ==
        0) {
        return 1;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// Winsock reports a failed connect in the except set, a completed one in
// the write set.
int32_t awaitConnects(const SocketHandle* handles, int32_t count, int32_t milliseconds,
                      int32_t* which) {
    if (handles == nullptr || which == nullptr || count < 1 || count > kMostConnectsAtOnce) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    const int64_t end = clockMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
    fd_set writable;
    fd_set failed;
    int ready;
    do {
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (int32_t i = 0; i < count; ++i) {
            FD_SET(static_cast<SOCKET>(handles[i]), &writable);
            FD_SET(static_cast<SOCKET>(handles[i]), &failed);
        }
        const int64_t left = end - clockMilliseconds();
        const int64_t wait = left > 0 ? left : 0;
        timeval limit;
        limit.tv_sec = static_cast<long>(wait / 1000);
        limit.tv_usec = static_cast<long>((wait % 1000) * 1000);
        ready = ::select(0, nullptr, &writable, &failed, &limit);
    } while (ready == 0 && clockMilliseconds() < end);
    if (ready == SOCKET_ERROR) {
        return -1;
    }
    if (ready == 0) {
        ::WSASetLastError(WSAETIMEDOUT);
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const SOCKET socket = static_cast<SOCKET>(handles[i]);
        if (FD_ISSET(socket, &failed)) {
            *which = i;
            int error = 0;
            int length = sizeof error;
            const bool told = ::getsockopt(socket, SOL_SOCKET, SO_ERROR,
                                           reinterpret_cast<char*>(&error), &length) == 0 &&
                              error != 0;
            ::WSASetLastError(told ? error : WSAECONNREFUSED);
            return -1;
        }
        if (FD_ISSET(socket, &writable)) {
            *which = i;
            return 1;
        }
    }
    return 0;
}

} // namespace platform
} // namespace LW_HTTP
