// What the online client's message handling costs on the window thread: a
// casino of 5,000 players arriving, players coming and going against that
// list, and a busy lobby chat. Each message goes through the transport's
// queue and tick(), as in the program.

#include "net/OnlineClient.h"
#include "support/LoopbackTransport.h"
#include "support/TestFiles.h"
#include "support/TestTokenProtection.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

namespace {

using namespace qbk;

constexpr int kPlayers = 5000;

std::string playerName(int i) {
    return "Player " + std::to_string(100000 + i);
}

std::string casinoMessage() {
    std::string players, history;
    for (int i = 0; i < kPlayers; ++i)
        players += (i ? "," : "") + std::string(R"({"name":")") + playerName(i) + R"(","admin":)" +
                   (i % 100 == 0 ? "true" : "false") + "}";
    for (int i = 0; i < 50; ++i)
        history += (i ? "," : "") + std::string(R"({"from":")") + playerName(i) +
                   R"(","text":"A line of lobby chat of ordinary length, number )" +
                   std::to_string(i) + R"("})";
    return R"({"t":"casino","accounts":25000,"players":[)" + players + R"(],"history":[)" +
           history + "]}";
}

// A connected, logged-in client on an in-process transport.
struct Session {
    Session() {
        client.connect("en");
        transport.open();
        transport.receive(R"({"t":"welcome","server":"bench"})");
        transport.receive(R"({"t":"logged_in","name":"Me","token":"t"})");
        client.tick(0);
    }
    void handle(std::string text) {
        transport.receive(std::move(text));
        client.tick(0);
    }
    void drain() {
        net::Notice n;
        while (client.pollNotice(n)) {
        }
        net::Reply r;
        while (client.pollReply(r)) {
        }
        transport.sent.clear();
    }

    test::TempDir folder;
    test::LoopbackTransport transport;
    test::TestTokenProtection protection;
    net::AccountFile account{folder / "account.json", protection};
    net::OnlineClient client{transport, account, net::ServerAddress{}};
};

void casinoOf5000Players(benchmark::State& state) {
    Session session;
    const std::string message = casinoMessage();
    for (auto _ : state) {
        session.handle(message);
        session.drain();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * message.size()));
    state.counters["message_bytes"] = double(message.size());

    // The snapshot's heap: a fresh client before and after one casino.
    auto fresh = std::make_unique<Session>();
    auto before = mallinfo2().uordblks;
    fresh->handle(message);
    fresh->drain();
    state.counters["snapshot_bytes"] = double(mallinfo2().uordblks - before);
}
BENCHMARK(casinoOf5000Players)->Unit(benchmark::kMillisecond);

// 10,000 messages: 5,000 newcomers joining and leaving again, one by one,
// against a list of 5,000 players.
void joinedAndLeft10000(benchmark::State& state) {
    Session session;
    session.handle(casinoMessage());
    session.drain();
    std::vector<std::string> messages;
    for (int i = 0; i < 5000; ++i) {
        std::string name = "Guest " + std::to_string(i * 7919 % 5000);
        messages.push_back(R"({"t":"joined","name":")" + name + R"("})");
        messages.push_back(R"({"t":"left","name":")" + name + R"("})");
    }
    for (auto _ : state) {
        for (const auto& m : messages)
            session.transport.receive(m);
        session.client.tick(0);
        session.drain();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * messages.size()));
}
BENCHMARK(joinedAndLeft10000)->Unit(benchmark::kMillisecond);

// One lobby line into a full 50-line chat. `core_share_at_1000_per_s` is the
// share of one core that 1,000 lines a second would take.
void saidIntoAFullChat(benchmark::State& state) {
    Session session;
    session.handle(casinoMessage());
    session.drain();
    const std::string line =
        R"({"t":"said","from":"Player 100042","text":"A line of lobby chat of ordinary length"})";
    for (auto _ : state) {
        session.handle(line);
        net::Notice n;
        session.client.pollNotice(n);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["core_share_at_1000_per_s"] =
        benchmark::Counter(double(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(saidIntoAFullChat);

} // namespace
