// Start-up and clean-up of the toolkit for the whole process.
#include "toolkit/runtime/startup.h"

#include "toolkit/platform/platform.h"
#include "toolkit/runtime/clock.h"
#include "toolkit/runtime/print.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

std::int32_t winsockStarted = 0;
std::int32_t debugLevel = 0;

namespace {

bool startupDone = false;

// The socket library version asked for: 1.1.
constexpr platform::WORD kWinsockVersion = 0x0101;

// atoi's reading (leading blanks, a sign, the leading digits; 0 without digits), held within 32
// bits instead of overflowing.
std::int32_t textToLevel(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace

void NAVRILstartup() {
    // One call per process is the contract; a second must not re-initialise the lock or
    // register the clean-up twice.
    if (startupDone) return;
    startupDone = true;
    platform::InitializeCriticalSection(&printLock);
    NAVRILstartWinsock();
    *platform::defaultFileMode() = platform::fileModeBinary;
    NAVRILstartClock();
    NAVRILprintBanner();
    NAVRILreadDebugLevel();
}

void NAVRILstartWinsock() {
    platform::WSADATA wsaData;
    if (platform::WSAStartup(kWinsockVersion, &wsaData) != 0) {
        std::printf("Cannot load the valid winsock 2 dll. Program will be terminated.\n");
        std::exit(1);
    }
    winsockStarted = 1;
    std::atexit(NAVRILcleanup);
}

void NAVRILprintBanner() {
    // __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day, __TIME__ is "hh:mm:ss".
    std::printf("NAVRIL %s (%s) [%s] - [COMPILED %s %s]\n\n", "1.0", "JUNE 06 2006",
                "MICROSOFT WINDOWS THREAD VERSION", __DATE__, __TIME__);
}

void NAVRILreadDebugLevel() {
    const char* text = std::getenv("NAVRIL_DEBUG");
    NAVRILsetDebugLevel(text != nullptr ? textToLevel(text) : 0);
}

void NAVRILsetDebugLevel(std::int32_t level) { debugLevel = level; }

void NAVRILcleanup() {
    if (winsockStarted) platform::WSACleanup();
    platform::DeleteCriticalSection(&printLock);
}
