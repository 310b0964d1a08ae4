// Winsock's spellings of the constants that POSIX spells the same way, for toolkit code on the
// POSIX stand-in. Kept apart from platform_posix.h so that the stand-in's own source, which
// includes the system's socket headers, never sees two definitions of one name.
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
