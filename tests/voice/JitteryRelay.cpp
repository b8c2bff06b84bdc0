/*
 * Relays one TCP connection between a client and a local server, delaying only the server's bytes.
 * start() opens the listener and a thread that accepts, connects onward and then runs one loop per
 * direction. Either loop shuts sockets down as it ends, which wakes the other; the destructor uses
 * the same means to stop everything.
 */
#include "JitteryRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>

namespace qbk::test {
namespace {

using Clock = std::chrono::steady_clock;

// Without this, Nagle's algorithm could hold small writes back and add delays the relay did not
// choose.
void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

JitteryRelay::JitteryRelay(std::uint16_t serverPort, int stallEvery_)
    : server(serverPort), stallEvery(stallEvery_) {}

JitteryRelay::~JitteryRelay() {
    stopping.store(true);
    // Shutting down wakes threads blocked in accept() or recv(), so the join can finish. Closing
    // waits until after it, or a descriptor number could be reused while a thread still holds it.
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    for (int fd : {client.load(), upstreamSocket.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    for (int fd : {listener, client.load(), upstreamSocket.load()})
        if (fd >= 0) ::close(fd);
}

bool JitteryRelay::start() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname() then tells which.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    listenPort = ntohs(addr.sin_port);
    acceptor = std::thread([this] { run(); });
    return true;
}

void JitteryRelay::run() {
    // One client, the one under test.
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    client.store(c);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    upstreamSocket.store(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server);
    // Both descriptors are stored before `stopping` is read, so either this sees the flag or the
    // destructor sees the descriptors and shuts them down.
    if (stopping.load() || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::shutdown(c, SHUT_RDWR);
        return;
    }
    noDelay(c);
    noDelay(s);
    std::thread up([this, c, s] { upstream(c, s); });
    downstream(s, c);
    up.join();
}

void JitteryRelay::upstream(int from, int to) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

// The reading loop stamps each chunk with its due time and a writer thread sends it then, so a
// held chunk does not delay reading the next.
void JitteryRelay::downstream(int from, int to) {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    std::mutex lock;
    std::condition_variable signal;
    std::deque<Chunk> held;
    bool ended = false;
    std::thread writer([&] {
        std::unique_lock hold(lock);
        for (;;) {
            signal.wait(hold, [&] { return ended || !held.empty(); });
            // Woken with nothing held means the stream has ended and the queue is drained.
            if (held.empty()) return;
            Clock::time_point due = held.front().due;
            // Once the stream has ended, what is left goes out without waiting.
            if (Clock::now() < due && !ended) {
                signal.wait_until(hold, due);
                continue;
            }
            std::string bytes = std::move(held.front().bytes);
            held.pop_front();
            // Sending unlocked lets the reader queue chunks while the client is slow.
            hold.unlock();
            bool ok = sendAll(to, bytes.data(), bytes.size());
            hold.lock();
            if (!ok) return;
        }
    });
    // A fixed seed repeats the same series of delays on each run.
    std::mt19937 random(18);
    std::uniform_int_distribution<int> delay(20, 60);
    Clock::time_point last = Clock::now();
    int count = 0;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay(random));
        // With 3, chunks 3, 6 and 9 stall; 0 turns stalls off and never reaches the modulo.
        if (stallEvery > 0 && ++count % stallEvery == 0) {
            due += std::chrono::milliseconds(200);
            stallCount.fetch_add(1);
        }
        // TCP keeps order: a chunk never overtakes the one before it.
        if (due < last) due = last;
        // After a stall due at 250 ms, a chunk that would be due at 40 ms also waits until 250.
        last = due;
        {
            std::lock_guard hold(lock);
            held.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
        }
        signal.notify_one();
    }
    {
        std::lock_guard hold(lock);
        ended = true;
    }
    signal.notify_one();
    // The writer uses this function's locals, so it must finish before they go; joining before the
    // shutdown also lets the last chunks out.
    writer.join();
    ::shutdown(to, SHUT_RDWR);
}

} // namespace qbk::test
