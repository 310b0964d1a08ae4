// The one door to the operating system: Winsock, the Win32 kernel services and the C run-time
// services that the toolkit calls, under their Winsock and Win32 names in namespace platform.
//
// On Windows these are the real services; elsewhere a small POSIX stand-in of ours reproduces
// what the toolkit relies on (Winsock error numbers, descriptor sets of 64, truncation reported
// as WSAEMSGSIZE, per-thread lookup records). Code outside this folder includes only this header
// and never asks which system it is on.
//
// Conventions in both builds:
//   - functions and records are reached as platform::select, platform::fd_set, platform::WSABUF;
//   - Winsock's constants keep their spellings: SOCKET_ERROR, INVALID_SOCKET, WSAEMSGSIZE; the
//     ones that the system's socket headers also define (AF_INET, SOCK_DGRAM, MSG_PEEK,
//     INADDR_ANY, INADDR_NONE, FIONBIO) come from socket_constants.h, which only sources include;
//   - descriptor sets are handled with platform::fdZero, fdSet, fdClr and fdIsSet, which follow
//     Winsock's rules (a duplicate is not added twice, a 65th descriptor is left out);
//   - platform::transfersTryFirst tells whether a transfer call can be tried without waiting,
//     with platform::msgNoWait among its flags: then a call that would have to wait fails at once
//     with WSAEWOULDBLOCK, whatever the socket's mode, which it leaves as it is (the POSIX
//     stand-in can; Winsock has no such flag).
//   - messages with control data are Winsock's: WSAMSG, WSACMSGHDR and the WSA_CMSG macros,
//     IN_PKTINFO; WSASendMsg is a call, WSARecvMsg a LPFN_WSARECVMSG that WSAIoctl hands out
//     (SIO_GET_EXTENSION_FUNCTION_POINTER, WSAID_WSARECVMSG), as on Windows; setsockopt takes
//     IPPROTO_IP's IP_PKTINFO, IP_RECVTTL (the TTL comes as an IP_TTL message) and IP_TTL.
//
// This header and the toolkit's class headers define no name that the system's own socket headers
// define: a file may include those too, before or after this one.
#pragma once

#ifdef _WIN32
#include "toolkit/platform/platform_win32.h"
#else
#include "toolkit/platform/platform_posix.h"
#endif  // _WIN32

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The services that the platform layer writes itself on both systems, declared once here: on
// Windows they wrap the real ones (mostly so that tests can steer them through test_hooks.h), on
// POSIX they stand in for them. The records and constants they use come from the system's
// header above.
namespace platform {

// ---- Socket library ------------------------------------------------------------------------

// Starts the socket library for the process; 0 on success, else WSAVERNOTSUPPORTED for a version
// below 1.0 (WSAEFAULT for a null record). Every socket call fails with WSANOTINITIALISED until
// it has been called.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Stops one start; SOCKET_ERROR with WSANOTINITIALISED when the library is not started. The last
// one closes every socket still open.
int WSACleanup();

// ---- Name service ----------------------------------------------------------------------------

// The forward lookup: the host entry of name (a host name or a dotted text; no name or an empty
// one stands for this host), or null with the lookup's error as the last socket error
// (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA; WSANOTINITIALISED before
// WSAStartup). The entry belongs to the calling thread and stays valid until its next lookup.
hostent* gethostbyname(const char* name);

// ---- Descriptor sets -------------------------------------------------------------------------

// Descriptor sets with Winsock's rules: a count and at most fdSetSize descriptors.
void fdZero(fd_set* set);
void fdSet(SOCKET s, fd_set* set);  // skips a duplicate; leaves out a descriptor past the 64th
void fdClr(SOCKET s, fd_set* set);
bool fdIsSet(SOCKET s, const fd_set* set);

// ---- Kernel services -----------------------------------------------------------------------

// The performance counter and its frequency in ticks per second. Non-zero on success.
BOOL QueryPerformanceFrequency(std::int64_t* frequency);
BOOL QueryPerformanceCounter(std::int64_t* counter);

// The time of day at the finest resolution the system gives: seconds since 1 January 1970, UTC,
// and the nanoseconds of that second (0 to 999,999,999).
struct PreciseTime {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};
// Reads the time of day: on POSIX CLOCK_REALTIME; on Windows GetSystemTimePreciseAsFileTime where
// the system has it, else GetSystemTimeAsFileTime. Never fails; takes no lock.
void preciseTimeOfDay(PreciseTime* now);
// The step of preciseTimeOfDay's readings in nanoseconds, at least 1: on POSIX what clock_getres
// says of CLOCK_REALTIME; on Windows 100 (the unit of a file time) for the precise reading, else
// the system's timer interval (15,625,000 by default).
std::uint32_t preciseTimeResolution();

// ---- C run-time services -------------------------------------------------------------------

// The run-time's malloc and realloc (through the test hooks): null when there is no memory, and
// then a reallocated block is left as it was. Blocks are released with std::free.
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);

// Wall-clock time in seconds since 1 January 1970, UTC, and milliseconds.
void _ftime64(timeb64* t);

// The run-time library's default file-translation mode (fileModeBinary or text). POSIX has no
// text mode, so there the value is only kept, for code that sets and reads it.
int* defaultFileMode();

// Starts a thread at entry(argument); its id is written to *threadId (when not null) before the
// thread runs. Returns a non-zero handle, or 0 with errno set when no thread could be started.
// The toolkit passes null security, stack size 0 and initFlag 0 (the POSIX stand-in refuses
// anything else with EINVAL).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadEntry entry, void* argument,
                              unsigned initFlag, unsigned* threadId);
// Releases a handle returned by _beginthreadex (nothing for 0); the thread runs on.
void closeThreadHandle(std::uintptr_t handle);

// Sets (value not null) or removes (value null) an environment variable of the process.
void setEnvironment(const char* name, const char* value);

// How many processors the system has running for the process; at least 1.
std::uint32_t processorCount();

// ---- Files ---------------------------------------------------------------------------------

// Renames the file source to target, replacing target when it exists, in one step: a reader that
// opens target finds the old file or the new one whole, never neither nor a mix (rename natively;
// MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows, where a reader that holds target open
// without delete sharing makes it fail). Both on the same volume. Non-zero on success; on failure
// nothing is renamed.
BOOL replaceFile(const char* source, const char* target);

// ---- Console -------------------------------------------------------------------------------

// True when stream leads to a terminal (on Windows, a console).
bool isTerminal(std::FILE* stream);
// From now on the user's interrupt (Ctrl-C; on Windows also Ctrl-Break) calls handler instead of
// ending the process. handler runs in a signal handler or on a thread of the system's own, so it
// may only set a flag. Returns true when the handler is in place.
bool catchInterrupt(void (*handler)());

}  // namespace platform

#include "toolkit/platform/test_hooks.h"
