// A peer of the echo service for its load benchmark: the same reply (formatEchoReply's 512 bytes,
// sent back to the sender) from a small asynchronous server written with standalone Asio, which
// tries each transfer first and waits only when it would block.
//
//   asio_echo PORT
//
// One io_context on one thread, one operation outstanding: async_receive_from, then
// async_send_to of the reply, then the next receive. PORT 0 lets the system choose. Once bound,
// one line "asio_echo: serving UDP port N (asio)" goes to standard output; then it serves until
// the process is ended from outside.
#include <asio.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

// The service's reply, from app/echo_server.h. That header brings the toolkit's platform names,
// which clash with the system's socket and ioctl headers that Asio includes, so the one function
// is declared here; the linker holds it to the same signature.
constexpr std::int32_t echoBufferSize = 512;
void formatEchoReply(const char* received, std::int32_t length, char reply[echoBufferSize]);

namespace {

int usage() {
    std::fprintf(stderr, "usage: asio_echo PORT\n");
    return 2;
}

class Server {
public:
    Server(asio::io_context& context, unsigned short port)
        : socket_(context, asio::ip::udp::endpoint(asio::ip::udp::v4(), port)) {}

    unsigned short port() const { return socket_.local_endpoint().port(); }

    void receive() {
        socket_.async_receive_from(
            asio::buffer(buffer_), sender_,
            [this](const std::error_code& error, std::size_t n) { received(error, n); });
    }

private:
    void received(const std::error_code& error, std::size_t n) {
        // A failure (on Windows the reset that a closed client port reports) is passed over, as
        // the service passes over it; so is an empty datagram, which gets no reply.
        if (error || n == 0) {
            receive();
            return;
        }
        // Of a longer datagram the reply holds the first 512 bytes, as the service takes them.
        formatEchoReply(buffer_, static_cast<std::int32_t>(n), reply_);
        socket_.async_send_to(asio::buffer(reply_), sender_,
                              [this](const std::error_code&, std::size_t) { receive(); });
    }

    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint sender_;
    // Room for the largest datagram, so that no receive is ever cut: Wine's asynchronous receive
    // loses and repeats completions around a datagram longer than its buffer.
    char buffer_[65536];
    char reply_[echoBufferSize];
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return usage();
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port < 0 || port > 65535) return usage();

    // Asio reports failures by exceptions; none of ours crosses this boundary.
    try {
        asio::io_context context(1);
        Server server(context, static_cast<unsigned short>(port));
        std::printf("asio_echo: serving UDP port %u (asio)\n", server.port());
        std::fflush(stdout);
        server.receive();
        context.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "asio_echo: %s\n", error.what());
        return 1;
    }
    return 1;  // run() returns only when no operation is left, which the loop never lets happen
}
