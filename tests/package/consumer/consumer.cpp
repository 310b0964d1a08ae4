// Uses the installed toolkit as another program would: starts it, binds an endpoint on a port of
// the platform's choice, sends itself a datagram and reads it back. Two more sources include the
// toolkit's headers and the system's socket headers, one in each order.
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/runtime/startup.h"

#include <cstdio>
#include <cstring>

int toolkitHeadersFirst();
int systemHeadersFirst();

int main() {
    if (toolkitHeadersFirst() != 0) return 10 + toolkitHeadersFirst();
    if (systemHeadersFirst() != 0) return 20 + systemHeadersFirst();
    NAVRILstartup();
    NAVRILnet_udp_c endpoint;
    if (endpoint.init(0) != 1) return 1;
    endpoint.setTimeout(5);
    if (endpoint.setSendAddress("127.0.0.1", endpoint.selfPort()) != 1) return 2;
    if (endpoint.send("consumer", 8, NAVRILnet_udp_c::BLOCKING) != 8) return 3;
    char buffer[16] = {};
    if (endpoint.receive(buffer, sizeof buffer, NAVRILnet_udp_c::BLOCKING) != 8) return 4;
    if (std::memcmp(buffer, "consumer", 8) != 0) return 5;
    endpoint.close();
    std::printf("consumer: the installed toolkit works\n");
    return 0;
}
