/* Loaded into the native program with LD_PRELOAD by the end-to-end test: after every datagram the
   program sends, its next receive fails once with ECONNREFUSED, as Windows fails the receive after
   a reply to a client whose port was closed. Each failure is announced on standard error, so that
   the test can tell that they happened. Both forms of each call the program may use are taken. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

static int replySent;

static ssize_t sent(ssize_t result) {
    if (result >= 0) replySent = 1;
    return result;
}

/* Whether this receive is the one to refuse; a look (MSG_PEEK) is never refused. */
static int refuse(int flags) {
    static const char note[] = "[preload: receive refused]\n";
    if (!replySent || (flags & MSG_PEEK)) return 0;
    replySent = 0;
    (void)!write(2, note, sizeof note - 1);
    errno = ECONNREFUSED;
    return 1;
}

typedef ssize_t (*SendMessage)(int, const struct msghdr*, int);
typedef ssize_t (*SendTo)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
typedef ssize_t (*ReceiveMessage)(int, struct msghdr*, int);
typedef ssize_t (*ReceiveFrom)(int, void*, size_t, int, struct sockaddr*, socklen_t*);

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static SendMessage real;
    if (!real) real = (SendMessage)dlsym(RTLD_NEXT, "sendmsg");
    return sent(real(fd, message, flags));
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to,
               socklen_t toLength) {
    static SendTo real;
    if (!real) real = (SendTo)dlsym(RTLD_NEXT, "sendto");
    return sent(real(fd, buffer, length, flags, to, toLength));
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static ReceiveMessage real;
    if (!real) real = (ReceiveMessage)dlsym(RTLD_NEXT, "recvmsg");
    if (refuse(flags)) return -1;
    return real(fd, message, flags);
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                 socklen_t* fromLength) {
    static ReceiveFrom real;
    if (!real) real = (ReceiveFrom)dlsym(RTLD_NEXT, "recvfrom");
    if (refuse(flags)) return -1;
    return real(fd, buffer, length, flags, from, fromLength);
}
