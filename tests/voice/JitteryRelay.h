#pragma once
// A TCP relay on loopback that makes a bad link out of a good one: what the
// server sends is held 40 ms +- 20 ms per chunk, in order, and every
// `stallEvery`th chunk stalls the stream for 200 ms more, as a TCP
// retransmission would. What the client sends passes at once.

#include <atomic>
#include <cstdint>
#include <thread>

namespace qbk::test {

class JitteryRelay {
public:
    JitteryRelay(std::uint16_t serverPort, int stallEvery);
    ~JitteryRelay();
    JitteryRelay(const JitteryRelay&) = delete;
    JitteryRelay& operator=(const JitteryRelay&) = delete;

    // False when it cannot listen.
    bool start();
    std::uint16_t port() const { return listenPort; }
    int stalls() const { return stallCount.load(); }

private:
    void run();
    void upstream(int from, int to);
    void downstream(int from, int to);

    std::uint16_t server;
    int stallEvery;
    int listener = -1;
    std::uint16_t listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> stallCount{0};
    std::atomic<int> client{-1};
    std::atomic<int> upstreamSocket{-1};
    std::thread acceptor;
};

} // namespace qbk::test
