// Wine ignores the control data of WSASendMsg: the datagram leaves from where the route picks.
#include "tests/support/send_source.h"

bool sendMessageSourceMayBeIgnored() { return true; }
