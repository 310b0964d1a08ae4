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
//   - Winsock's constants keep their spellings: SOCKET_ERROR, INVALID_SOCKET, WSAEMSGSIZE,
//     AF_INET, SOCK_DGRAM, MSG_PEEK, INADDR_ANY, INADDR_NONE, FIONBIO;
//   - descriptor sets are handled with platform::fdZero, fdSet, fdClr and fdIsSet, which follow
//     Winsock's rules (a duplicate is not added twice, a 65th descriptor is left out).
//
// A file that also includes the system's own socket headers (a benchmark's bare loop) includes
// them before this one.
#pragma once

#ifdef _WIN32
#include "toolkit/platform/platform_win32.h"
#else
#include "toolkit/platform/platform_posix.h"
#include "toolkit/platform/platform_posix_names.h"
#endif  // _WIN32

#include "toolkit/platform/test_hooks.h"
