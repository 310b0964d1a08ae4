// A small HTTP client for the endpoint's tests: raw bytes out, replies and closings read back,
// every wait bounded. Boost.Asio on loopback, in both builds.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

struct HttpReply {
    bool complete = false;  // a whole head and the body that its Content-Length names
    int status = 0;
    std::string head;  // status line and header lines, up to the empty line
    std::string body;

    // The value of the header field name (as written in the head), or "" when there is none.
    std::string field(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const std::size_t at = head.find(key);
        if (at == std::string::npos) return {};
        const std::size_t from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

class TestConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to 127.0.0.1:port, or [::1]:port with ipv6; connected() says whether it could.
    explicit TestConnection(std::uint16_t port, bool ipv6 = false) {
        boost::system::error_code e;
        if (ipv6)
            socket.connect({boost::asio::ip::address_v6::loopback(), port}, e);
        else
            socket.connect({boost::asio::ip::address_v4::loopback(), port}, e);
        isConnected = !e;
    }

    bool connected() const { return isConnected; }
    bool closedByPeer() const { return peerClosed; }

    // Sends all of bytes within limit; false when the peer closed or the time ran out first.
    bool send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        bool done = false;
        boost::system::error_code error;
        boost::asio::async_write(socket, boost::asio::buffer(bytes.data(), bytes.size()),
                                 [&](boost::system::error_code e, std::size_t) {
                                     error = e;
                                     done = true;
                                 });
        finish(done, Clock::now() + limit);
        return done && !error;
    }

    // Reads until one whole reply has come, the peer closes or limit runs out.
    HttpReply readReply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const Clock::time_point deadline = Clock::now() + limit;
        HttpReply reply;
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!readSome(deadline)) return reply;
        }
        reply.head = pending.substr(0, end + 2);
        reply.status = std::atoi(reply.head.c_str() + reply.head.find(' ') + 1);
        const std::size_t length = std::strtoul(reply.field("Content-Length").c_str(), nullptr, 10);
        while (pending.size() < end + 4 + length) {
            if (!readSome(deadline)) return reply;
        }
        reply.body = pending.substr(end + 4, length);
        pending.erase(0, end + 4 + length);
        reply.complete = true;
        return reply;
    }

    // Reads until the peer closes; true when it did within limit. What came is in received().
    bool waitClosed(std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (readSome(deadline)) {
        }
        return peerClosed;
    }

    const std::string& received() const { return pending; }

    void close() {
        boost::system::error_code ignored;
        socket.close(ignored);
    }

private:
    // One read, waiting at most until deadline: false on the peer's closing (or an error) and on
    // time-out; the bytes go to pending.
    bool readSome(Clock::time_point deadline) {
        if (peerClosed) return false;
        char buffer[4096];
        bool done = false;
        boost::system::error_code error;
        std::size_t n = 0;
        socket.async_read_some(boost::asio::buffer(buffer),
                               [&](boost::system::error_code e, std::size_t count) {
                                   error = e;
                                   n = count;
                                   done = true;
                               });
        finish(done, deadline);
        if (!done) return false;
        pending.append(buffer, n);
        if (error) peerClosed = true;
        return !error;
    }

    // Runs the operation started until it is done or deadline passes; then it is cancelled and
    // run to its end, so that nothing of it outlives the caller's frame.
    void finish(bool& done, Clock::time_point deadline) {
        io.restart();
        io.run_until(deadline);
        if (!done) {
            boost::system::error_code ignored;
            socket.cancel(ignored);
            io.restart();
            io.run();
            done = false;
        }
    }

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};
    bool isConnected = false;
    bool peerClosed = false;
    std::string pending;
};
