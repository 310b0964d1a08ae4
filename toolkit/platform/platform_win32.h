// The Windows side of the platform layer: the records, constants and calls of the real Winsock,
// Win32 kernel and run-time, named in namespace platform as the POSIX stand-in names them.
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

// Winsock has no flag that makes one call try without waiting; switching the socket's mode around
// a call would change what its other users see, and the one look that changes nothing
// (ioctlsocket FIONREAD) costs about half a select under Wine, the plain non-blocking try as much
// as a select (bench/winsock_try_cost). So the transfers that may not wait, or only for a time,
// make their wait first, and msgNoWait is no flag at all.
constexpr int msgNoWait = 0;
constexpr bool transfersTryFirst = false;

static_assert(FD_SETSIZE == 64, "the toolkit relies on Winsock's descriptor sets of 64");
static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");

// ---- Socket library: the real calls ---------------------------------------------------------

// Start, clean-up and the forward lookup are wrappers of ours, declared in platform.h (they go
// through the test hooks); everything else is Winsock itself.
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
using ::gethostname;
using ::inet_addr;
using ::inet_ntoa;

using ::htonl;
using ::htons;
using ::ntohl;
using ::ntohs;

// ---- Kernel services -----------------------------------------------------------------------

using ::DeleteCriticalSection;
using ::EnterCriticalSection;
using ::InitializeCriticalSection;
using ::LeaveCriticalSection;

using ::GetCurrentThreadId;
// Suspends the calling thread for at least the given number of milliseconds.
using ::Sleep;

}  // namespace platform

// ==== IPv6 and the protocol-independent name service ==========================================
//
// Winsock's own records, address texts and getaddrinfo (ws2tcpip.h).

#include <ws2tcpip.h>

namespace platform {

using ::addrinfo;
using ::in6_addr;
using ::IN6_PKTINFO;
using ::sockaddr_in6;
using ::sockaddr_storage;

// gai_strerror is a macro of ws2tcpip.h for gai_strerrorA, which platform::gai_strerror then
// names too.
using ::freeaddrinfo;
using ::gai_strerror;
using ::getaddrinfo;
using ::inet_ntop;
using ::inet_pton;

static_assert(sizeof(in6_addr) == 16, "an IPv6 address is 16 bytes");
static_assert(sizeof(sockaddr_in6) == 28, "an IPv6 socket address is 28 bytes");
static_assert(sizeof(sockaddr_storage) == 128, "a socket address store is 128 bytes");

}  // namespace platform
