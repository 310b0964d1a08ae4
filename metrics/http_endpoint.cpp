// The metrics endpoint on Boost.Beast and Boost.Asio: one io_context on the endpoint's own
// thread, one asynchronous session per connection, every wait bounded by the session's timer.
#include "metrics/http_endpoint.h"

#include "toolkit/platform/listener_options.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// What a closing session reads and throws away before it closes, at most: a socket closed with
// unread bytes sends a reset, which can take the refusal out of the client's hands unread.
constexpr std::size_t LINGER_BYTES = 65536;

constexpr std::string_view INDEX_TEXT = "Morvane's metrics are at /metrics\n";

}  // namespace

// Everything of the io_context's thread. The counters and the writer are only ever touched there.
struct MetricsEndpointState {
    MetricsEndpointState(const ExpositionSource& exposition, const EndpointLimits& bounds)
        : source(exposition), limits(bounds), writer(ExpositionFormat::prometheusText) {}

    const ExpositionSource& source;
    const EndpointLimits& limits;
    ExpositionWriter writer;  // reused from one scrape to the next
    std::uint32_t openConnections = 0;
    // Declared after what sessions touch, so that sessions that the io_context's destruction
    // destroys still find it.
    asio::io_context context{1};
    tcp::acceptor acceptor{context};
    asio::steady_timer acceptRetry{context};
    std::uint16_t port = 0;
    std::thread thread;

    void accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, MetricsEndpointState& endpoint);
    ~Session();

    void readRequest();

private:
    void onRead(beast::error_code error);
    void answer();
    void refuse(http::status status, std::string_view text);
    void respond(bool closeAfter);
    void onWritten(beast::error_code error, bool closeAfter);
    void linger();

    MetricsEndpointState& state;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;
    char discard[4096];
    std::size_t discarded = 0;
};

Session::Session(tcp::socket socket, MetricsEndpointState& endpoint)
    : state(endpoint), stream(std::move(socket)), buffer(endpoint.limits.requestBytes) {
    ++state.openConnections;
}

Session::~Session() { --state.openConnections; }

std::chrono::milliseconds timeout(const MetricsEndpointState& state) {
    return std::chrono::milliseconds(state.limits.requestTimeoutMs);
}

void Session::readRequest() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(state.limits.requestBytes));
    parser->body_limit(state.limits.requestBytes);
    // One limit for the whole request, however slowly its bytes come.
    stream.expires_after(timeout(state));
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void Session::onRead(beast::error_code error) {
    if (!error) {
        answer();
    } else if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        refuse(http::status::request_header_fields_too_large, "request too large\n");
    } else if (error == http::error::body_limit) {
        refuse(http::status::payload_too_large, "request too large\n");
    } else if (error.category() == http::make_error_code(http::error::bad_target).category() &&
               error != http::error::end_of_stream && error != http::error::partial_message) {
        // The bytes that came are no HTTP request.
        refuse(http::status::bad_request, "bad request\n");
    }
    // Otherwise the client went away, or sent no whole request in time (the stream has closed
    // the socket): the session ends here and its socket closes with it.
}

void Session::answer() {
    const http::request<http::string_body>& request = parser->get();
    response = {};
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    std::string_view path(request.target().data(), request.target().size());
    path = path.substr(0, path.find('?'));
    if (request.method() != http::verb::get) {
        // Closed after: the reply to a HEAD would carry a body that its client does not expect,
        // and the bytes after it could not be told from a reply.
        response.keep_alive(false);
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET");
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "only GET is served\n";
    } else if (path == "/metrics") {
        const auto accept = request.find(http::field::accept);
        const std::string_view acceptText =
            accept == request.end()
                ? std::string_view()
                : std::string_view(accept->value().data(), accept->value().size());
        const ExpositionFormat format = formatForAccept(acceptText);
        state.writer.start(format);
        if (state.source) state.source(state.writer);
        response.result(http::status::ok);
        response.set(http::field::content_type, contentType(format));
        response.body() = state.writer.finish();
    } else if (path == "/") {
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = INDEX_TEXT;
    } else {
        response.result(http::status::not_found);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "not found; the metrics are at /metrics\n";
    }
    respond(!response.keep_alive());
}

void Session::refuse(http::status status, std::string_view text) {
    response = {};
    response.version(11);
    response.result(status);
    response.keep_alive(false);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    respond(true);
}

void Session::respond(bool closeAfter) {
    response.prepare_payload();
    stream.expires_after(timeout(state));
    http::async_write(
        stream, response,
        [self = shared_from_this(), closeAfter](beast::error_code error, std::size_t) {
            self->onWritten(error, closeAfter);
        });
}

void Session::onWritten(beast::error_code error, bool closeAfter) {
    if (error) return;
    if (closeAfter) {
        linger();
    } else {
        readRequest();
    }
}

void Session::linger() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(timeout(state));
    // Reads what the client still sends until it closes, the time runs out or LINGER_BYTES have
    // come; then the session ends and its socket closes.
    stream.async_read_some(asio::buffer(discard),
                           [self = shared_from_this()](beast::error_code e, std::size_t n) {
                               self->discarded += n;
                               if (!e && self->discarded < LINGER_BYTES) self->linger();
                           });
}

}  // namespace

void MetricsEndpointState::accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors or memory, most likely: try again a little later rather than
            // spin on the same failure.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code e) {
                if (!e) accept();
            });
            return;
        }
        if (openConnections < limits.connections) {
            std::make_shared<Session>(std::move(socket), *this)->readRequest();
        } else {
            // Over the bound: closed unread, so that no scraper holds more than its share.
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

MetricsEndpoint::MetricsEndpoint(ExpositionSource source, EndpointLimits limits)
    : source_(std::move(source)), limits_(limits) {}

MetricsEndpoint::~MetricsEndpoint() { stop(); }

bool MetricsEndpoint::start(const ListenAddress& address, std::string* error) {
    if (state) {
        *error = "the metrics endpoint is running already";
        return false;
    }
    auto s = std::make_unique<MetricsEndpointState>(source_, limits_);
    tcp::endpoint where(asio::ip::address_v4(address.ipv4), address.port);
    if (address.isIPv6) {
        asio::ip::address_v6::bytes_type bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = address.ipv6[i];
        where = tcp::endpoint(asio::ip::address_v6(bytes, address.scopeId), address.port);
    }
    beast::error_code e;
    s->acceptor.open(where.protocol(), e);
    if (!e && platform::reuseAddressForListeners) {
        s->acceptor.set_option(asio::socket_base::reuse_address(true), e);
    }
    // IPv6 alone, on every system: [::]:PORT is every IPv6 address and no IPv4 one, as the
    // service's own IPv6 endpoints are, and leaves the port's IPv4 side to another listener.
    if (!e && address.isIPv6) s->acceptor.set_option(asio::ip::v6_only(true), e);
    if (!e) s->acceptor.bind(where, e);
    if (!e) s->acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
        *error = "cannot listen on " + address.text() + ": " + e.message();
        return false;
    }
    s->port = s->acceptor.local_endpoint(e).port();
    s->accept();
    MetricsEndpointState* running = s.get();
    s->thread = std::thread([running] { running->context.run(); });
    state = std::move(s);
    return true;
}

std::uint16_t MetricsEndpoint::port() const { return state ? state->port : 0; }

void MetricsEndpoint::stop() {
    if (!state) return;
    state->context.stop();
    state->thread.join();
    // The sessions still open are destroyed with the io_context, their sockets closed.
    state.reset();
}
