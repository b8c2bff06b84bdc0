// Round trip of one text message through the secure WebSocket on loopback:
// send, the test server's echo, and the event taken with poll() as the window
// thread takes it. The figure includes the Python server's share.

#include "net/BeastWebSocket.h"

#include "support/WsTestServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using qbk::net::Transport;

// The next event, or false after `seconds`.
bool nextEvent(Transport& transport, Transport::Event& event, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!transport.poll(event)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

void textRoundTrip(benchmark::State& state) {
    qbk::test::WsTestServer server;
    if (!server.start() || !server.setEcho(true)) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    qbk::net::BeastWebSocket ws(server.caFile().string());
    ws.connect("127.0.0.1", server.port(), "/");
    Transport::Event event;
    if (!nextEvent(ws, event, 10.0) || event.kind != Transport::EventKind::Opened) {
        state.SkipWithError("the connection did not open");
        return;
    }
    const std::string message(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        ws.send(message);
        if (!nextEvent(ws, event, 10.0) || event.kind != Transport::EventKind::Message) {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(2 * state.iterations() * state.range(0));
}
BENCHMARK(textRoundTrip)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
