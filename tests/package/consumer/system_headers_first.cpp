// The system's socket headers first, then the toolkit's.
#include "system_socket_headers.h"

#include "toolkit_headers.h"

#include "headers_check.h"

int systemHeadersFirst() { return socketNamesAgree(); }
