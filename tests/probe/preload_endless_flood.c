/* Loaded into the native probe with LD_PRELOAD by the end-to-end test: a flood that never lets up.
   Once the program has sent its first datagram, every receive on that socket that would find
   nothing instead takes a 5-byte datagram "flood" from 127.0.0.1:9, and every wait on it finds
   it readable, as though other senders kept its queue full; real datagrams still come first. While
   it floods, a signal cuts none of these calls short (they are made again), as on Windows, where
   Ctrl-C is handled on a thread of its own: the program sees an interrupt only by looking. The
   flood is bounded: FLOOD_COUNT datagrams or FLOOD_SECONDS seconds after that first send. No
   datagram of it is on the network. Every form of each call the program may use is taken. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { FLOOD_COUNT = 200000000, FLOOD_SECONDS = 20 };

static int flooded = -1; /* the socket of the first datagram sent */
static long long given;
static double floodEnd;

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sentOn(int fd, ssize_t result) {
    static const char note[] = "[preload: flooding]\n";
    if (result < 0 || flooded >= 0) return;
    flooded = fd;
    floodEnd = seconds() + FLOOD_SECONDS;
    (void)!write(2, note, sizeof note - 1);
}

static int flooding(int fd) {
    return fd >= 0 && fd == flooded && given < FLOOD_COUNT && seconds() < floodEnd;
}

/* Writes the flood's datagram and its source; the datagram's length. */
static ssize_t flood(void* buffer, size_t length, struct sockaddr* from, socklen_t* fromLength) {
    static const char text[] = "flood";
    memcpy(buffer, text, length < sizeof text - 1 ? length : sizeof text - 1);
    if (from && fromLength && *fromLength >= (socklen_t)sizeof(struct sockaddr_in)) {
        struct sockaddr_in source;
        memset(&source, 0, sizeof source);
        source.sin_family = AF_INET;
        source.sin_port = htons(9);
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        memcpy(from, &source, sizeof source);
        *fromLength = sizeof source;
    }
    ++given;
    errno = 0;
    return (ssize_t)(sizeof text - 1);
}

static int nothingThere(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

typedef ssize_t (*SendMessage)(int, const struct msghdr*, int);
typedef ssize_t (*SendTo)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
typedef ssize_t (*ReceiveMessage)(int, struct msghdr*, int);
typedef ssize_t (*ReceiveFrom)(int, void*, size_t, int, struct sockaddr*, socklen_t*);
typedef int (*PollWait)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
typedef int (*Poll)(struct pollfd*, nfds_t, int);
typedef int (*CheckedPollWait)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*,
                               size_t);

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static SendMessage real;
    if (!real) real = (SendMessage)dlsym(RTLD_NEXT, "sendmsg");
    const ssize_t result = real(fd, message, flags);
    sentOn(fd, result);
    return result;
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to,
               socklen_t toLength) {
    static SendTo real;
    if (!real) real = (SendTo)dlsym(RTLD_NEXT, "sendto");
    const ssize_t result = real(fd, buffer, length, flags, to, toLength);
    sentOn(fd, result);
    return result;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static ReceiveMessage real;
    if (!real) real = (ReceiveMessage)dlsym(RTLD_NEXT, "recvmsg");
    ssize_t result;
    do result = real(fd, message, flags | (flooding(fd) ? MSG_DONTWAIT : 0));
    while (result < 0 && errno == EINTR && flooding(fd));
    if (!nothingThere(result) || !flooding(fd) || message->msg_iovlen == 0) return result;
    message->msg_flags = 0;
    return flood(message->msg_iov[0].iov_base, message->msg_iov[0].iov_len,
                 (struct sockaddr*)message->msg_name, &message->msg_namelen);
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                 socklen_t* fromLength) {
    static ReceiveFrom real;
    if (!real) real = (ReceiveFrom)dlsym(RTLD_NEXT, "recvfrom");
    ssize_t result;
    do
        result =
            real(fd, buffer, length, flags | (flooding(fd) ? MSG_DONTWAIT : 0), from, fromLength);
    while (result < 0 && errno == EINTR && flooding(fd));
    if (!nothingThere(result) || !flooding(fd)) return result;
    return flood(buffer, length, from, fromLength);
}

/* A wait that includes the flooded socket for reading finds it readable at once. */
static int floodedAmong(struct pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i)
        if (flooding(fds[i].fd) && (fds[i].events & POLLIN)) return 1;
    return 0;
}

static int markFlooded(struct pollfd* fds, nfds_t count, int ready) {
    if (ready < 0) return ready;
    ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        if (flooding(fds[i].fd) && (fds[i].events & POLLIN)) fds[i].revents |= POLLIN;
        if (fds[i].revents) ++ready;
    }
    return ready;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    static PollWait real;
    if (!real) real = (PollWait)dlsym(RTLD_NEXT, "ppoll");
    if (!floodedAmong(fds, count)) return real(fds, count, timeout, mask);
    const struct timespec none = {0, 0};
    int ready;
    do ready = real(fds, count, &none, mask);
    while (ready < 0 && errno == EINTR);
    return markFlooded(fds, count, ready);
}

/* The form that a build with _FORTIFY_SOURCE calls. */
int __ppoll_chk(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                const sigset_t* mask, size_t size) {
    static CheckedPollWait real;
    if (!real) real = (CheckedPollWait)dlsym(RTLD_NEXT, "__ppoll_chk");
    if (!floodedAmong(fds, count)) return real(fds, count, timeout, mask, size);
    const struct timespec none = {0, 0};
    int ready;
    do ready = real(fds, count, &none, mask, size);
    while (ready < 0 && errno == EINTR);
    return markFlooded(fds, count, ready);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static Poll real;
    if (!real) real = (Poll)dlsym(RTLD_NEXT, "poll");
    if (!floodedAmong(fds, count)) return real(fds, count, timeout);
    int ready;
    do ready = real(fds, count, 0);
    while (ready < 0 && errno == EINTR);
    return markFlooded(fds, count, ready);
}
