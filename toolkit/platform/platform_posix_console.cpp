// The console services of the POSIX stand-in: the terminal check and the user's interrupt.
#include "toolkit/platform/platform.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// Set once by catchInterrupt, read by the signal handler.
void (*volatile interruptHandler)() = nullptr;

void onSignal(int /*signal*/) {
    if (interruptHandler != nullptr) interruptHandler();
}

}  // namespace

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool catchInterrupt(void (*handler)()) {
    interruptHandler = handler;
    struct ::sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, so that its caller sees the flag soon.
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace platform
