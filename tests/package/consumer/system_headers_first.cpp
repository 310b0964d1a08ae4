// The system's socket headers first, then the toolkit's.
#include "system_socket_headers.h"

#include "toolkit_headers.h"

#include "headers_check.h"

// The system's name-service header defines NO_DATA as a macro; after the toolkit's headers the
// endpoint's result of that name is usable all the same.
int systemHeadersFirst() {
    if (const int disagreement = socketNamesAgree()) return disagreement;
    return NAVRILnet_udp_c::NO_DATA == -6 ? 0 : 5;
}
