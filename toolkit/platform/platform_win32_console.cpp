// The console services on Windows: the terminal check and the user's interrupt.
#include "toolkit/platform/platform.h"

#include <io.h>

namespace platform {

namespace {

// Set once by catchInterrupt, read by the console's control handler.
void (*volatile interruptHandler)() = nullptr;

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interruptHandler != nullptr) interruptHandler();
    return TRUE;  // handled: the process goes on
}

}  // namespace

bool isTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

bool catchInterrupt(void (*handler)()) {
    interruptHandler = handler;
    return ::SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

}  // namespace platform
