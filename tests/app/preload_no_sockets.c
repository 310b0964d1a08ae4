/* Loaded into the native program with LD_PRELOAD by the end-to-end test: every socket() fails
   with EMFILE, as in a process that has used up its descriptors, so that the test sees how the
   service behaves when its endpoint cannot open. */
#include <errno.h>

int socket(int domain, int type, int protocol) {
    (void)domain;
    (void)type;
    (void)protocol;
    errno = EMFILE;
    return -1;
}
