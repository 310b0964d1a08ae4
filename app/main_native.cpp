// The echo service as a plain program, for systems without the Windows application around it.
#include "app/echo_server.h"

int main() {
    startServer();
    return 0;  // not reached: the service runs until the process is ended from outside
}
