// The POSIX stand-in sends a message from the source address that it asks for.
#include "tests/support/send_source.h"

bool sendMessageSourceMayBeIgnored() { return false; }
