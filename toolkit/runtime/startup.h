// Start-up and clean-up of the toolkit for the whole process, and its debug level.
#pragma once

#include <cstdint>

// Set to 1 once the socket library has started.
extern std::int32_t winsockStarted;
// The diagnostic level taken from NAVRIL_DEBUG at start-up; only kept, never consulted.
extern std::int32_t debugLevel;

// Starts the toolkit; call once per process, on one thread, before any other toolkit call.
// In this order: the printers' lock, the socket library (version 1.1; on failure a message and
// exit(1)), the untranslated default file mode, the clock's time base, the banner, the debug
// level. A second call does nothing.
void NAVRILstartup();

// Starts the socket library and registers NAVRILcleanup for process exit; ends the process with
// status 1 when the library cannot start.
void NAVRILstartWinsock();
// Prints "NAVRIL 1.0 (JUNE 06 2006) [MICROSOFT WINDOWS THREAD VERSION] - [COMPILED <date> <time>]"
// and an empty line, with the date and time of the build.
void NAVRILprintBanner();
// Sets the debug level from NAVRIL_DEBUG as atoi reads it (0 when unset); a value beyond 32 bits
// is held at the nearest 32-bit bound, as the Windows run-time's atoi does.
void NAVRILreadDebugLevel();
void NAVRILsetDebugLevel(std::int32_t level);
// Stops the socket library (when it was started) and deletes the printers' lock. Runs at normal
// process exit through atexit; not called directly.
void NAVRILcleanup();
