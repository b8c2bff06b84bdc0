#include "net/BeastWebSocket.h"

#include "res/Paths.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace qbk::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::size_t kMaxText = 1048576;
constexpr std::size_t kMaxBinary = 4096;

std::string caFileFromEnvironment() {
    const char* value = std::getenv("QBK_CA_FILE");
    return value ? value : "";
}

bool isAddressLiteral(const std::string& host) {
    ErrorCode ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// getaddrinfo's failures as the error numbers asio would give them.
ErrorCode lookupError(int rc) {
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return asio::error::host_not_found;
    case EAI_AGAIN:
        return asio::error::host_not_found_try_again;
    case EAI_SYSTEM:
        return ErrorCode(errno, boost::system::system_category());
    case EAI_MEMORY:
        return asio::error::no_memory;
    default:
        return asio::error::no_recovery;
    }
}

// Options and trust are set before any stream exists: OpenSSL copies them
// into each connection when it is made.
ssl::context makeTlsContext(const std::string& caFile) {
    ssl::context tls(ssl::context::tls_client);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ErrorCode ec;
    tls.set_default_verify_paths(ec);
    if (ec)
        qbk::log("online: cannot use the system's certificates, error " +
                 std::to_string(ec.value()));
    if (!caFile.empty()) {
        tls.load_verify_file(caFile, ec);
        if (ec) qbk::log("online: cannot read the certificate file " + caFile);
    }
    tls.set_verify_mode(ssl::verify_peer);
    return tls;
}

} // namespace

// One connection, from name resolution to the end. Every socket operation
// and every member without a lock runs on the receive thread (inside
// ioc.run()), which makes the stream's single-strand rule hold; other
// threads only post into ioc, stop it, or touch the members under `lock`.
struct BeastWebSocket::Connection {
    // Name resolution runs getaddrinfo on a thread of its own: asio's resolver
    // joins its worker thread when the io_context goes, so a hung DNS server
    // would hold close() up. The lookup outlives the connection if it must.
    struct Lookup {
        std::mutex lock;
        Connection* connection = nullptr; // null once the connection is gone
    };

    Connection(BeastWebSocket& owner, std::string host, std::uint16_t port, std::string path)
        : owner(owner), host(std::move(host)), port(port), path(std::move(path)),
          tls(makeTlsContext(owner.caFile)) {}

    void run();
    // Any thread: queues `bytes` for the receive thread to write and returns
    // at once. Nothing happens when the connection is not open; a message
    // past the queue's bounds ends the connection.
    void write(std::string_view bytes, bool asText);
    // Window thread, from close(): waits until every queued message is
    // written, the connection ended, or `limit` has passed.
    void drain(std::chrono::steady_clock::duration limit);

    void start();
    // On a thread of its own: resolves and posts the result to the connection.
    static void lookUp(std::shared_ptr<Lookup> lookup, std::string host, std::string port);
    void resolved(ErrorCode ec, std::vector<tcp::endpoint> endpoints);
    void connected(ErrorCode ec);
    void secured(ErrorCode ec);
    void upgraded(ErrorCode ec);
    void readNext();
    void received(ErrorCode ec, std::size_t bytes);
    // Receive thread: writes the oldest queued message, if any.
    void startWrite();
    void written(ErrorCode ec);
    // Receive thread: a write failed; logs it once, drops what waits, and
    // ends the connection when the peer took nothing in time.
    void writeFailed(ErrorCode ec);

    // Bounds the current step: when it runs out, the connection fails with
    // `step` and a time-out error.
    void arm(std::chrono::steady_clock::duration limit, const char* step);
    // Posts Closed with `text` once; sends stop.
    void end(std::string text);
    // Closes the socket; the pending operations complete and are ignored.
    void teardown();
    void fail(const char* step, ErrorCode ec, std::string detail = {});

    BeastWebSocket& owner;
    const std::string host;
    const std::uint16_t port;
    const std::string path;

    // Destroyed after the objects below, which belong to it.
    asio::io_context ioc;
    ssl::context tls;
    websocket::stream<ssl::stream<tcp::socket>> ws{ioc, tls};
    websocket::response_type response;
    asio::steady_timer deadline{ioc};
    unsigned deadlineGeneration = 0;
    asio::steady_timer writeDeadline{ioc};
    unsigned writeGeneration = 0;
    bool writeTimedOut = false;
    std::string outgoing; // the message being written
    bool outgoingText = true;
    std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();

    std::array<char, 4096> buffer{};
    std::string text;   // the text message being assembled
    std::string binary; // the binary message being assembled
    bool binaryTooLong = false;
    bool ended = false;    // Closed is posted; nothing more is
    bool finished = false; // the socket is closed; handlers do nothing more

    // Shared with sending threads.
    struct Message {
        std::string bytes;
        bool text = true;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;    // Opened posted and not ended: sends go out
    bool stopped = false; // run() has returned
    std::deque<Message> outbox;
    std::size_t outboxBytes = 0;
    bool writing = false;    // a write runs or is posted; it takes the next itself
    bool overflow = false;   // the outbox went past its bounds: the connection ends
    bool sendFailed = false; // the failure is logged; later ones are not
};

void BeastWebSocket::Connection::run() {
    start();
    ioc.run();
    {
        std::lock_guard guard(lookup->lock);
        lookup->connection = nullptr;
    }
    {
        std::lock_guard guard(lock);
        open = false;
        stopped = true;
    }
    changed.notify_all();
}

void BeastWebSocket::Connection::start() {
    arm(owner.timeouts.resolve, "connect");
    lookup->connection = this;
    try {
        std::thread(lookUp, lookup, host, std::to_string(port)).detach();
    } catch (const std::system_error& error) {
        fail("connect", ErrorCode(error.code().value(), boost::system::system_category()));
    }
}

void BeastWebSocket::Connection::lookUp(std::shared_ptr<Lookup> lookup, std::string host,
                                        std::string port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: on a machine with only loopback it hides localhost.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    ErrorCode ec = rc == 0 ? ErrorCode() : lookupError(rc);
    std::vector<tcp::endpoint> endpoints;
    for (addrinfo* a = list; a; a = a->ai_next) {
        tcp::endpoint endpoint;
        if (a->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        endpoint.resize(a->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    if (list) ::freeaddrinfo(list);
    std::lock_guard guard(lookup->lock);
    if (Connection* c = lookup->connection)
        asio::post(c->ioc, [c, ec, endpoints = std::move(endpoints)]() mutable {
            c->resolved(ec, std::move(endpoints));
        });
}

void BeastWebSocket::Connection::resolved(ErrorCode ec, std::vector<tcp::endpoint> endpoints) {
    if (finished) return;
    if (!ec && endpoints.empty()) ec = asio::error::host_not_found;
    if (ec) return fail("connect", ec);
    arm(owner.timeouts.connect, "connect");
    asio::async_connect(beast::get_lowest_layer(ws), endpoints,
                        [this](ErrorCode e, const tcp::endpoint&) { connected(e); });
}

void BeastWebSocket::Connection::connected(ErrorCode ec) {
    if (finished) return;
    if (ec) return fail("connect", ec);
    // Messages are small and wait for answers: a frame split over two writes
    // must not wait for the peer's delayed acknowledgement (Nagle).
    ErrorCode ignored;
    beast::get_lowest_layer(ws).set_option(tcp::no_delay(true), ignored);
    ws.next_layer().set_verify_mode(ssl::verify_peer);
    SSL* ssl = ws.next_layer().native_handle();
    // OpenSSL's own name check (rather than a verify callback) reports a
    // mismatch as such in the verify result.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named;
    if (isAddressLiteral(host))
        named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    else // server name indication is for host names only (RFC 6066)
        named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
                SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!named) return fail("secure connection", asio::error::invalid_argument, "bad host name");
    arm(owner.timeouts.connect, "secure connection");
    ws.next_layer().async_handshake(ssl::stream_base::client, [this](ErrorCode e) { secured(e); });
}

void BeastWebSocket::Connection::secured(ErrorCode ec) {
    if (finished) return;
    if (ec) {
        long verify = SSL_get_verify_result(ws.next_layer().native_handle());
        std::string detail;
        if (verify != X509_V_OK) detail = X509_verify_cert_error_string(verify);
        return fail("secure connection", ec, detail);
    }
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, kUserAgent);
    }));
    // Our own limits apply (text 1 MiB, binary dropped above 4096 bytes), so
    // the stream's own limit is off: it would end the connection for a long
    // binary message too.
    ws.read_message_max(0);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) return;
        end("closed by the server");
        // The stream answers the close frame and shuts TLS down; bounded.
        arm(owner.timeouts.send, "closing");
    });
    std::string hostField = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 443) hostField += ":" + std::to_string(port);
    // The upgrade response is a receive, so it gets the receive time-out.
    arm(owner.timeouts.receive, "response");
    ws.async_handshake(response, hostField, path, [this](ErrorCode e) { upgraded(e); });
}

void BeastWebSocket::Connection::upgraded(ErrorCode ec) {
    if (finished) return;
    if (ec == websocket::error::upgrade_declined) {
        end("HTTP status " + std::to_string(response.result_int()));
        return teardown();
    }
    if (ec) return fail("response", ec);
    response = {};
    {
        std::lock_guard guard(lock);
        open = true;
    }
    owner.postEvent(EventKind::Opened, {});
    readNext();
}

void BeastWebSocket::Connection::readNext() {
    arm(owner.timeouts.receive, "receive");
    ws.async_read_some(asio::buffer(buffer),
                       [this](ErrorCode ec, std::size_t bytes) { received(ec, bytes); });
}

void BeastWebSocket::Connection::received(ErrorCode ec, std::size_t bytes) {
    if (finished) return;
    if (ec == websocket::error::closed) end("closed by the server");
    if (ended) return teardown(); // after a close frame, however its handshake went
    if (ec) return fail("receive", ec);
    if (ws.got_text()) {
        if (text.size() + bytes > kMaxText) {
            end("message too long");
            return teardown();
        }
        text.append(buffer.data(), bytes);
        if (ws.is_message_done()) {
            bool queued = owner.postEvent(EventKind::Message, text);
            text.clear();
            if (!queued) {
                // The queue already says why (Transport::post).
                ended = true;
                {
                    std::lock_guard guard(lock);
                    open = false;
                }
                return teardown();
            }
        }
    } else {
        // Only the first 4096 bytes are kept: a longer message is dropped.
        if (!binaryTooLong && binary.size() + bytes > kMaxBinary) {
            binaryTooLong = true;
            binary.clear();
        }
        if (!binaryTooLong) binary.append(buffer.data(), bytes);
        if (ws.is_message_done()) {
            if (!binaryTooLong) owner.deliver(binary);
            binary.clear();
            binaryTooLong = false;
        }
    }
    readNext();
}

void BeastWebSocket::Connection::write(std::string_view bytes, bool asText) {
    std::lock_guard guard(lock);
    if (!open || overflow) return;
    if (outbox.size() >= kMaxQueuedEvents || outboxBytes + bytes.size() > kMaxQueuedBytes) {
        // The peer takes nothing and we keep writing: no later message
        // could follow in order, so the connection ends.
        overflow = true;
        outbox.clear();
        outboxBytes = 0;
        asio::post(ioc, [this] { writeFailed(asio::error::no_buffer_space); });
        return;
    }
    outbox.push_back({std::string(bytes), asText});
    outboxBytes += bytes.size();
    if (writing) return;
    writing = true;
    asio::post(ioc, [this] { startWrite(); });
}

void BeastWebSocket::Connection::drain(std::chrono::steady_clock::duration limit) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, limit, [this] { return stopped || !open || !writing; });
}

void BeastWebSocket::Connection::startWrite() {
    {
        std::lock_guard guard(lock);
        if (ended || finished || outbox.empty()) {
            writing = false;
            outbox.clear();
            outboxBytes = 0;
            changed.notify_all();
            return;
        }
        outgoing = std::move(outbox.front().bytes);
        outgoingText = outbox.front().text;
        outbox.pop_front();
        outboxBytes -= outgoing.size();
    }
    // `outgoing` stays untouched until written() reports.
    ws.text(outgoingText);
    writeTimedOut = false;
    unsigned generation = ++writeGeneration;
    writeDeadline.expires_after(owner.timeouts.send);
    writeDeadline.async_wait([this, generation](ErrorCode ec) {
        // An expiry queued just before the write finished is no time-out.
        if (ec || finished || generation != writeGeneration) return;
        writeTimedOut = true;
        writeFailed(asio::error::timed_out);
    });
    ws.async_write(asio::buffer(outgoing), [this](ErrorCode ec, std::size_t) { written(ec); });
}

void BeastWebSocket::Connection::written(ErrorCode ec) {
    ++writeGeneration;
    writeDeadline.cancel();
    if (writeTimedOut) return; // already reported, and the connection is gone
    if (ec) return writeFailed(ec);
    startWrite();
}

void BeastWebSocket::Connection::writeFailed(ErrorCode ec) {
    bool first = false;
    {
        std::lock_guard guard(lock);
        first = !sendFailed;
        sendFailed = true;
        writing = false;
        outbox.clear();
        outboxBytes = 0;
    }
    changed.notify_all();
    // A write that close() cut short is no failure worth a line.
    if (first && !owner.closing && !finished)
        qbk::log(std::string(outgoingText ? "online: send failed, error "
                                          : "online: voice send failed, error ") +
                 std::to_string(ec.value()));
    // A peer that takes nothing ends the connection here; any other failure
    // shows on the receiving side too, which names it.
    if (!finished && (ec == asio::error::timed_out || ec == asio::error::no_buffer_space))
        fail("send", ec);
}

void BeastWebSocket::Connection::arm(std::chrono::steady_clock::duration limit, const char* step) {
    unsigned generation = ++deadlineGeneration;
    deadline.expires_after(limit);
    // The generation check catches an expiry already queued when re-armed.
    deadline.async_wait([this, generation, step](ErrorCode ec) {
        if (ec || finished || generation != deadlineGeneration) return;
        fail(step, asio::error::timed_out);
    });
}

void BeastWebSocket::Connection::end(std::string reason) {
    if (ended) return;
    ended = true;
    {
        std::lock_guard guard(lock);
        open = false;
    }
    changed.notify_all();
    owner.postEvent(EventKind::Closed, std::move(reason));
}

void BeastWebSocket::Connection::teardown() {
    if (finished) return;
    finished = true;
    ++deadlineGeneration;
    deadline.cancel();
    writeDeadline.cancel();
    ErrorCode ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

void BeastWebSocket::Connection::fail(const char* step, ErrorCode ec, std::string detail) {
    std::string reason =
        std::string(step) + ", error " + std::to_string(ec.value()) + ": " + ec.message();
    if (!detail.empty()) reason += " (" + detail + ")";
    end(std::move(reason));
    teardown();
}

BeastWebSocket::BeastWebSocket() : BeastWebSocket(caFileFromEnvironment()) {}

BeastWebSocket::BeastWebSocket(std::string extraCaFile)
    : BeastWebSocket(std::move(extraCaFile), Timeouts{}) {}

BeastWebSocket::BeastWebSocket(std::string extraCaFile, Timeouts timeouts)
    : caFile(std::move(extraCaFile)), timeouts(timeouts) {}

BeastWebSocket::~BeastWebSocket() {
    close();
}

void BeastWebSocket::connect(const std::string& host, std::uint16_t port, const std::string& path) {
    close();
    auto fresh = std::make_shared<Connection>(*this, host, port, path);
    {
        std::lock_guard guard(connectionLock);
        connection = fresh;
    }
    receiver = std::thread([fresh] { fresh->run(); });
}

void BeastWebSocket::send(const std::string& text) {
    transmit(text, true);
}

void BeastWebSocket::sendBinary(std::string_view bytes) {
    transmit(bytes, false);
}

void BeastWebSocket::transmit(std::string_view bytes, bool asText) {
    std::shared_ptr<Connection> current;
    {
        std::lock_guard guard(connectionLock);
        current = connection;
    }
    if (current) current->write(bytes, asText);
}

void BeastWebSocket::close() {
    std::shared_ptr<Connection> old;
    {
        std::lock_guard guard(connectionLock);
        old = std::move(connection);
    }
    // A farewell queued just before (the client's "bye") still goes out,
    // unless the peer takes nothing.
    if (old) old->drain(timeouts.farewell);
    closing = true;
    // Stopping the io_context ends the receive thread after the handler it
    // runs, if any; the socket closes with the connection.
    if (old) old->ioc.stop();
    if (receiver.joinable()) receiver.join();
    old.reset();
    discardEvents();
    closing = false;
}

bool BeastWebSocket::postEvent(EventKind kind, std::string text) {
    return closing || post(kind, std::move(text));
}

void BeastWebSocket::deliver(std::string_view bytes) {
    if (!closing) deliverBinary(bytes);
}

} // namespace qbk::net
