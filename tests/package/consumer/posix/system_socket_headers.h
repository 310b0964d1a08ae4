// The system's own socket headers on POSIX, for the consumers that include them beside the
// toolkit's.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
