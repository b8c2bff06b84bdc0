// The players menu on top of a casino of 5,000 players: one player comes or
// goes, the client handles the message and the menu rebuilds all its lines
// with the focus kept on the same name. Bar: under 1 ms per rebuild (Arg 1).

#include "audio/AudioEngine.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "core/Context.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "support/LoopbackTransport.h"
#include "support/TestFiles.h"
#include "support/TestTokenProtection.h"

#include <benchmark/benchmark.h>

#include <string>

namespace qbk {
namespace {

constexpr int kPlayers = 5000;

std::string casinoMessage() {
    std::string players = R"({"name":"Me"})";
    for (int i = 0; i < kPlayers - 1; ++i)
        players += R"(,{"name":"Guest )" + std::to_string(i) + R"("})";
    return R"({"t":"casino","accounts":25000,"players":[)" + players + "]}";
}

void playersMenuAfterAJoin(benchmark::State& state) {
    test::TempDataFolder data;
    Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
    lang.load("en");
    AudioEngine audio;
    audio.start({"off", "off", "off", "off", "off"});
    test::LoopbackTransport transport;
    test::TestTokenProtection protection;
    net::AccountFile account(data.path() / "account.json", protection);
    net::OnlineClient client(transport, account, net::ServerAddress{"casino.test", 443, "/"});
    Context ctx(audio, nullptr, &lang, nullptr, nullptr);
    ctx.online = &client;

    client.connect("en");
    transport.open();
    auto serve = [&](const std::string& text) {
        transport.receive(text);
        ctx.update(0);
    };
    serve(R"({"t":"welcome"})");
    client.login("Me", "password1", false);
    serve(R"({"t":"logged_in","name":"Me","token":"t"})");
    serve(casinoMessage());
    auto screen = std::make_unique<OnlineScreen>();
    OnlineScreen* online = screen.get();
    ctx.screens.push_back(std::move(screen));
    ctx.push(makePlayersMenu(ctx, online));
    auto* menu = static_cast<MenuScreen*>(ctx.top());
    menu->index = kPlayers / 2;

    bool joined = false;
    const bool menuOnly = state.range(0) == 1;
    for (auto _ : state) {
        if (menuOnly) {
            // The rebuild alone, as entering the menu again does it.
            menu->enter(ctx, true);
        } else {
            serve(joined ? R"({"t":"left","name":"Newcomer"})"
                         : R"({"t":"joined","name":"Newcomer"})");
            joined = !joined;
        }
        benchmark::DoNotOptimize(menu->items.size());
    }
    ctx.screens.clear();
}
// 0: the message, the client's snapshot, the notice and the rebuild; 1: the rebuild.
BENCHMARK(playersMenuAfterAJoin)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qbk
