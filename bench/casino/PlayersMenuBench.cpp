// The players menu on top of a casino of 20,000 players, side by side with the
// casino's main menu on top of the same casino, in one run: the CPU of one
// whole tick (the server's message, the client's snapshot, its notice and
// the menu on top) for a lobby chat line and for a join or a leave. The menu
// on top should add little to what the casino costs anyway: goals 50 us for
// a line and 200 us for a join, whatever the machine, and the ratio to the
// main menu beside them. Also: the players menu built whole (entered again)
// and its picture, which the window draws when it changed.
//
// Cost is this thread's CPU time, the best of several rounds (other work on
// the machine only ever adds to it), the two menus' rounds interleaved.

#include "audio/AudioEngine.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "core/Context.h"
#include "core/Picture.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "support/LoopbackTransport.h"
#include "support/TestFiles.h"
#include "support/TestTokenProtection.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qbk {
namespace {

constexpr int kPlayers = 20000;
constexpr int kEvents = 400; // per round
constexpr int kRounds = 9;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string casinoMessage() {
    // In the server's order: by folded name.
    std::string players = R"({"name":"Guest 00000"})";
    for (int i = 1; i < kPlayers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Guest %05d", i);
        players += std::string(R"(,{"name":")") + name + R"("})";
    }
    return R"({"t":"casino","accounts":25000,"players":[{"name":"Ann"},)" + players +
           R"(,{"name":"Me"}]})";
}

// One casino: a client logged in as "Me" among 20,000 players, with the
// main menu or the players menu on top, its focus in the middle.
class Casino {
public:
    Casino(Lang& lang, const std::string& casino, bool playersMenu)
        : account(data.path() / "account.json", protection),
          client(transport, account, net::ServerAddress{"casino.test", 443, "/"}),
          ctx(audio, nullptr, &lang, nullptr, nullptr) {
        audio.start({"off", "off", "off", "off", "off"});
        ctx.online = &client;
        client.connect("en");
        transport.open();
        serve(R"({"t":"welcome"})");
        client.login("Me", "password1", false);
        serve(R"({"t":"logged_in","name":"Me","token":"t"})");
        serve(casino);
        auto screen = std::make_unique<OnlineScreen>();
        OnlineScreen* online = screen.get();
        ctx.screens.push_back(std::move(screen));
        ctx.push(makeCasinoMenu(ctx, online));
        if (playersMenu) ctx.push(makePlayersMenu(ctx, online));
        menu = static_cast<MenuScreen*>(ctx.top());
        menu->index = menu->lineCount() / 2;
    }
    ~Casino() { ctx.screens.clear(); }

    void serve(const std::string& text) {
        transport.receive(text);
        ctx.update(0);
    }

    // CPU seconds per event over `count` events of `make`.
    double run(const std::function<std::string(int)>& make, int count) {
        const double start = threadSeconds();
        for (int i = 0; i < count; ++i)
            serve(make(serial++));
        return (threadSeconds() - start) / count;
    }

    test::TempDataFolder data;
    AudioEngine audio;
    test::LoopbackTransport transport;
    test::TestTokenProtection protection;
    net::AccountFile account;
    net::OnlineClient client;
    Context ctx;
    MenuScreen* menu = nullptr;
    int serial = 0;
};

struct Row {
    const char* what;
    std::function<std::string(int)> make;
    double goalMicros;
    double casino = 1e9, players = 1e9;
};

int run() {
    Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
    lang.load("en");
    const std::string casino = casinoMessage();
    Casino mainMenu(lang, casino, false);
    Casino playersMenu(lang, casino, true);

    Row rows[] = {
        {"lobby chat line",
         [](int i) {
             return R"({"t":"said","from":"Ann","text":"line )" + std::to_string(i) + R"("})";
         },
         50.0},
        // A newcomer in the middle of the list, then gone again.
        {"join or leave",
         [](int i) {
             return std::string(i % 2 ? R"({"t":"left")" : R"({"t":"joined")") +
                    R"(,"name":"Guest 10000b"})";
         },
         200.0},
    };
    for (int round = 0; round < kRounds; ++round)
        for (Row& row : rows) {
            row.casino = std::min(row.casino, mainMenu.run(row.make, kEvents));
            row.players = std::min(row.players, playersMenu.run(row.make, kEvents));
        }

    std::printf("Casino of %d players, CPU of one tick on the window thread (best of %d rounds "
                "of %d events)\n",
                kPlayers + 2, kRounds, kEvents);
    std::printf("%-18s %14s %16s %8s %8s\n", "event", "main_menu_us", "players_menu_us", "ratio",
                "goal_us");
    for (const Row& row : rows)
        std::printf("%-18s %14.1f %16.1f %8.2f %8.0f%s\n", row.what, row.casino * 1e6,
                    row.players * 1e6, row.players / row.casino, row.goalMicros,
                    row.players * 1e6 <= row.goalMicros ? "" : "  (over the goal)");

    // A new menu builds every line; the picture reads them all.
    Context& ctx = playersMenu.ctx;
    auto* online = static_cast<OnlineScreen*>(ctx.topmostOnlineScreen());
    double enter = 1e9, picture = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        double start = threadSeconds();
        makePlayersMenu(ctx, online)->enter(ctx, false);
        enter = std::min(enter, threadSeconds() - start);
        Picture p;
        start = threadSeconds();
        playersMenu.menu->picture(playersMenu.ctx, p);
        picture = std::min(picture, threadSeconds() - start);
    }
    std::printf("players menu opened (every line built): %.2f ms\n", enter * 1e3);
    std::printf("players menu's picture (every line read): %.2f ms\n", picture * 1e3);

    // A "tables" list of 500 and of 5,000 tables with the main menu on top
    // (goal for 5,000: 5 ms).
    for (int count : {500, 5000}) {
        std::string items;
        for (int i = 1; i <= count; ++i) {
            if (i > 1) items += ",";
            items += R"({"id":)" + std::to_string(i) + R"(,"game":"archery","host":"Guest )" +
                     std::to_string(i) +
                     R"(","players":["Guest 1","Guest 2","Bot 1"],"max":8,"private":false,)"
                     R"("playing":true,"saved":false,"round":0,"waiting":[]})";
        }
        const std::string message = R"({"t":"tables","items":[)" + items + "]}";
        double best = 1e9;
        for (int round = 0; round < kRounds; ++round)
            best = std::min(best, mainMenu.run([&](int) { return message; }, 3));
        std::printf("\"tables\" of %d tables (%zu KB), main menu on top: %.2f ms\n", count,
                    message.size() / 1024, best * 1e3);
    }
    return 0;
}

} // namespace
} // namespace qbk

int main() {
    return qbk::run();
}
