// Every installed toolkit header, as a program of another project includes them.
#pragma once

#include "toolkit/net/address.h"
#include "toolkit/net/buffer_list.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/test_hooks.h"
#include "toolkit/runtime/clock.h"
#include "toolkit/runtime/print.h"
#include "toolkit/runtime/startup.h"
#include "toolkit/thread/thread.h"
