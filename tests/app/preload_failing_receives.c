/* Loaded into the native program with LD_PRELOAD by the end-to-end test: every receive fails,
   with the error number FAILING_ERRNO given at build time, and takes nothing from the queue. A
   datagram that waits therefore keeps the socket readable, so the service meets what Windows
   gives an unbound socket that select calls readable: receives that fail at once, for ever.
   Built twice: EINVAL (the socket's own fault, WSAEINVAL) and ECONNREFUSED (the kind that
   concerns one datagram, WSAECONNRESET). Both receive calls the program may use are taken.

   When MORVANE_FAILED_RECEIVES names a file, each failed receive appends a note to it: the
   monotonic clock at the failure, seconds and nanoseconds as two 64-bit integers of the
   machine's byte order, so that the test sees the receives go on and at what pace. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void noteFailure(void) {
    /* Opened for each note: a receive is rare here, and no descriptor of the program's is held. */
    const char* path = getenv("MORVANE_FAILED_RECEIVES");
    if (path == NULL || path[0] == '\0') return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t note[2] = {(int64_t)now.tv_sec, (int64_t)now.tv_nsec};
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    /* One write of a whole note to a file opened for appending: notes never interleave. */
    if (write(fd, note, sizeof note) != (ssize_t)sizeof note) {
        /* A note lost is a receive the test misses; nothing else to do about it here. */
    }
    close(fd);
}

static ssize_t failReceive(void) {
    noteFailure();
    errno = FAILING_ERRNO;
    return -1;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    (void)fd;
    (void)message;
    (void)flags;
    return failReceive();
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                 socklen_t* fromLength) {
    (void)fd;
    (void)buffer;
    (void)length;
    (void)flags;
    (void)from;
    (void)fromLength;
    return failReceive();
}
