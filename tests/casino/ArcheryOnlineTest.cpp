/*
 * Plays whole online archery matches against the client's match screen, with server messages fed
 * in as JSON text and the outcome read from the speech queue, the outgoing requests and the
 * screen's state. The fixture logs in and sits at a table, start() opens the match on top of the
 * table menu, and myTurn(), drawBow() and release() take one shot from turn to request. Speech and
 * requests pile up until speech.stop() or sent() clears them, so a test must clear them before the
 * step it measures. Expected wording is built from the same language keys that the screen uses, so
 * rewording a text does not break a test.
 */
#include "games/ArcheryOnline.h"
#include "audio/Sound.h"
#include "casino/CasinoFixture.h"
#include "res/Paths.h"

#include <chrono>
#include <cstdio>
#include <regex>

namespace qbk::test {
namespace {

// Ann, Me and Bob at my table; the match screen opens on the first event.
class ArcheryOnlineTest : public CasinoTest {
protected:
    // The order matters: the log-in ends in the casino menu, and the table message then puts the
    // table's menu on top, where tableMenu picks it up. The last two calls throw away the requests
    // and speech of this opening, so each test starts with both empty.
    void SetUp() override {
        CasinoTest::SetUp();
        login("Me", R"({"t":"casino","players":[{"name":"Me"},{"name":"Ann"},{"name":"Bob"}]})");
        onlineScreen()->links = casinoLinks();
        server(R"({"t":"table","id":7,"game":"archery","host":"Me","players":["Ann","Me","Bob"]})");
        tableMenu = ctx.top();
        sent();
        speech.stop();
    }

    // A game event, and the tick on which the screen takes it.
    void event(const std::string& json) {
        // server() already runs one tick of zero length, so an event gets two. Neither adds game
        // time, so sending an event does not move a draw or an aim.
        server(json);
        ctx.update(0);
    }
    // The argument is spliced in as raw JSON, so it must be a complete array. Its order is the
    // seating order, which decides where each player is heard.
    void start(const std::string& players = R"(["Ann","Me","Bob"])") {
        event(R"({"t":"archery_start","players":)" + players + "}");
        // A failed ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_NE(game(), nullptr);
        speech.stop();
    }
    // Null whenever another screen is on top, the pause menu included, so it also tells whether
    // the match is in front.
    ArcheryOnline* game() const { return dynamic_cast<ArcheryOnline*>(ctx.top()); }

    // The queued lines and sound cues: "hit@-0.8+" is a hit sound at the
    // pan -0.8 on the positional path, variants left out.
    std::vector<std::string> heard() const {
        // The item being said comes first, then the waiting ones, so the result does not depend on
        // whether speech has already begun. Items that are neither lines nor sound cues are
        // dropped.
        std::vector<std::string> out;
        auto add = [&](const Speech::Item& item) {
            if (item.kind == Speech::Item::Line) out.push_back(item.text);
            if (item.kind != Speech::Item::SoundCue) return;
            std::string name = item.path.stem().string();
            // Only digits at the very end go: a stem "hit_2" becomes "hit", while "miss_egg" stays
            // whole.
            name = std::regex_replace(name, std::regex("_[0-9]+$"), "");
            char pan[16];
            // One decimal hides float noise, so -0.8f reads "-0.8". A negative zero would read
            // "-0.0" and not match "0.0".
            std::snprintf(pan, sizeof pan, "%.1f", item.pan);
            out.push_back(name + "@" + pan + (item.positional ? "+" : ""));
        };
        add(speech.current);
        for (const auto& item : speech.queue)
            add(item);
        return out;
    }

    // Holds Space until the bow is fully drawn.
    void drawBow() {
        // The key goes down and stays down, since letting go before the full draw cancels it.
        ctx.input({Action::Space, true, false});
        ASSERT_EQ(game()->state, ArcheryOnline::Drawing);
        // At most 1000 ticks of 0.02, or 20 seconds of game time, so a bow that never gets drawn
        // fails the test instead of hanging it. The loop stops on the tick that starts the aim, so
        // later ticks count from an aiming time of zero.
        for (int i = 0; i < 1000 && game()->state == ArcheryOnline::Drawing; ++i)
            ctx.update(0.02);
        ASSERT_EQ(game()->state, ArcheryOnline::Aiming);
    }
    // Releases with no time added since the last tick.
    void release() {
        // The real clock is then behind the last update, so the time the test itself takes to run
        // cannot slip into the elapsed value, which is checked to 1e-9.
        ctx.lastUpdate = std::chrono::steady_clock::now() + std::chrono::hours(1);
        ctx.input({Action::Space, false, false});
    }
    // Start and direction are passed on as given, even out of range, so a test can check how the
    // screen limits them.
    void myTurn(int arrow = 1, double start = 100.0, int direction = 1) {
        event(R"({"t":"archery_turn","player":"Me","arrow":)" + std::to_string(arrow) +
              R"(,"start":)" + std::to_string(start) + R"(,"direction":)" +
              std::to_string(direction) + "}");
    }

    // Not owned: the context's screen stack holds the menu. Once the table has been left, the
    // pointer may be compared but not followed.
    Screen* tableMenu = nullptr;
};

// One table covers how each event is worded for the user and for others. The user's shots are
// plain, centred and without a bow release in the queue; others' carry their seat's pan. The shot
// by "me" shows that the user's own name is matched without regard to case.
TEST_F(ArcheryOnlineTest, EventsAreSpokenWithSoundsAtTheShootersSeat) {
    const std::string rank = text("archery.online_ranking") + " " +
                             text("archery.online_rank", {{"name", "Ann"}, {"n", 20}}) + "; " +
                             text("archery.online_rank", {{"name", "Me"}, {"n", 12}}) + ".";
    const std::string annAndBob = "Ann " + text("archery.online_and") + " Bob";
    // The events of one case are sent without clearing speech in between, so expected lists what
    // all of them leave in the queue, in order.
    struct Case {
        const char* name;
        std::vector<std::string> events;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"round with its order",
         {R"({"t":"archery_round","round":2,"requirement":16,"order":["Ann","Me","Bob"]})"},
         {text("archery.round", {{"n", 2}}), text("archery.online_requirement", {{"n", 16}}),
          text("archery.online_order",
               {{"names", "Ann, Me " + text("archery.online_and") + " Bob"}})}},
        {"final round, one shooter left: no order",
         {R"({"t":"archery_round","round":12,"requirement":26,"order":["Me"]})"},
         {text("archery.final_round"), text("archery.online_requirement", {{"n", 26}})}},
        {"another player's turn",
         {R"({"t":"archery_turn","player":"Bob","arrow":2})"},
         {text("archery.online_turn_arrow", {{"name", "Bob"}, {"n", 2}})}},
        {"first seat hits", // plus the cheer behind the speech
         {R"({"t":"archery_shot","player":"Ann","arrow":1,"points":10,"round_score":10,"total":10})"},
         {"bow_release@-0.8+", "hit@-0.8+",
          text("archery.online_points", {{"name", "Ann"}, {"n", 10}})}},
        {"last seat's wild miss ends its round",
         {R"({"t":"archery_shot","player":"Bob","arrow":3,"points":0,"round_score":9,"total":9,"comic":true})"},
         {"bow_release@0.8+", "miss_egg@0.8+", text("archery.online_miss", {{"name", "Bob"}}),
          text("archery.online_round_score", {{"name", "Bob"}, {"n", 9}})}},
        {"my last arrow passes the round",
         {R"({"t":"archery_shot","player":"me","arrow":3,"points":7,"round_score":16,"total":16})"},
         {"hit@0.0", text("archery.shot_points", {{"n", 7}}), text("archery.you_got", {{"n", 16}}),
          "trumpet@0.0"}},
        {"my near miss",
         {R"({"t":"archery_shot","player":"Me","arrow":1,"points":0,"round_score":0,"total":0})"},
         {"miss@0.0", text("archery.miss_1")}},
        {"time-outs",
         {R"({"t":"archery_shot","player":"Ann","arrow":1,"timeout":true})",
          R"({"t":"archery_shot","player":"Me","arrow":1,"timeout":true})"},
         {text("archery.online_timeout", {{"name", "Ann"}}), text("archery.online_timeout_me")}},
        {"eliminated and departed",
         {R"({"t":"archery_out","player":"Bob"})",
          R"({"t":"archery_out","player":"Ann","left":true})"},
         {text("archery.online_out", {{"name", "Bob"}}), "boo@0.0",
          text("archery.online_left", {{"name", "Ann"}})}},
        {"I am out",
         {R"({"t":"archery_out","player":"Me"})",
          R"({"t":"archery_out","player":"Me","gave_up":true})"},
         {text("archery.online_out_me"), "boo@0.0", text("archery.online_gave_up_me")}},
        {"one winner",
         {R"({"t":"archery_end","winners":["Ann"],"ranking":[{"name":"Ann","total":20},{"name":"Me","total":12}]})"},
         {"trumpet@0.0", text("archery.online_winner", {{"name", "Ann"}}), rank}},
        {"two winners without me",
         {R"({"t":"archery_end","winners":["Ann","Bob"],"ranking":[{"name":"Ann","total":20},{"name":"Me","total":12}]})"},
         {text("archery.online_tie", {{"names", annAndBob}}), rank}},
        {"two winners with me",
         {R"({"t":"archery_end","winners":["Bob","Me"],"ranking":[{"name":"Ann","total":20},{"name":"Me","total":12}]})"},
         {"trumpet@0.0", text("archery.online_you_tie"), rank}},
        {"the leaderboard place",
         {R"({"t":"archery_place","score":42,"best":50,"week":3,"all":9})"},
         {text("platform.leaderboard_place",
               {{"score", 42}, {"best", 50}, {"week", 3}, {"all", 9}})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's match, so that seats, scores and a finished state do not carry
        // over into the next one.
        ctx.backTo(tableMenu);
        start();
        for (const auto& e : c.events)
            event(e);
        auto got = heard();
        // The misses' words are chosen at random among three.
        for (auto& line : got)
            for (int k = 2; k <= 3; ++k)
                if (line == text("archery.miss_" + std::to_string(k)))
                    line = text("archery.miss_1");
        EXPECT_EQ(got, c.expected);
    }
}

// The middle seat's pan is 0, yet its shots take the positional path as
// every other seat's do; only the user's own are plain.
TEST_F(ArcheryOnlineTest, TheMiddleSeatIsHeardAtItsSeat) {
    // With three seats Bob sits in the middle at pan 0, so the trailing "+" is all that tells his
    // hit from the user's.
    start(R"(["Ann","Bob","Me"])");
    event(R"({"t":"archery_shot","player":"Bob","arrow":1,"points":4,"round_score":4,"total":4})");
    auto got = heard();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "bow_release@0.0+");
    EXPECT_EQ(got[1], "hit@0.0+");
    speech.stop();
    event(R"({"t":"archery_shot","player":"Me","arrow":1,"points":4,"round_score":4,"total":4})");
    got = heard();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "hit@0.0");
}

// Another player's draw and its cancel are heard at once (bots cancel too);
// the user's own echo is not. The casino's news and the help reach the match.
TEST_F(ArcheryOnlineTest, OthersDrawsNewsAndHelpDuringTheMatch) {
    start();
    // Counted as one-shots because these sounds are played directly and not queued, which is why
    // heard() must stay empty. "Bot 1" has no seat in this match and is heard all the same.
    struct Case {
        const char* message;
        std::size_t sounds;
    } cases[] = {
        {R"({"t":"archery_drawing","player":"Ann"})", 1},
        {R"({"t":"archery_drawing","player":"Bot 1","cancel":true})", 1},
        {R"({"t":"archery_drawing","player":"Me"})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The counter keeps growing over the test, so each message is measured against its own
        // starting value.
        const std::size_t before = audio.oneShotCount();
        event(c.message);
        EXPECT_EQ(audio.oneShotCount(), before + c.sounds);
        EXPECT_TRUE(heard().empty());
    }
    event(R"({"t":"joined","name":"Cy"})");
    EXPECT_EQ(heard(), std::vector<std::string>{text("platform.casino_joined", {{"name", "Cy"}})});
    // Gives the help its numbers: nothing scored yet against a requirement of 15 is read as 0
    // points and 15 still needed.
    event(R"({"t":"archery_round","round":1,"requirement":15,"order":["Me"]})");
    myTurn(1);
    speech.stop();
    press(Action::Help);
    EXPECT_EQ(heard(),
              (std::vector<std::string>{text("archery.instructions"), text("archery.online_help"),
                                        text("archery.you_got", {{"n", 0}}),
                                        text("archery.you_need_1", {{"n", 15}})}));
}

TEST_F(ArcheryOnlineTest, StartSeatsAndPans) {
    // Sent with event() and not start(), which would clear the very announcement that is checked
    // here.
    event(
        R"({"t":"archery_start","players":["Ann","Me","Bob"],"resumed":true,"standings":[{"name":"Ann","total":30,"round_score":5},{"name":"Bob","total":12,"alive":false}]})");
    ASSERT_NE(game(), nullptr);
    EXPECT_EQ(heard(), std::vector<std::string>{
                           text("archery.online_resumed",
                                {{"names", "Ann, Me " + text("archery.online_and") + " Bob"}})});
    struct Pan {
        const char* name;
        float pan;
    };
    // "Cy" has no seat and falls back to the centre. So does "ann": seats, unlike the user's own
    // name, are looked up with exact case.
    for (const Pan& p :
         {Pan{"Ann", -0.8f}, Pan{"Me", 0.0f}, Pan{"Bob", 0.8f}, Pan{"Cy", 0.0f}, Pan{"ann", 0.0f}})
        EXPECT_FLOAT_EQ(game()->seatPan(p.name), p.pan) << p.name;
    speech.stop();
    press(Action::Score);
    // Ann gets her total and round score, and Bob, no longer alive, is called out instead. The
    // user is missing from the standings but is still listed, with 0.
    EXPECT_EQ(heard(), std::vector<std::string>{
                           text("archery.online_score", {{"name", "Ann"}, {"n", 30}}) + ", " +
                           text("archery.online_score_round", {{"n", 5}}) + "; " +
                           text("archery.online_score", {{"name", "Bob"}, {"n", 12}}) + ", " +
                           text("archery.online_score_out") + "; " +
                           text("archery.online_score", {{"name", "Me"}, {"n", 0}}) + "."});
    speech.update(0); // the scores are being said: the next answer cuts them
    press(Action::TurnInfo);
    EXPECT_EQ(heard(), std::vector<std::string>{text("archery.online_no_turn")});
    // A new start message replaces the seats. Two players sit at the two ends, so Ann, now second,
    // moves from -0.8 to 0.8; a lone player has nothing to spread over and sits at 0.
    event(R"({"t":"archery_start","players":["Me","Ann"]})");
    EXPECT_FLOAT_EQ(game()->seatPan("Ann"), 0.8f);
    event(R"({"t":"archery_start","players":["Ann"]})");
    EXPECT_FLOAT_EQ(game()->seatPan("Ann"), 0.0f);
}

TEST_F(ArcheryOnlineTest, DrawCancelAimAndShootSendTheRequests) {
    start();
    event(R"({"t":"archery_round","round":3,"requirement":17,"order":["Ann","Me","Bob"]})");
    // Both values are out of range on purpose: 400 must be cut to 350, and -5 reduced to its sign,
    // -1.
    myTurn(2, 400.0, -5);
    EXPECT_EQ(game()->state, ArcheryOnline::Ready);
    // The turn is heard at once: the line being said is cut and said again
    // after it, ahead of what waits.
    EXPECT_EQ(heard(),
              (std::vector<std::string>{
                  text("archery.online_your_arrow", {{"n", 2}}), text("archery.round", {{"n", 3}}),
                  text("archery.online_requirement", {{"n", 17}}),
                  text("archery.online_order",
                       {{"names", "Ann, Me " + text("archery.online_and") + " Bob"}})}));
    speech.stop();
    press(Action::TurnInfo);
    EXPECT_EQ(heard(), std::vector<std::string>{text("archery.online_your_arrow", {{"n", 2}})});

    // Activate works the bow just as Space does. Letting go early sends a cancel and returns to
    // Ready, so the same arrow can be drawn again below.
    ctx.input({Action::Activate, true, false});
    ctx.input({Action::Activate, true, true}); // a repeat does nothing
    ctx.input({Action::Activate, false, false});
    EXPECT_EQ(game()->state, ArcheryOnline::Ready);
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"archery_draw", "archery_cancel"}));

    drawBow();
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"archery_draw", "archery_aim"}));
    // The server's start, clamped, and its direction; the round frozen.
    EXPECT_EQ(game()->aimRound, 2);
    // The round is frozen as a count from zero, so round 3 is held as 2, while the picture further
    // down shows 3.
    EXPECT_EQ(game()->aim.history.front().x, 350.0);
    EXPECT_EQ(game()->aim.direction, -1);
    Picture p;
    game()->picture(ctx, p);
    EXPECT_TRUE(p.aiming);
    EXPECT_EQ(p.round, 3);
    EXPECT_EQ(p.arrows, 2);
    EXPECT_EQ(p.needed, 17);

    // Fifteen ticks of 0.02 make 0.3 seconds of aiming. The request reports that less the latency
    // of 100 ms, hence 0.2.
    for (int i = 0; i < 15; ++i)
        ctx.update(0.02);
    settings.latencyMs = 100;
    release();
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "archery_shoot");
    EXPECT_NEAR(msgs[0]["elapsed"].get<double>(), 0.2, 1e-9);
    EXPECT_EQ(game()->state, ArcheryOnline::Released);
    // The sweep the server reconstructs from the same numbers.
    archery::Aim server;
    // Begins from the limited values and runs the full 0.3, not the 0.2 sent: latency is taken off
    // the report and not off the local aim. One single step must land where fifteen small ones
    // did, so the sweep may not depend on tick length.
    server.begin(350.0, -1);
    server.advanceTo(0.3, 2, false);
    EXPECT_DOUBLE_EQ(game()->aim.aimX, server.aimX);

    // The shot is settled by the server's answer: until it comes the state stays Released, and the
    // round score is taken from the message.
    event(R"({"t":"archery_shot","player":"Me","arrow":2,"points":6,"round_score":11,"total":11})");
    EXPECT_EQ(game()->state, ArcheryOnline::Waiting);
    EXPECT_EQ(game()->roundScore, 11);
    ctx.input({Action::Space, true, false}); // not my turn
    EXPECT_TRUE(sent().empty());
}

TEST_F(ArcheryOnlineTest, LatencyLargerThanTheAimSendsZero) {
    start();
    myTurn();
    drawBow();
    // Drops the draw and aim requests, leaving the shot as the one message counted below.
    sent();
    for (int i = 0; i < 15; ++i)
        ctx.update(0.02);
    // 0.3 seconds of aiming less 0.5 of latency would be -0.2, so the value sent stops at zero.
    settings.latencyMs = 500;
    release();
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["elapsed"].get<double>(), 0.0);
}

TEST_F(ArcheryOnlineTest, AimingFreezesAfterAMinute) {
    start();
    myTurn(1, -120.0, 1);
    drawBow();
    // The screen's own ticks: the client would miss its pings in 70 s.
    ArcheryOnline* g = game();
    // 3500 ticks of 0.02 are 70 seconds, ten past the limit, so an aim that kept moving would
    // differ from the one stopped at 60.
    for (int i = 0; i < 3500; ++i)
        g->update(ctx, 0.02);
    archery::Aim frozen;
    frozen.begin(-120.0, 1);
    frozen.advanceTo(60.0, 0, false);
    EXPECT_DOUBLE_EQ(game()->aim.aimX, frozen.aimX);
    EXPECT_DOUBLE_EQ(game()->aim.aimY, frozen.aimY);
    // If the height were 0, the comparison above would also hold for an aim without any wobble.
    EXPECT_NE(frozen.aimY, 0.0); // the wobble is part of it
    // A time-out while aiming ends the turn and the target's sound.
    event(R"({"t":"archery_shot","player":"Me","arrow":1,"timeout":true})");
    EXPECT_EQ(game()->state, ArcheryOnline::Waiting);
    // Passes if there is no target sound at all or if it exists but has stopped.
    EXPECT_FALSE(game()->target && game()->target->playing());
}

TEST_F(ArcheryOnlineTest, PauseCancelsTheDrawAndResumeCatchesUpSilently) {
    start();
    myTurn();
    ctx.input({Action::Space, true, false});
    // Takes the draw request out, so that the cancel caused by the pause stands alone.
    sent();
    press(Action::Back);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"archery_cancel"});
    ASSERT_EQ(labels(),
              (std::vector<std::string>{text("platform.resume"), text("archery.online_give_up"),
                                        text("platform.table_leave")}));
    // The pause menu is on top now and game() would give null, so the match is taken from one
    // place below it.
    ArcheryOnline* g = dynamic_cast<ArcheryOnline*>(ctx.screens[ctx.screens.size() - 2].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->state, ArcheryOnline::Ready);
    // Behind the pause menu my turn times out and the next one comes round.
    server(R"({"t":"archery_shot","player":"Me","arrow":1,"timeout":true})");
    server(R"({"t":"archery_shot","player":"Bob","arrow":1,"points":4,"round_score":4,"total":4})");
    server(R"({"t":"archery_turn","player":"Me","arrow":2,"start":10})");
    // Whatever was said behind the menu is cleared, so the line heard next comes from resuming. It
    // names the current arrow only; the time-out and Bob's shot are not told again, though his 4
    // points are in the standings.
    speech.stop();
    press(Action::Back); // the back key resumes, like "resume"
    ASSERT_EQ(game(), g);
    EXPECT_EQ(heard(), std::vector<std::string>{text("archery.online_your_arrow", {{"n", 2}})});
    EXPECT_EQ(g->state, ArcheryOnline::Ready);
    EXPECT_EQ(g->arrow, 2);
    EXPECT_EQ(g->standings["Bob"].total, 4);

    press(Action::Back);
    speech.stop();
    choose(text("archery.online_give_up"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"archery_quit"});
    // Giving up only sends the request. The match stays open, and the user is told once the server
    // confirms it.
    EXPECT_EQ(game(), g);
    EXPECT_TRUE(heard().empty()); // not the turn just given up
    event(R"({"t":"archery_out","player":"Me","gave_up":true})");
    EXPECT_EQ(heard(), std::vector<std::string>{text("archery.online_gave_up_me")});
    press(Action::Back);
    choose(text("platform.table_leave"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"leave_table"});
    // Leaving works the same way: the screens stay until this answer, which then closes the match
    // and the table menu together.
    server(R"({"t":"table_left"})");
    ctx.update(0);
    EXPECT_EQ(game(), nullptr);
    EXPECT_NE(ctx.top(), tableMenu);
}

TEST_F(ArcheryOnlineTest, SavingEndsTheScreenAfterItsMessage) {
    start();
    press(Action::SaveGame);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"save_game"});
    // The request alone ends nothing; this message does, and it names whoever saved, here Ann and
    // not the user who pressed the key.
    event(R"({"t":"archery_saved","by":"Ann"})");
    EXPECT_EQ(heard(), std::vector<std::string>{text("archery.online_saved", {{"name", "Ann"}})});
    EXPECT_TRUE(game()->finished);
    // The finished screen stays up for a while and then closes by itself. The cap of 50 seconds of
    // game time keeps a screen that never closes from hanging the test.
    for (int i = 0; i < 1000 && game(); ++i)
        ctx.update(0.05);
    EXPECT_EQ(ctx.top(), tableMenu);
}

// The end takes the pause menu away at once and is heard in the game.
TEST_F(ArcheryOnlineTest, TheEndIsHeardEvenBehindThePauseMenu) {
    start();
    press(Action::Back);
    speech.stop();
    server(R"({"t":"archery_end","winners":["Me"],"ranking":[{"name":"Me","total":3}]})");
    // game() looks at the top screen only, so a match found here proves that the pause menu is
    // gone.
    ASSERT_NE(game(), nullptr);
    EXPECT_EQ(heard(), (std::vector<std::string>{
                           "trumpet@0.0", text("archery.online_you_win"),
                           text("archery.online_ranking") + " " +
                               text("archery.online_rank", {{"name", "Me"}, {"n", 3}}) + "."}));
    EXPECT_TRUE(game()->finished);
}

// The match goes on behind the pause menu: the casino's news, the turn (once)
// and the end reach the user there; the place is said even so.
TEST_F(ArcheryOnlineTest, ThePauseMenuKeepsTheMatchInReach) {
    start();
    press(Action::Back);
    speech.stop();
    server(R"({"t":"joined","name":"Cy"})");
    // Sent after the news of Cy but expected before it, since a turn goes ahead of waiting lines.
    // The exact comparison also catches a turn said twice.
    server(R"({"t":"archery_turn","player":"Me","arrow":1,"start":10})");
    ctx.update(0);
    EXPECT_EQ(heard(),
              (std::vector<std::string>{text("archery.online_your_arrow", {{"n", 1}}),
                                        text("platform.casino_joined", {{"name", "Cy"}})}));
    server(R"({"t":"archery_end","winners":["Ann"],"ranking":[{"name":"Ann","total":9}]})");
    server(R"({"t":"archery_place","score":3,"best":9,"week":4,"all":12})");
    ctx.update(0);
    ASSERT_NE(game(), nullptr); // back in the game, which says the end
    // A copy, because the speech is stopped below and its last line is needed again for the second
    // comparison.
    const auto spoken = heard();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back(), text("platform.leaderboard_place",
                                  {{"score", 3}, {"best", 9}, {"week", 4}, {"all", 12}}));
    // Paused during the ranking: it and the place are said after the menu.
    press(Action::Back);
    speech.stop();
    press(Action::Back);
    auto again = heard();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), spoken.back());
}

TEST_F(ArcheryOnlineTest, ThePauseMenuFallsBackWhenTheConnectionGoes) {
    start();
    press(Action::Back);
    // The pause menu is in front when the connection drops, so it has to go along with the match
    // and the table menu beneath it.
    transport.drop("reset");
    ctx.update(0);
    EXPECT_EQ(ctx.top(), onlineScreen());
}

TEST_F(ArcheryOnlineTest, LosingTheConnectionReturnsToTheOnlineScreen) {
    start();
    transport.drop("reset");
    ctx.update(0);
    // onlineScreen() is the bottom of the stack, so everything above it must have been closed.
    EXPECT_EQ(ctx.top(), onlineScreen());
}

} // namespace
} // namespace qbk::test
