/* Loaded into the native program with LD_PRELOAD by the end-to-end test: every receive fails,
   with the error number FAILING_ERRNO given at build time, and takes nothing from the queue. A
   datagram that waits therefore keeps the socket readable, so the service meets what Windows
   gives an unbound socket that select calls readable: receives that fail at once, for ever.
   Built twice: EINVAL (the socket's own fault, WSAEINVAL) and ECONNREFUSED (the kind that
   concerns one datagram, WSAECONNRESET). Both receive calls the program may use are taken. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/socket.h>

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    (void)fd;
    (void)message;
    (void)flags;
    errno = FAILING_ERRNO;
    return -1;
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                 socklen_t* fromLength) {
    (void)fd;
    (void)buffer;
    (void)length;
    (void)flags;
    (void)from;
    (void)fromLength;
    errno = FAILING_ERRNO;
    return -1;
}
