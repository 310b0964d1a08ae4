// The diagnostic printers: one whole message each on standard output, under one process-wide
// lock, flushed at once. Usable after NAVRILstartup.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

// Serialises the printers; initialised by NAVRILstartup, deleted at process exit.
extern platform::CRITICAL_SECTION printLock;

// "    navril(<level>) <tag>: <message>\n", or "    navril(<level>) <message>\n" without a tag.
// Prints at every level: the level is shown, not compared with debugLevel.
void NAVRILdebugPrint(const char* tag, std::int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "NAVRIL: <tag>: <message>\n", or "NAVRIL: <message>\n" without a tag.
void NAVRILtaggedPrint(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The message alone, with no prefix and no line feed.
void NAVRILrawPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
