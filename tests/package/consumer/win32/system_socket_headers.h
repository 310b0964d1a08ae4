// The system's own socket headers on Windows, for the consumers that include them beside the
// toolkit's.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
