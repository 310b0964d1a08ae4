// Winsock's spellings of the socket constants that POSIX spells the same way (AF_INET,
// SOCK_DGRAM, MSG_PEEK, INADDR_ANY, INADDR_NONE, FIONBIO), for toolkit code on the POSIX
// stand-in. A name that a system header has defined already is left as it is (its value must be
// the stand-in's); the stand-in's own sources take the system's headers first.
#pragma once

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

// Should a system header have come first, its values must be the stand-in's. (With the stand-in's
// own definitions the comparisons are trivially true.)
// NOLINTBEGIN(misc-redundant-expression)
static_assert(AF_INET == ::platform::kAfInet, "AF_INET differs from the stand-in's");
static_assert(SOCK_DGRAM == ::platform::kSockDgram, "SOCK_DGRAM differs from the stand-in's");
static_assert(MSG_PEEK == ::platform::kMsgPeek, "MSG_PEEK differs from the stand-in's");
static_assert(INADDR_ANY == ::platform::kInaddrAny, "INADDR_ANY differs from the stand-in's");
static_assert(INADDR_NONE == ::platform::kInaddrNone, "INADDR_NONE differs from the stand-in's");
static_assert(FIONBIO == ::platform::kFionbio, "FIONBIO differs from the stand-in's");
// NOLINTEND(misc-redundant-expression)
