// Floods a UDP server on loopback from many source addresses, as a sender with forged addresses
// would: one socket, the source of each datagram set with IP_PKTINFO (Linux takes any address of
// 127.0.0.0/8 as its own), sent in batches as fast as the system takes them. Reads nothing.
//
//   flood_generator --port P [--datagrams N] [--addresses K] [--payload B]
//
// Datagram i comes from the (i mod K)th address of 127.2.0.1 and up (250 to a /24, the last byte
// 1 to 250), so with K = 1 every datagram has one source. Bounded in count: N datagrams, 1 to
// 100,000,000. The last line is one "result key=value ..." line for scripts: datagrams sent, the
// seconds it took and the rate. Exit status 0, 2 for bad arguments or a socket failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kBatch = 64;
constexpr int kPerNetwork = 250;

struct Options {
    int port = 0;
    long datagrams = 1000000;
    long addresses = 100000;
    int payload = 8;
};

bool wholeNumber(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        long v = 0;
        if (std::strcmp(argv[i], "--port") == 0 && wholeNumber(argv[i + 1], 1, 65535, &v)) {
            o->port = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--datagrams") == 0 &&
                   wholeNumber(argv[i + 1], 1, 100000000, &v)) {
            o->datagrams = v;
        } else if (std::strcmp(argv[i], "--addresses") == 0 &&
                   wholeNumber(argv[i + 1], 1, 10000000, &v)) {
            o->addresses = v;
        } else if (std::strcmp(argv[i], "--payload") == 0 && wholeNumber(argv[i + 1], 1, 512, &v)) {
            o->payload = static_cast<int>(v);
        } else {
            return false;
        }
    }
    return o->port != 0;
}

// The ith source address, network byte order: 127.2.0.1 and up, kPerNetwork to a /24.
std::uint32_t sourceOf(long i) {
    const std::uint32_t network = static_cast<std::uint32_t>(i / kPerNetwork);
    const std::uint32_t host = static_cast<std::uint32_t>(i % kPerNetwork) + 1;
    return htonl((127u << 24) + (2u << 16) + (network << 8) + host);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: flood_generator --port P [--datagrams N] [--addresses K] "
                     "[--payload B]\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("flood_generator: socket");
        return 2;
    }
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(o.port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<char> payload(static_cast<std::size_t>(o.payload), 'f');
    iovec data = {payload.data(), payload.size()};
    // One control buffer per message of a batch, each naming that datagram's source.
    union Control {
        char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        cmsghdr align;
    };
    std::vector<Control> controls(kBatch);
    std::vector<mmsghdr> messages(kBatch);

    const auto started = std::chrono::steady_clock::now();
    long sent = 0;
    while (sent < o.datagrams) {
        const long left = o.datagrams - sent;
        const int count = left < kBatch ? static_cast<int>(left) : kBatch;
        for (int k = 0; k < count; ++k) {
            msghdr& m = messages[static_cast<std::size_t>(k)].msg_hdr;
            m = {};
            m.msg_name = &server;
            m.msg_namelen = sizeof server;
            m.msg_iov = &data;
            m.msg_iovlen = 1;
            m.msg_control = controls[static_cast<std::size_t>(k)].bytes;
            m.msg_controllen = sizeof(Control::bytes);
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info = {};
            info.ipi_spec_dst.s_addr = sourceOf((sent + k) % o.addresses);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        const int done = sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
        if (done < 0) {
            // The receiver's queue being full is not the sender's fault: loopback drops there.
            if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
            std::perror("flood_generator: sendmmsg");
            close(fd);
            return 2;
        }
        sent += done;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close(fd);
    std::printf("result sent=%ld addresses=%ld seconds=%.3f rate=%.0f\n", sent, o.addresses,
                seconds, seconds > 0 ? static_cast<double>(sent) / seconds : 0.0);
    return 0;
}
