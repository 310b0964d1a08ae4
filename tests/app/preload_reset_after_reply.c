/* Loaded into the native program with LD_PRELOAD by the end-to-end test: after every datagram the
   program sends, its next receive fails once with ECONNREFUSED, as Windows fails the receive after
   a reply to a client whose port was closed. Each failure is announced on standard error, so that
   the test can tell that they happened. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

static int replySent;

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static ssize_t (*real)(int, const struct msghdr*, int);
    if (!real) real = (ssize_t(*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
    const ssize_t sent = real(fd, message, flags);
    if (sent >= 0) replySent = 1;
    return sent;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static ssize_t (*real)(int, struct msghdr*, int);
    if (!real) real = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
    if (replySent && !(flags & MSG_PEEK)) {
        static const char note[] = "[preload: receive refused]\n";
        replySent = 0;
        (void)!write(2, note, sizeof note - 1);
        errno = ECONNREFUSED;
        return -1;
    }
    return real(fd, message, flags);
}
