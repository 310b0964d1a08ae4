// Winsock's spellings of the socket constants that the system's own socket headers also define
// (AF_INET, SOCK_DGRAM, MSG_PEEK, INADDR_ANY, INADDR_NONE, FIONBIO, and the IPv4 level's
// IPPROTO_IP, IP_TTL, IP_PKTINFO, IP_RECVTTL), for the sources that use them. On Windows they come
// from the Winsock headers that platform_win32.h includes. On the POSIX stand-in they are defined
// here, unless a system header has defined them first (its values must then be the stand-in's).
//
// Because these names belong to the system's headers, no header that platform.h or a toolkit
// class header includes defines them, and this one is not installed: a program may include the
// toolkit's headers and the system's socket headers in any order.
#pragma once

#include "toolkit/platform/platform.h"

#ifndef _WIN32

#ifndef AF_INET
#define AF_INET (::platform::kAfInet)
#endif
#ifndef SOCK_DGRAM
#define SOCK_DGRAM (::platform::kSockDgram)
#endif
#ifndef MSG_PEEK
#define MSG_PEEK (::platform::kMsgPeek)
#endif
#ifndef INADDR_ANY
#define INADDR_ANY (::platform::kInaddrAny)
#endif
#ifndef INADDR_NONE
#define INADDR_NONE (::platform::kInaddrNone)
#endif
#ifndef FIONBIO
#define FIONBIO (::platform::kFionbio)
#endif
#ifndef IPPROTO_IP
#define IPPROTO_IP (::platform::kIpprotoIp)
#endif
#ifndef IP_TTL
#define IP_TTL (::platform::kIpTtl)
#endif
#ifndef IP_PKTINFO
#define IP_PKTINFO (::platform::kIpPktinfo)
#endif
#ifndef IP_RECVTTL
#define IP_RECVTTL (::platform::kIpRecvttl)
#endif

// Should a system header have come first, its values must be the stand-in's. (With the stand-in's
// own definitions the comparisons are trivially true.)
// NOLINTBEGIN(misc-redundant-expression)
static_assert(AF_INET == ::platform::kAfInet, "AF_INET differs from the stand-in's");
static_assert(SOCK_DGRAM == ::platform::kSockDgram, "SOCK_DGRAM differs from the stand-in's");
static_assert(MSG_PEEK == ::platform::kMsgPeek, "MSG_PEEK differs from the stand-in's");
static_assert(INADDR_ANY == ::platform::kInaddrAny, "INADDR_ANY differs from the stand-in's");
static_assert(INADDR_NONE == ::platform::kInaddrNone, "INADDR_NONE differs from the stand-in's");
static_assert(FIONBIO == ::platform::kFionbio, "FIONBIO differs from the stand-in's");
static_assert(IPPROTO_IP == ::platform::kIpprotoIp, "IPPROTO_IP differs from the stand-in's");
static_assert(IP_TTL == ::platform::kIpTtl, "IP_TTL differs from the stand-in's");
static_assert(IP_PKTINFO == ::platform::kIpPktinfo, "IP_PKTINFO differs from the stand-in's");
static_assert(IP_RECVTTL == ::platform::kIpRecvttl, "IP_RECVTTL differs from the stand-in's");
// NOLINTEND(misc-redundant-expression)
#endif  // !_WIN32
