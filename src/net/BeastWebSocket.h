#pragma once
// The game server's secure WebSocket on Boost.Beast and OpenSSL. TLS always;
// the server's certificate must chain to the system's trust store (or to the
// extra CA file, for a self-hosted server) and name the host. There is no
// switch that turns verification off.
//
// Each connection runs on a receive thread of its own, which drives every
// socket operation. Sends from any thread (the receive thread included) are
// queued to it and return at once, so a peer that stops reading never holds
// up the window thread; the queue has the same bounds as the event queue,
// and a send past them ends the connection. Time-outs: name resolution,
// connect, TLS handshake and each message's write 10 s; upgrade response and
// each receive 70 s; close() waits at most 100 ms for queued messages (the
// farewell) to be written.

#include "net/Transport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qbk::net {

class BeastWebSocket final : public Transport {
public:
    struct Timeouts {
        std::chrono::milliseconds resolve{10000};
        std::chrono::milliseconds connect{10000}; // TCP, and TLS handshake
        std::chrono::milliseconds send{10000};    // each message
        std::chrono::milliseconds receive{70000}; // upgrade response, each receive
        std::chrono::milliseconds farewell{100};  // close(): queued messages still written
    };

    // Trusts, besides the system's store, the CA certificates (PEM) in the
    // file QBK_CA_FILE names, when it is set and not empty.
    BeastWebSocket();
    // Trusts the CA certificates in `extraCaFile` (PEM) besides the system's
    // store; an empty path adds none. Tests use it to trust their own CA,
    // and shorter time-outs to see them run out.
    explicit BeastWebSocket(std::string extraCaFile);
    BeastWebSocket(std::string extraCaFile, Timeouts timeouts);
    ~BeastWebSocket() override;
    BeastWebSocket(const BeastWebSocket&) = delete;
    BeastWebSocket& operator=(const BeastWebSocket&) = delete;

    void connect(const std::string& host, std::uint16_t port, const std::string& path) override;
    // Both queue the message and return at once; a failed write is logged
    // ("online: send failed, error N", once per connection); one that ran
    // out of time, or a queue past its bounds, ends the connection.
    void send(const std::string& text) override;
    void sendBinary(std::string_view bytes) override;
    void close() override;

    static constexpr const char* kUserAgent = "Quellbeck/" QBK_PROGRAM_VERSION;

private:
    struct Connection;

    void transmit(std::string_view bytes, bool asText);
    // Receive thread: queues an event unless close() is running. False when
    // the queue is full: the connection must end.
    bool postEvent(EventKind kind, std::string text);
    void deliver(std::string_view bytes);

    const std::string caFile;
    const Timeouts timeouts;
    std::mutex connectionLock; // guards `connection`
    std::shared_ptr<Connection> connection;
    std::thread receiver;             // window thread only
    std::atomic<bool> closing{false}; // true only while close() runs
};

} // namespace qbk::net
