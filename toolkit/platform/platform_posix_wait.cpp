// The stand-in's descriptor sets, with Winsock's rules, and its readiness wait (select) on the
// system's ppoll, so that a descriptor of any number is safe.
#include "toolkit/platform/platform_posix_internal.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace platform {

using namespace posix;

// Lays the sets end to end in one ppoll array, read, write, then except, and after the wait walks
// them in the same order to match results to descriptors. A descriptor in two sets has two entries
// and can count twice in the result. A null timeout waits without limit.
int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout) {
    const ErrnoKept keep;
    if (!started()) return fail(WSANOTINITIALISED);
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    ::pollfd fds[3 * fdSetSize];
    nfds_t count = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        // Bounds the reads of fd_array and also the writes to fds, which has room for three full
        // sets.
        if (sets[k]->fd_count > fdSetSize) return fail(WSAEINVAL);
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            const SOCKET s = sets[k]->fd_array[i];
            if (!usable(s)) return SOCKET_ERROR;
            fds[count].fd = s;
            fds[count].events = events[k];
            fds[count].revents = 0;
            ++count;
        }
    }
    if (count == 0) return fail(WSAEINVAL);  // Winsock refuses a wait on nothing
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return fail(WSAEINVAL);

    // Signals do not end a Winsock wait: wait again for what is left of the limit.
    ::timespec deadline{};
    ::timespec left{};
    if (timeout != nullptr) {
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        const long long usec = static_cast<long long>(timeout->tv_usec);
        // tv_usec may hold a million or more: 2500000 adds 2 s here and 500000000 ns below.
        deadline.tv_sec += timeout->tv_sec + static_cast<time_t>(usec / 1000000);
        deadline.tv_nsec += static_cast<long>((usec % 1000000) * 1000);
        // Both parts are under a second, so one carry is enough: 800000000 + 500000000 ns becomes
        // 1 s and 300000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int ready;
    for (;;) {
        if (timeout != nullptr) {
            ::timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            // Borrows a second: from 9 s 700000000 ns to 10 s 200000000 ns is first 1 s and
            // -500000000 ns, then 0 s and 500000000 ns.
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            // ppoll refuses a negative time; zero makes it look once and return.
            if (left.tv_sec < 0) left = ::timespec{};
        }
        ready = ::ppoll(fds, count, timeout != nullptr ? &left : nullptr, nullptr);
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready < 0) return failFromErrno();

    // Keep in each set only its ready descriptors, as Winsock does.
    int total = 0;
    nfds_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        u_int kept = 0;
        // at moves on for every descriptor, ready or not, or later sets would read the wrong
        // entries.
        for (u_int i = 0; i < sets[k]->fd_count; ++i, ++at) {
            const short r = fds[at].revents;
            if (r & POLLNVAL) return fail(WSAENOTSOCK);
            // ppoll reports POLLERR and POLLHUP unasked.
            const bool isReady = (k == 0)   ? (r & (POLLIN | POLLERR | POLLHUP)) != 0
                                 : (k == 1) ? (r & (POLLOUT | POLLERR)) != 0
                                            : (r & POLLPRI) != 0;
            // kept never passes i, so only entries already read are overwritten: {5, 7, 9} with 7
            // and 9 ready becomes {7, 9}.
            if (isReady) sets[k]->fd_array[kept++] = sets[k]->fd_array[i];
        }
        sets[k]->fd_count = kept;
        total += static_cast<int>(kept);
    }
    return total;
}

// ---- Descriptor sets -------------------------------------------------------------------------

void fdZero(fd_set* set) { set->fd_count = 0; }

// A descriptor already present, or one more for a full set, leaves the set unchanged.
void fdSet(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return;
    if (set->fd_count < fdSetSize) set->fd_array[set->fd_count++] = s;
}

void fdClr(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] != s) continue;
        // Closes the gap so that the entries stay contiguous and in order.
        for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
        --set->fd_count;
        return;
    }
}

bool fdIsSet(SOCKET s, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) return true;
    return false;
}

}  // namespace platform
