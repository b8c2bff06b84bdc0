// The online client against the repository's real game server, over the real
// secure WebSocket: an account from registration to resuming by token, the
// casino, a table with a bot, and a whole archery match to its leaderboard.

#include "support/ReferenceServer.h"
#include "games/ArcheryRules.h"
#include "net/AccountFile.h"
#include "net/AesGcmProtection.h"
#include "net/BeastWebSocket.h"
#include "net/KeyFileStore.h"
#include "net/OnlineClient.h"
#include "res/Paths.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace qbk::net {
namespace {

using test::ReferenceServer;

// Gives the protection a single place to keep its key, a file chosen by the caller, so the tests
// depend on no key store of the system. The list of stores is handed over to the protection.
std::unique_ptr<TokenProtection> keyFileProtection(const std::filesystem::path& file) {
    std::vector<std::unique_ptr<KeyStore>> stores;
    stores.push_back(std::make_unique<KeyFileStore>(file));
    return std::make_unique<AesGcmProtection>(std::move(stores));
}

// The elapsed time within the first 1.9 s of aiming that scores best, found
// by sweeping as the online screen does.
double bestElapsed(double start, int direction, int round) {
    // The search starts from the aim as it stands at time 0, so a start that is never improved on
    // gives 0.0 as the best time.
    archery::Aim aim;
    aim.begin(start, direction);
    double best = 0.0, bestDistance = std::hypot(aim.aimX, aim.aimY);
    // Moves in steps of 1/240 s, about 456 of them in 1.9 s. The condition looks one step ahead,
    // so the aiming time does not pass the limit.
    while (aim.aimTime + 1.0 / 240.0 <= 1.9) {
        aim.step(1.0 / 240.0, round, false);
        double d = std::hypot(aim.aimX, aim.aimY);
        if (d < bestDistance) {
            bestDistance = d;
            best = aim.aimTime;
        }
    }
    return best + 0.5 / 240.0; // inside the step, away from its edge
}

int pointsFor(double start, int direction, int round, double elapsed) {
    // Replays the aim for the whole steps that fit into the elapsed time. If bestElapsed() found
    // step 100, it returns 100.5 / 240 = 0.41875 s; step 101 would end later than that, so exactly
    // 100 steps are run. The small addition absorbs the rounding of the summed time when the
    // elapsed time lies right on a step.
    archery::Aim aim;
    aim.begin(start, direction);
    while (aim.aimTime + 1.0 / 240.0 <= elapsed + 1e-9)
        aim.step(1.0 / 240.0, round, false);
    return archery::points(std::hypot(aim.aimX, aim.aimY));
}

// Every test gets a server of its own. The clients made by newClient() share one socket and one
// account file, so they can follow one another but not run side by side; a test that needs two at
// once makes a second socket and account.
class ReferenceServerTest : public ::testing::Test {
protected:
    // The socket needs the server's certificate file and the address its port, so both wait until
    // the server has started. If it does not start, the fatal check keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        socket = std::make_unique<BeastWebSocket>(server.caFile().string());
        address.host = "localhost";
        address.port = server.port();
    }

    std::unique_ptr<OnlineClient> newClient() {
        // The client works on references to the fixture's socket and account and must not outlive
        // them. A second client made here finds the account file that the first one wrote.
        return std::make_unique<OnlineClient>(*socket, account, address);
    }

    // Waits (generously; nothing is timed) while the receive thread delivers.
    bool tickUntil(OnlineClient& client, const std::function<bool()>& done, double seconds = 60.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The tick hands over what has arrived but adds no time, so the client's own clock
            // stands still during the wait and its time limits do not run. The deadline comes from
            // the steady clock instead.
            client.tick(0.0);
            // The condition is checked after the tick, so it sees what that tick has just
            // delivered. It may have side effects, and some tests collect events in it.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The next reply, skipping none: the test expects `type`.
    Reply reply(OnlineClient& client, const std::string& type) {
        // After a timeout this stays empty, so the check of the type fails as well. The checks are
        // not fatal because gtest's fatal ones need a function without a return value; the test
        // goes on with whatever came.
        Reply r;
        bool got = tickUntil(client, [&] { return client.pollReply(r); });
        EXPECT_TRUE(got) << "no reply, expected " << type;
        EXPECT_EQ(r.type, type) << "code " << r.code;
        return r;
    }

    // The order of these members matters. The account's path and protection are used as soon as it
    // is built, so the data folder and the protection come before it. Destruction runs backwards,
    // so the socket is gone before the server it talks to.
    test::TempDataFolder data;
    test::TempDir keys;
    std::unique_ptr<TokenProtection> protection = keyFileProtection(keys / "account.key");
    AccountFile account{dataFolder() / "account.json", *protection};
    ReferenceServer server;
    std::unique_ptr<BeastWebSocket> socket;
    ServerAddress address;
};

TEST_F(ReferenceServerTest, AccountCasinoTableWithBotAndWholeMatch) {
    auto client = newClient();
    client->connect("en");
    ASSERT_TRUE(tickUntil(*client, [&] { return client->state() == ConnectionState::Connected; }));

    client->registerAccount("Tester", "password1", true);
    Reply registered = reply(*client, "registered");
    EXPECT_EQ(registered.recovery.size(), 16u);
    EXPECT_TRUE(client->loggedIn());
    // Can be read at once, because the client holds the reply to a registration back until the
    // casino's list of players has arrived.
    ASSERT_EQ(client->players().size(), 1u);
    EXPECT_EQ(client->players()[0].name, "Tester");

    client->logout();
    reply(*client, "logged_out");
    EXPECT_FALSE(client->loggedIn());
    // The name now belongs to an account, so registering it again is refused even though nobody is
    // logged in.
    client->registerAccount("Tester", "password1", true);
    EXPECT_EQ(reply(*client, "account_error").code, "name_taken");
    client->login("tester", "wrong password", true);
    EXPECT_EQ(reply(*client, "account_error").code, "wrong_credentials");
    // Logs in with a small first letter; the client still ends up with the name as it was
    // registered.
    client->login("tester", "password1", true);
    reply(*client, "logged_in");
    EXPECT_EQ(client->name(), "Tester");

    // A new program run: the remembered token logs in again.
    client->disconnect();
    // The new client is made before the assignment destroys the old one, and both use the same
    // socket. That is why the old client disconnects first.
    client = newClient();
    client->connect("en");
    ASSERT_TRUE(tickUntil(*client, [&] { return client->state() == ConnectionState::Connected; }));
    ASSERT_TRUE(client->hasToken());
    client->resume();
    reply(*client, "logged_in");
    ASSERT_TRUE(client->loggedIn());

    client->say("hello, casino");
    ASSERT_TRUE(tickUntil(*client, [&] { return !client->lobbyChat().empty(); }));
    EXPECT_EQ(client->lobbyChat().back().text, "hello, casino");

    client->createTable("archery", 8, false);
    reply(*client, "table");
    ASSERT_TRUE(client->atTable());
    client->addBot();
    ASSERT_TRUE(tickUntil(*client, [&] { return client->currentTable().players.size() == 2; }));
    // A bot sits at the table and is not a player of the casino: numbered as the
    // voice view expects, and never among the players present.
    EXPECT_EQ(client->currentTable().players[1], "Bot 1");
    ASSERT_EQ(client->players().size(), 1u);
    EXPECT_EQ(client->players()[0].name, "Tester");
    client->startTable();

    int round = 0, myShots = 0;
    bool ended = false, placed = false;
    // The turn is kept because the shot's event arrives later, and its check needs the start and
    // direction that the turn announced.
    GameEvent turn, e;
    ASSERT_TRUE(tickUntil(
        *client,
        [&] {
            // Empties the queue at each tick. The wait ends when both the end of the match and the
            // placing have been seen, in whichever order they come.
            while (client->pollGameEvent(e)) {
                // The sweep takes a number one lower than the event's, so the first round is
                // passed on as 0.
                if (e.type == "archery_round") round = e.round - 1;
                if (e.type == "archery_turn" && e.player == "Tester") {
                    turn = e;
                    client->archeryDraw(false);
                    client->archeryAim();
                    // The elapsed time is sent as a number, so the test shoots at once and does
                    // not wait out the aiming.
                    client->archeryShoot(bestElapsed(e.start, e.direction, round));
                }
                if (e.type == "archery_shot" && e.player == "Tester") {
                    // The sweep depends on nothing but its arguments, so it gives the same time
                    // again as was sent with the shot.
                    double elapsed = bestElapsed(turn.start, turn.direction, round);
                    EXPECT_FALSE(e.timeout);
                    // Holds only if the server and the client's rules move the aim in the same
                    // steps and score it alike. A change to either side alone shows up here.
                    EXPECT_EQ(e.points, pointsFor(turn.start, turn.direction, round, elapsed));
                    ++myShots;
                }
                if (e.type == "archery_end") {
                    ended = true;
                    EXPECT_EQ(e.ranking.size(), 2u);
                }
                if (e.type == "archery_place") {
                    placed = true;
                    EXPECT_EQ(e.all, 1);
                    // The best result takes in the match just played, so it cannot be lower than
                    // this total.
                    EXPECT_GE(e.best, e.total);
                }
            }
            return ended && placed;
        },
        240.0));
    EXPECT_GE(myShots, 3);
    EXPECT_FALSE(client->currentTable().playing);

    client->requestLeaderboard("archery", "week");
    ASSERT_TRUE(tickUntil(*client, [&] { return client->leaderboard().loaded; }));
    ASSERT_FALSE(client->leaderboard().items.empty());
    // The bot played in the match too, but the first place on the list belongs to the player with
    // the account.
    EXPECT_EQ(client->leaderboard().items[0].name, "Tester");
    EXPECT_TRUE(client->leaderboard().hasMine);

    client->leaveTable();
    reply(*client, "table_left");
    client->disconnect();
}

TEST_F(ReferenceServerTest, SecondLogInKicksTheFirstAndAdminFlagComesFromTheCommandLine) {
    auto first = newClient();
    first->connect("en");
    ASSERT_TRUE(tickUntil(*first, [&] { return first->state() == ConnectionState::Connected; }));
    first->registerAccount("Admina", "password1", false);
    reply(*first, "registered");
    EXPECT_FALSE(first->admin());
    // The right is granted while the first client is logged in. That client was told it is no
    // admin; the second learns of the change from the reply to its own log-in.
    ASSERT_EQ(server.command({"admin", "Admina"}), 0);

    // Both clients are connected at the same time, so the second needs its own socket and its own
    // account file.
    BeastWebSocket otherSocket(server.caFile().string());
    AccountFile otherAccount{keys / "other.json", *protection};
    OnlineClient second(otherSocket, otherAccount, address);
    second.connect("en");
    ASSERT_TRUE(tickUntil(second, [&] { return second.state() == ConnectionState::Connected; }));
    second.login("Admina", "password1", false);
    reply(second, "logged_in");
    EXPECT_TRUE(second.admin());
    // The first client has not been ticked since its registration, so the news of the second
    // log-in reaches it only during this wait.
    ASSERT_TRUE(tickUntil(*first, [&] { return first->state() == ConnectionState::Kicked; }));
    EXPECT_EQ(first->kickReason(), "elsewhere");
}

TEST_F(ReferenceServerTest, VoiceFramesReachTheOtherMemberWithTheSpeakersName) {
    // The frames are filled by the socket's receive thread and read by the test, so every access
    // to them takes the lock.
    struct Member {
        std::unique_ptr<BeastWebSocket> socket;
        std::unique_ptr<AccountFile> file;
        std::unique_ptr<OnlineClient> client;
        std::mutex lock;
        std::vector<std::string> frames;
    };
    Member anna, bert;
    int n = 0;
    for (Member* m : {&anna, &bert}) {
        m->socket = std::make_unique<BeastWebSocket>(server.caFile().string());
        m->file = std::make_unique<AccountFile>(keys / ("m" + std::to_string(++n) + ".json"),
                                                *protection);
        m->client = std::make_unique<OnlineClient>(*m->socket, *m->file, address);
        m->socket->setBinaryHandler([m](std::string_view bytes) {
            std::lock_guard<std::mutex> hold(m->lock);
            m->frames.emplace_back(bytes);
        });
        m->client->connect("en");
        ASSERT_TRUE(tickUntil(*m->client,
                              [&] { return m->client->state() == ConnectionState::Connected; }));
        m->client->registerAccount(m == &anna ? "Anna" : "Bert", "password1", false);
        reply(*m->client, "registered");
    }
    anna.client->createTable("archery", 8, false);
    reply(*anna.client, "table");
    bert.client->joinTable(anna.client->currentTable().id, "");
    reply(*bert.client, "table");

    // The length is given because the second byte is zero, and a string built from the bare
    // literal would end there. Three bytes and the four of "opus" make 7.
    const std::string frame{"\x01\x00\x05opus", 7};
    anna.socket->sendBinary(frame);
    auto got = [](Member& m) {
        // Returns a copy made under the lock, so the caller can look at it while more frames
        // arrive.
        std::lock_guard<std::mutex> hold(m.lock);
        return m.frames;
    };
    ASSERT_TRUE(tickUntil(*bert.client, [&] { return !got(bert).empty(); }));
    // The server puts the speaker's name after the first byte, with its length in front: 1 + 1 + 4
    // for "Anna", then the remaining 6 bytes of the frame, 12 in all. The literal is split before
    // "Anna" because A is a hex digit and would be read as part of the escape.
    EXPECT_EQ(got(bert)[0], std::string("\x01\x04"
                                        "Anna\x00\x05opus",
                                        12));
    // A spectator's frames go nowhere; the speaker never hears herself.
    bert.client->toggleSpectator();
    ASSERT_TRUE(tickUntil(*bert.client,
                          [&] { return bert.client->currentTable().spectators.size() == 1; }));
    bert.socket->sendBinary(frame);
    // A frame that must not arrive gives nothing to wait for, so a chat line sent after it marks
    // the moment to look. The empty list then covers both Bert's frame and Anna's own.
    anna.client->say("after the frame");
    ASSERT_TRUE(tickUntil(*anna.client, [&] { return !anna.client->lobbyChat().empty(); }));
    EXPECT_TRUE(got(anna).empty());
    for (Member* m : {&anna, &bert}) {
        // The handler points at the member's lock and frames, which are destroyed before its
        // socket. Taking it away first keeps a late frame from reaching them.
        m->socket->setBinaryHandler({});
        m->client->disconnect();
    }
}

// Another client writes the JSON escape of a lone surrogate into the lobby chat,
// which no peer can be sent as UTF-8: it is refused where it comes in, and the
// player beside it and the one who comes later keep hearing the chat.
// A bot that eases the string back before its full draw: the client takes
// the draw, the easing and the draw again as the match screen sounds them.
TEST_F(ReferenceServerTest, ABotsEasedDrawReachesTheClientAsAnEndedDraw) {
    // A second server beside the fixture's, since the hesitation is set before the start. It has
    // its own certificate file and port, so the client needs a separate socket and address.
    ReferenceServer hesitant;
    hesitant.setBotHesitation(1.0);
    ASSERT_TRUE(hesitant.start()) << hesitant.error();
    BeastWebSocket hesitantSocket(hesitant.caFile().string());
    ServerAddress at;
    at.host = "localhost";
    at.port = hesitant.port();
    OnlineClient client(hesitantSocket, account, at);
    client.connect("en");
    ASSERT_TRUE(tickUntil(client, [&] { return client.state() == ConnectionState::Connected; }));
    client.registerAccount("Archer", "password1", false);
    reply(client, "registered");
    client.createTable("archery", 8, false);
    reply(client, "table");
    client.addBot();
    ASSERT_TRUE(tickUntil(client, [&] { return client.currentTable().players.size() == 2; }));
    client.startTable();

    std::vector<std::string> heard;
    GameEvent e;
    ASSERT_TRUE(tickUntil(client, [&] {
        while (client.pollGameEvent(e)) {
            // The player's own turns must be played as well, or the match would wait for them. How
            // well they score does not matter here, so a fixed time will do.
            if (e.type == "archery_turn" && e.player == "Archer") {
                client.archeryDraw(false);
                client.archeryAim();
                client.archeryShoot(0.5);
            }
            if (e.player != "Bot 1") continue;
            if (e.type == "archery_drawing") heard.push_back(e.ended ? "eased" : "drawn");
            // Stops at the bot's first shot, so the list holds the draws of a single turn.
            if (e.type == "archery_shot") return true;
        }
        return false;
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"drawn", "eased", "drawn"}));
    client.disconnect();
}

TEST_F(ReferenceServerTest, AChatLineThatCannotBeSentSilencesNobody) {
    auto victim = newClient();
    victim->connect("en");
    ASSERT_TRUE(tickUntil(*victim, [&] { return victim->state() == ConnectionState::Connected; }));
    victim->registerAccount("Vicky", "password1", false);
    reply(*victim, "registered");

    // Talks to the server without an OnlineClient, because the test needs control over the exact
    // text of each message.
    BeastWebSocket raw(server.caFile().string());
    raw.connect("localhost", server.port(), "/");
    std::vector<std::string> heard;
    // Waits for a message that contains the given text while the victim's client is kept ticking.
    // What was heard is not cleared between calls, so each wait must look for something that has
    // not come before.
    auto hear = [&](std::string_view what) {
        return tickUntil(*victim, [&] {
            Transport::Event e;
            while (raw.poll(e))
                heard.push_back(e.kind == Transport::EventKind::Opened ? "(opened)" : e.text);
            return std::any_of(heard.begin(), heard.end(), [&](const std::string& m) {
                return m.find(what) != std::string::npos;
            });
        });
    };
    ASSERT_TRUE(hear("(opened)")); // a send before the upgrade goes nowhere
    raw.send(R"({"t":"hello","protocol":1,"client":"1.43","platform":"linux","language":"en"})");
    ASSERT_TRUE(hear(R"("t":"welcome")"));
    raw.send(R"({"t":"register","name":"Mallory","password":"password1"})");
    ASSERT_TRUE(hear(R"("t":"casino")"));
    // In the raw literal the escape stays six plain characters. It names the first half of a
    // surrogate pair without its second half, which is legal to write in JSON but has no UTF-8
    // form.
    raw.send(R"({"t":"say","text":"bad \ud800 line"})");
    ASSERT_TRUE(hear(R"("code":"chat_invalid")"));
    raw.send(R"({"t":"say","text":"good line"})");
    ASSERT_TRUE(tickUntil(*victim, [&] { return !victim->lobbyChat().empty(); }));
    // The good line is the only one, so the refused line did not reach the others, and the
    // victim's connection has lived through it.
    ASSERT_EQ(victim->lobbyChat().size(), 1u);
    EXPECT_EQ(victim->lobbyChat().back().text, "good line");

    BeastWebSocket laterSocket(server.caFile().string());
    AccountFile laterAccount{keys / "later.json", *protection};
    OnlineClient later(laterSocket, laterAccount, address);
    later.connect("en");
    ASSERT_TRUE(tickUntil(later, [&] { return later.state() == ConnectionState::Connected; }));
    later.registerAccount("Lateo", "password1", false);
    reply(later, "registered");
    // The newcomer is given the chat from before its arrival, so a bad line kept by the server
    // would have struck here, at the log-in.
    ASSERT_EQ(later.lobbyChat().size(), 1u);
    EXPECT_EQ(later.lobbyChat().back().text, "good line");
    victim->say("still heard");
    // Two lines are the one from before and the victim's new one, which shows that chat still
    // passes between the two players.
    ASSERT_TRUE(tickUntil(later, [&] { return later.lobbyChat().size() == 2; }));
    EXPECT_EQ(later.lobbyChat().back().text, "still heard");
    raw.close();
    later.disconnect();
    victim->disconnect();
}

} // namespace
} // namespace qbk::net
