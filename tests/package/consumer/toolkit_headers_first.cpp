// The toolkit's headers first, then the system's socket headers.
#include "toolkit_headers.h"

#include "system_socket_headers.h"

#include "headers_check.h"

int toolkitHeadersFirst() { return socketNamesAgree(); }
