// What both include orders must give: the system's socket names and the toolkit's side by side,
// the same byte order, and socket addresses of one size.
#pragma once

// 0 when the system's and the toolkit's names agree, else the number of the first that does not.
// The system may define htons and htonl as macros: the toolkit's are called in parentheses.
inline int socketNamesAgree() {
    if (sizeof(::sockaddr_in) != sizeof(platform::sockaddr_in)) return 1;
    if (htons(0x1234) != (platform::htons)(0x1234)) return 2;
    if (htonl(0x12345678u) != (platform::htonl)(0x12345678u)) return 3;
    if (AF_INET != 2 || SOCK_DGRAM != 2 || MSG_PEEK != 2) return 4;
    if (sizeof(::sockaddr_in6) != sizeof(platform::sockaddr_in6)) return 5;
    if (sizeof(::sockaddr_storage) != sizeof(platform::sockaddr_storage)) return 6;
    return 0;
}
