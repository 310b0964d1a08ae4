/* Loaded into the native program with LD_PRELOAD by the end-to-end test: every receive fails,
   with the error number FAILING_ERRNO given at build time, and takes nothing from the queue. A
   datagram that waits therefore keeps the socket readable, so the service meets what Windows
   gives an unbound socket that select calls readable: receives that fail at once, for ever.
   Built twice: EINVAL (the socket's own fault, WSAEINVAL) and ECONNREFUSED (the kind that
   concerns one datagram, WSAECONNRESET). */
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
