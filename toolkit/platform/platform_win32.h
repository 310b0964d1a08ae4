// The Windows side of the platform layer: the real Winsock, Win32 kernel and run-time services,
// named in namespace platform as the POSIX stand-in names them.
//
// Include through toolkit/platform/platform.h. WIN32_LEAN_AND_MEAN, NOMINMAX and _WIN32_WINNT are
// compile definitions of the toolkit target.
#pragma once

#ifndef _WIN32
#error "platform_win32.h is for Windows builds; elsewhere the POSIX stand-in is used"
#endif

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <sys/timeb.h>

// Winsock's old names of its lookup errors collide with names of ours (NAVRILnet_udp_c::NO_DATA);
// the toolkit spells them WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY and WSANO_DATA.
#undef HOST_NOT_FOUND
#undef TRY_AGAIN
#undef NO_RECOVERY
#undef NO_DATA
#undef NO_ADDRESS

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define PLATFORM_STDCALL __stdcall

namespace platform {

using ::BOOL;
using ::DWORD;
using ::SOCKET;
using ::u_int;
using ::u_long;
using ::u_short;
using ::WORD;

using ::CRITICAL_SECTION;
using ::fd_set;
using ::hostent;
using ::in_addr;
using ::sockaddr;
using ::sockaddr_in;
using ::timeval;
using ::WSABUF;
using ::WSADATA;
using timeb64 = ::__timeb64;

using ThreadEntry = unsigned(__stdcall*)(void*);

constexpr u_int fdSetSize = FD_SETSIZE;
constexpr int fileModeBinary = 0x8000;  // _O_BINARY

static_assert(FD_SETSIZE == 64, "the toolkit relies on Winsock's descriptor sets of 64");
static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");

// ---- Socket library: the real calls ---------------------------------------------------------

// Start and stop go through the test hooks (test_hooks.h); everything else is Winsock itself.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

using ::WSAGetLastError;
using ::WSASetLastError;

using ::bind;
using ::closesocket;
using ::getsockname;
using ::ioctlsocket;
using ::recvfrom;
using ::select;
using ::sendto;
using ::socket;
using ::WSARecvFrom;
using ::WSASendTo;

using ::gethostbyaddr;
hostent* gethostbyname(const char* name);  // through the test hooks
using ::gethostname;
using ::inet_addr;
using ::inet_ntoa;

using ::htonl;
using ::htons;
using ::ntohl;
using ::ntohs;

inline void fdZero(fd_set* set) { FD_ZERO(set); }
inline void fdSet(SOCKET s, fd_set* set) { FD_SET(s, set); }
inline void fdClr(SOCKET s, fd_set* set) { FD_CLR(s, set); }
inline bool fdIsSet(SOCKET s, const fd_set* set) {
    return FD_ISSET(s, const_cast<fd_set*>(set)) != 0;
}

// ---- Kernel services -----------------------------------------------------------------------

using ::DeleteCriticalSection;
using ::EnterCriticalSection;
using ::InitializeCriticalSection;
using ::LeaveCriticalSection;

BOOL QueryPerformanceFrequency(std::int64_t* frequency);
BOOL QueryPerformanceCounter(std::int64_t* counter);

using ::GetCurrentThreadId;
// Suspends the calling thread for at least the given number of milliseconds.
using ::Sleep;

// ---- C run-time services -------------------------------------------------------------------

// The run-time's malloc and realloc (through the test hooks): null when there is no memory, and
// then a reallocated block is left as it was. Blocks are released with std::free.
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);

void _ftime64(timeb64* t);
int* defaultFileMode();
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadEntry entry, void* argument,
                              unsigned initFlag, unsigned* threadId);
void closeThreadHandle(std::uintptr_t handle);
void setEnvironment(const char* name, const char* value);

// ---- Console -------------------------------------------------------------------------------

// True when stream leads to a terminal (on Windows, a console).
bool isTerminal(std::FILE* stream);
// From now on the user's interrupt (Ctrl-C; on Windows also Ctrl-Break) calls handler instead of
// ending the process. handler runs in a signal handler or on a thread of the system's own, so it
// may only set a flag. Returns true when the handler is in place.
bool catchInterrupt(void (*handler)());

}  // namespace platform
