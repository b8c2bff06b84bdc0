#pragma once
// The game server's secure WebSocket on WinHTTP. TLS 1.2 or later always;
// the server's certificate must chain to the system's trust store (or to a
// CA of the extra CA file, for a self-hosted server) and name the host. The
// program checks the certificate itself, before it reads a byte of the
// answer, so a refusal reads the same whatever code the system gives. There
// is no switch that turns verification off.
//
// Each connection has a receive thread (the connection's steps, then the
// receive loop) and a send thread. Sends from any thread are queued to the
// send thread and return at once, within the event queue's bounds; a send
// past them ends the connection. close() never waits for a WinHTTP call:
// it lets go of the connection, whose send thread says goodbye with a close
// frame; the server's answer ends the blocked receive (closing its handle
// does not on every system), and nothing the threads do reaches this object
// once close() has returned.

#include "net/Transport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qbk::win {

class WinWebSocket final : public net::Transport {
public:
    struct Timeouts {
        std::chrono::milliseconds resolve{10000};
        std::chrono::milliseconds connect{10000};
        std::chrono::milliseconds send{10000};    // each message
        std::chrono::milliseconds receive{70000}; // upgrade response, each receive
        std::chrono::milliseconds farewell{100};  // close(): queued messages still written
    };

    // Trusts, besides the system's store, the CA certificates (PEM) in the
    // file QBK_CA_FILE names, when it is set and not empty.
    WinWebSocket();
    // Trusts the CA certificates in `extraCaFile` (PEM, a UTF-8 path) besides
    // the system's store; an empty path adds none.
    explicit WinWebSocket(std::string extraCaFile);
    WinWebSocket(std::string extraCaFile, Timeouts timeouts);
    ~WinWebSocket() override;
    WinWebSocket(const WinWebSocket&) = delete;
    WinWebSocket& operator=(const WinWebSocket&) = delete;

    void connect(const std::string& host, std::uint16_t port, const std::string& path) override;
    // Both queue the message and return at once; a failed send is logged
    // ("online: send failed, error N", once per connection).
    void send(const std::string& text) override;
    void sendBinary(std::string_view bytes) override;
    void close() override;

    static constexpr const char* kUserAgent = "Quellbeck/" QBK_PROGRAM_VERSION;

private:
    struct Connection;

    void transmit(std::string_view bytes, bool asText);

    const std::string caFile;
    const Timeouts timeouts;
    std::mutex connectionLock; // guards `connection`
    std::shared_ptr<Connection> connection;
};

} // namespace qbk::win
