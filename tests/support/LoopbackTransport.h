#pragma once
// An in-process transport for tests of the online client: records what the
// client sends and lets the test play the server by posting Opened, Message
// and Closed events. close() discards queued events, as a real transport's does.

#include "net/Transport.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qbk::test {

class LoopbackTransport : public net::Transport {
public:
    ~LoopbackTransport() override;

    void connect(const std::string& host, std::uint16_t port, const std::string& path) override;
    void send(const std::string& text) override;
    void close() override;
    // Binary messages are recorded (any thread) and handed in on the
    // calling thread, as a receive thread would.
    void sendBinary(std::string_view bytes) override;
    void receiveBinary(std::string_view bytes) { deliverBinary(bytes); }
    std::vector<std::string> takeBinary();

    // The server's side.
    void open();
    void receive(std::string text);
    void drop(std::string reason);

    // What the client sent since the last call, oldest first.
    std::vector<std::string> takeSent();

    std::vector<std::string> sent;
    int connects = 0;
    int closes = 0;
    std::string host;
    std::uint16_t port = 0;
    std::string path;

private:
    std::mutex binaryLock;
    std::vector<std::string> binarySent;
};

} // namespace qbk::test
