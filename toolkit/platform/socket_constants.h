// Winsock's spellings of the socket constants that the system's own socket headers also define
// (AF_INET, SOCK_DGRAM, MSG_PEEK, INADDR_ANY, INADDR_NONE, FIONBIO, and the IPv4 level's
// IPPROTO_IP, IP_TTL, IP_PKTINFO, IP_RECVTTL, and the socket level's SOL_SOCKET, SO_RCVBUF), for
// the sources that use them. On Windows they come from the Winsock headers that platform_win32.h
// includes. On the POSIX stand-in they are defined here, unless a system header has defined them
// first (its values must then be the stand-in's).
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
#ifndef SOL_SOCKET
#define SOL_SOCKET (::platform::kSolSocket)
#endif
#ifndef SO_RCVBUF
#define SO_RCVBUF (::platform::kSoRcvbuf)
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
static_assert(SOL_SOCKET == ::platform::kSolSocket, "SOL_SOCKET differs from the stand-in's");
static_assert(SO_RCVBUF == ::platform::kSoRcvbuf, "SO_RCVBUF differs from the stand-in's");
// NOLINTEND(misc-redundant-expression)
#endif  // !_WIN32

// ==== IPv6 and the protocol-independent name service ==========================================
//
// The IPv6 family, its level and options (AF_UNSPEC, AF_INET6, IPPROTO_IPV6, IPV6_V6ONLY,
// IPV6_RECVPKTINFO, IPV6_PKTINFO, IPV6_RECVHOPLIMIT, IPV6_HOPLIMIT, IPV6_UNICAST_HOPS), the room of
// the address texts (INET_ADDRSTRLEN, INET6_ADDRSTRLEN), and getaddrinfo's flags and errors (AI_*,
// EAI_*).
#ifndef _WIN32

#ifndef AF_UNSPEC
#define AF_UNSPEC (::platform::kAfUnspec)
#endif
#ifndef AF_INET6
#define AF_INET6 (::platform::kAfInet6)
#endif
#ifndef IPPROTO_IPV6
#define IPPROTO_IPV6 (::platform::kIpprotoIpv6)
#endif
#ifndef IPV6_V6ONLY
#define IPV6_V6ONLY (::platform::kIpv6V6only)
#endif
#ifndef IPV6_RECVPKTINFO
#define IPV6_RECVPKTINFO (::platform::kIpv6Recvpktinfo)
#endif
#ifndef IPV6_PKTINFO
#define IPV6_PKTINFO (::platform::kIpv6Pktinfo)
#endif
#ifndef IPV6_RECVHOPLIMIT
#define IPV6_RECVHOPLIMIT (::platform::kIpv6Recvhoplimit)
#endif
#ifndef IPV6_HOPLIMIT
#define IPV6_HOPLIMIT (::platform::kIpv6Hoplimit)
#endif
#ifndef IPV6_UNICAST_HOPS
#define IPV6_UNICAST_HOPS (::platform::kIpv6UnicastHops)
#endif
#ifndef INET_ADDRSTRLEN
#define INET_ADDRSTRLEN (::platform::kInetAddrstrlen)
#endif
#ifndef INET6_ADDRSTRLEN
#define INET6_ADDRSTRLEN (::platform::kInet6Addrstrlen)
#endif

// getaddrinfo's flags and errors are Winsock's numbers, which the system's netdb.h spells with
// others: a file that includes netdb.h cannot have these (the checks below fail it). The
// stand-in's own sources that call the system's name service define PLATFORM_SYSTEM_NAME_SERVICE
// before any include and use the system's names and the stand-in's constants.
#ifndef PLATFORM_SYSTEM_NAME_SERVICE
#ifndef AI_PASSIVE
#define AI_PASSIVE (::platform::kAiPassive)
#endif
#ifndef AI_CANONNAME
#define AI_CANONNAME (::platform::kAiCanonname)
#endif
#ifndef AI_NUMERICHOST
#define AI_NUMERICHOST (::platform::kAiNumerichost)
#endif
#ifndef AI_NUMERICSERV
#define AI_NUMERICSERV (::platform::kAiNumericserv)
#endif
#ifndef AI_ALL
#define AI_ALL (::platform::kAiAll)
#endif
#ifndef AI_ADDRCONFIG
#define AI_ADDRCONFIG (::platform::kAiAddrconfig)
#endif
#ifndef AI_V4MAPPED
#define AI_V4MAPPED (::platform::kAiV4mapped)
#endif
#ifndef EAI_AGAIN
#define EAI_AGAIN (::platform::kEaiAgain)
#endif
#ifndef EAI_BADFLAGS
#define EAI_BADFLAGS (::platform::kEaiBadflags)
#endif
#ifndef EAI_FAIL
#define EAI_FAIL (::platform::kEaiFail)
#endif
#ifndef EAI_FAMILY
#define EAI_FAMILY (::platform::kEaiFamily)
#endif
#ifndef EAI_MEMORY
#define EAI_MEMORY (::platform::kEaiMemory)
#endif
#ifndef EAI_NODATA
#define EAI_NODATA (::platform::kEaiNodata)
#endif
#ifndef EAI_NONAME
#define EAI_NONAME (::platform::kEaiNoname)
#endif
#ifndef EAI_SERVICE
#define EAI_SERVICE (::platform::kEaiService)
#endif
#ifndef EAI_SOCKTYPE
#define EAI_SOCKTYPE (::platform::kEaiSocktype)
#endif
#endif  // !PLATFORM_SYSTEM_NAME_SERVICE

// NOLINTBEGIN(misc-redundant-expression)
static_assert(AF_UNSPEC == ::platform::kAfUnspec, "AF_UNSPEC differs from the stand-in's");
static_assert(AF_INET6 == ::platform::kAfInet6, "AF_INET6 differs from the stand-in's");
static_assert(IPPROTO_IPV6 == ::platform::kIpprotoIpv6, "IPPROTO_IPV6 differs from the stand-in's");
static_assert(IPV6_V6ONLY == ::platform::kIpv6V6only, "IPV6_V6ONLY differs from the stand-in's");
static_assert(IPV6_RECVPKTINFO == ::platform::kIpv6Recvpktinfo,
              "IPV6_RECVPKTINFO differs from the stand-in's");
static_assert(IPV6_PKTINFO == ::platform::kIpv6Pktinfo, "IPV6_PKTINFO differs from the stand-in's");
static_assert(IPV6_RECVHOPLIMIT == ::platform::kIpv6Recvhoplimit,
              "IPV6_RECVHOPLIMIT differs from the stand-in's");
static_assert(IPV6_HOPLIMIT == ::platform::kIpv6Hoplimit,
              "IPV6_HOPLIMIT differs from the stand-in's");
static_assert(IPV6_UNICAST_HOPS == ::platform::kIpv6UnicastHops,
              "IPV6_UNICAST_HOPS differs from the stand-in's");
static_assert(INET_ADDRSTRLEN == ::platform::kInetAddrstrlen,
              "INET_ADDRSTRLEN differs from the stand-in's");
static_assert(INET6_ADDRSTRLEN == ::platform::kInet6Addrstrlen,
              "INET6_ADDRSTRLEN differs from the stand-in's");
#ifndef PLATFORM_SYSTEM_NAME_SERVICE
static_assert(AI_PASSIVE == ::platform::kAiPassive, "AI_PASSIVE differs from the stand-in's");
static_assert(AI_CANONNAME == ::platform::kAiCanonname, "AI_CANONNAME differs from the stand-in's");
static_assert(AI_NUMERICHOST == ::platform::kAiNumerichost,
              "AI_NUMERICHOST differs from the stand-in's");
static_assert(AI_NUMERICSERV == ::platform::kAiNumericserv,
              "AI_NUMERICSERV differs from the stand-in's");
static_assert(AI_ALL == ::platform::kAiAll, "AI_ALL differs from the stand-in's");
static_assert(AI_ADDRCONFIG == ::platform::kAiAddrconfig,
              "AI_ADDRCONFIG differs from the stand-in's");
static_assert(AI_V4MAPPED == ::platform::kAiV4mapped, "AI_V4MAPPED differs from the stand-in's");
static_assert(EAI_AGAIN == ::platform::kEaiAgain, "EAI_AGAIN differs from the stand-in's");
static_assert(EAI_BADFLAGS == ::platform::kEaiBadflags, "EAI_BADFLAGS differs from the stand-in's");
static_assert(EAI_FAIL == ::platform::kEaiFail, "EAI_FAIL differs from the stand-in's");
static_assert(EAI_FAMILY == ::platform::kEaiFamily, "EAI_FAMILY differs from the stand-in's");
static_assert(EAI_MEMORY == ::platform::kEaiMemory, "EAI_MEMORY differs from the stand-in's");
static_assert(EAI_NODATA == ::platform::kEaiNodata, "EAI_NODATA differs from the stand-in's");
static_assert(EAI_NONAME == ::platform::kEaiNoname, "EAI_NONAME differs from the stand-in's");
static_assert(EAI_SERVICE == ::platform::kEaiService, "EAI_SERVICE differs from the stand-in's");
static_assert(EAI_SOCKTYPE == ::platform::kEaiSocktype, "EAI_SOCKTYPE differs from the stand-in's");
#endif  // !PLATFORM_SYSTEM_NAME_SERVICE
// NOLINTEND(misc-redundant-expression)

#else  // _WIN32

// Winsock asks for a datagram's destination and hop limit with the options that also name their
// control messages.
#ifndef IPV6_RECVPKTINFO
#define IPV6_RECVPKTINFO IPV6_PKTINFO
#endif
#ifndef IPV6_RECVHOPLIMIT
#define IPV6_RECVHOPLIMIT IPV6_HOPLIMIT
#endif

#endif  // _WIN32
