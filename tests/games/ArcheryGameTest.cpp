// Archery played through the Context the way the program drives it: key
// actions in, ticks through, speech out.

#include "GameFixture.h"

#include <algorithm>

namespace qbk::test {
namespace {

using nlohmann::json;

// Plays archery through the fixture's real context and checks the game's state, its saved
// progress, its queued sounds and its spoken lines. A typical test opens a game, settles the
// speech, draws and releases the bow, then compares the lines said after a mark taken from the
// size of the speech log. Queued cues have to be read before the next tick, because ticking drains
// the queue, while spoken lines appear after it. Stored rounds count from zero and spoken rounds
// from one. Several tests place the aim by hand, so their scores do not depend on the sweep.
class ArcheryTest : public GameFixture {
protected:
    // A new game whose tutorial was done, at round 1 and ready to shoot.
    void newGameAtRoundOne() {
        // The flag must be in storage before the game opens, because a new game without it starts
        // with the tutorial.
        storeTutorialDone();
        open(IGame::Mode::New);
        settle();
        ASSERT_EQ(game->state, ArcheryGame::Ready);
    }
    // The progress is stored first, since the game reads it while it is being opened. Out-of-range
    // values are passed on as they are, which the clamping test relies on.
    void continueWith(const json& progress) {
        storage.setProgress("archery", progress);
        open(IGame::Mode::Continue);
    }
    // Matches at position 0 only, so a numbered variant such as hit_02 counts for the prefix hit_.
    // It sees cues still waiting in the queue, so call it right after the release, with no tick in
    // between.
    bool cueStartsWith(const std::string& prefix) const {
        auto cues = queuedCues();
        return std::any_of(cues.begin(), cues.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
};

TEST_F(ArcheryTest, ScoresByDistanceWithTheMatchingSoundAndLine) {
    struct Case {
        double x, y;
        int points;
        const char* cue; // base name of the queued sound
    };
    // The pairs sit on both sides of a ring's edge: 176 still scores 1 and 176.01 scores 0. A miss
    // up to 208 uses one sound and a miss beyond it another. Points on both axes and with both
    // signs show that the distance from the centre counts, not x alone.
    const Case cases[] = {
        {0.0, 16.0, 10, "Archery/hit_"},    {-32.0, 0.0, 9, "Archery/hit_"},
        {144.0, 0.0, 2, "Archery/hit_"},    {0.0, -144.01, 1, "Archery/hit_"},
        {176.0, 0.0, 1, "Archery/hit_"},    {176.01, 0.0, 0, "Archery/miss_0"},
        {-208.0, 0.0, 0, "Archery/miss_0"}, {0.0, -208.01, 0, "Archery/miss_egg_"},
    };
    newGameAtRoundOne();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        int roundBefore = game->roundScore;
        std::size_t mark = said().size();
        shoot(c.x, c.y);
        // Must come before settle(), which plays the queue empty.
        EXPECT_TRUE(cueStartsWith(c.cue));
        EXPECT_EQ(game->roundScore - roundBefore, c.points);
        settle();
        if (c.points == 10)
            EXPECT_TRUE(startsWithKey(saidSince(mark).at(0), "archery.ten_", 4));
        else if (c.points > 0)
            EXPECT_EQ(saidSince(mark).at(0), text("archery.shot_points", c.points));
        else
            EXPECT_TRUE(startsWithKey(saidSince(mark).at(0), "archery.miss_", 3));
        // Keep the round going: a fresh round of three arrows for every case.
        game->arrowsLeft = 3;
        // Without this reset the points would add up over the cases. With the arrows refilled as
        // well, no case can end the round and put round lines among the checked ones.
        game->roundScore = 0;
    }
}

TEST_F(ArcheryTest, WithoutLatencyTheReleaseJudgesTheCurrentAim) {
    settings.latencyMs = 0;
    newGameAtRoundOne();
    drawBow();
    pump(0.5);
    double current = game->aim.aimX;
    // A tick time in the future leaves no elapsed time to add at the release, so the aim read
    // above is exactly the one judged.
    ctx.lastUpdate = std::chrono::steady_clock::now() + std::chrono::hours(1);
    release();
    EXPECT_EQ(picture().x, current);
    EXPECT_FALSE(picture().aiming);
}

TEST_F(ArcheryTest, WithLatencyTheReleaseJudgesWhatWasHeard) {
    // 200 ms is ten ticks of 20 ms, so the judged position differs clearly from the current one.
    settings.latencyMs = 200;
    newGameAtRoundOne();
    drawBow();
    struct Seen {
        double time, x;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 40; ++i) { // 0.8 s of sweep
        pump(kTick);
        seen.push_back({game->aim.aimTime, game->aim.aimX});
    }
    double releaseTime = game->aim.aimTime;
    ctx.lastUpdate = std::chrono::steady_clock::now() + std::chrono::hours(1);
    release();
    // The newest position at least 0.2 s before the release.
    const Seen* expected = nullptr;
    // Samples are in time order, so the last match is the newest one old enough. A release at 0.80
    // s would look for a sample at 0.60 s or just before it.
    for (const Seen& s : seen)
        if (s.time <= releaseTime - 0.2) expected = &s;
    ASSERT_NE(expected, nullptr);
    // Guards the search itself: the sample found may be older than asked for by at most about one
    // tick.
    EXPECT_NEAR(releaseTime - expected->time, 0.2, kTick);
    EXPECT_EQ(picture().x, expected->x);
    // Shows that the delay was really applied, as the last sample seen is the aim at the moment of
    // release.
    EXPECT_NE(picture().x, seen.back().x);
}

TEST_F(ArcheryTest, ReleasingEarlyEasesTheStringBackAndKeepsTheArrow) {
    newGameAtRoundOne();
    press();
    pump(0.1);
    ASSERT_EQ(game->state, ArcheryGame::Drawing);
    release();
    EXPECT_EQ(game->state, ArcheryGame::Ready);
    EXPECT_EQ(game->arrowsLeft, 3);
    // Asserted rather than expected, because the next lines dereference the pointer. The same
    // index picks the draw sound and its matching cancel sound, so the pair must stay aligned.
    ASSERT_NE(game->cancelSounds[game->drawIndex], nullptr) << "Sounds/Archery is missing";
    EXPECT_TRUE(game->cancelSounds[game->drawIndex]->playing());
    EXPECT_FALSE(game->drawSounds[game->drawIndex]->playing());
    // A repeat of the held key never starts a second draw.
    press();
    // The third field marks a key repeat. The press before it has already started a draw, and the
    // repeat must leave that draw as it is.
    ctx.input({Action::Activate, true, true});
    EXPECT_EQ(game->state, ArcheryGame::Drawing);
    release();
}

TEST_F(ArcheryTest, TheTutorialTeachesOneShotThatDoesNotCountThenTheGameBegins) {
    open(IGame::Mode::New); // the tutorial was never done
    pump(kTick);
    EXPECT_EQ(lastSaid(), text("archery.welcome"));
    settle();
    EXPECT_EQ(game->tutorialStep, ArcheryGame::TeachDraw);
    EXPECT_EQ(lastSaid(), text("archery.tutorial_draw"));

    std::size_t mark = said().size();
    drawBow();
    // Five seconds would make an ordinary bow wobble, so a vertical aim of zero here can only come
    // from the tutorial's rule.
    pump(5.0); // long past the two steady seconds
    EXPECT_EQ(game->aim.aimY, 0.0) << "a student's bow does not wobble";
    EXPECT_EQ(game->aim.wobble, 0.0);
    EXPECT_EQ(saidSince(mark).at(0), text("archery.tutorial_well_done"));

    releaseAt(0.0);
    // The practice arrow hits the centre for ten, yet arrows, total and stored progress stay as
    // they were before it.
    EXPECT_EQ(game->arrowsLeft, 3);
    EXPECT_EQ(game->total, 0);
    EXPECT_FALSE(storage.hasProgress("archery"));
    // The mark is taken after the release but before any tick, so the first line that follows is
    // the verdict on the practice shot.
    mark = said().size();
    settle();
    auto lines = saidSince(mark);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(startsWithKey(lines[0], "archery.ten_", 4));
    EXPECT_EQ(lines[1], text("archery.shots_per_round"));
    EXPECT_EQ(lines[2], text("archery.round", 1));
    EXPECT_TRUE(isNeed(lines[3], 15));
    EXPECT_EQ(lines[4], text("archery.arrows_left", 3));
    EXPECT_EQ(game->tutorialStep, ArcheryGame::NoTutorial);
    EXPECT_EQ(storage.entry("archery")["tutorialDone"], true);
    EXPECT_EQ(picture().total, 0);
    EXPECT_EQ(picture().round, 1);
}

TEST_F(ArcheryTest, TheTutorialAloneReturnsToTheGameMenu) {
    // Four distinct values that differ from a fresh game, so any overwrite by the tutorial would
    // show in the comparison below.
    storage.setProgress("archery",
                        {{"round", 4}, {"total", 90}, {"roundScore", 3}, {"arrowsLeft", 2}});
    json before = storage.progress("archery");
    open(IGame::Mode::Tutorial);
    settle();
    // 300 lies beyond every ring, so even a missed practice shot completes the tutorial.
    shoot(300.0);
    std::size_t mark = said().size();
    settle();
    pump(kTick);
    EXPECT_EQ(ctx.top(), gameMenu);
    auto lines = saidSince(mark);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], text("archery.shots_per_round"));
    EXPECT_TRUE(wasSaid(lang.format("platform.game_menu", {{"game", "Archery"}}), mark));
    EXPECT_EQ(storage.progress("archery"), before) << "the saved game is untouched";
    EXPECT_EQ(storage.entry("archery")["tutorialDone"], true);
}

TEST_F(ArcheryTest, ANewGameAfterTheTutorialSkipsTheWelcomeOnAKey) {
    newGameAtRoundOne(); // settles through the welcome
    EXPECT_EQ(game->tutorialStep, ArcheryGame::NoTutorial);
    // Destroys the first game's screens, so the fixture's pointers are stale until open() sets
    // them again. Clearing the recorded calls lets the last check search the whole log and still
    // see the second game alone.
    ctx.screens.clear();
    out.clearCalls();
    open(IGame::Mode::New);
    // No tick has passed since opening, so the welcome is still waiting. The key skips it and does
    // not start a draw, which is why the state is Ready afterwards.
    press();
    release();
    EXPECT_EQ(game->state, ArcheryGame::Ready);
    pump(kTick);
    EXPECT_EQ(lastSaid(), text("archery.round", 1));
    EXPECT_FALSE(wasSaid(text("archery.welcome"))) << "cut short before it began";
}

TEST_F(ArcheryTest, AFirstRoundOfFourteenPointsLosesTheGame) {
    newGameAtRoundOne();
    shoot(kFive);
    // The round is stored from zero, and the five points appear both in the total and in the round
    // score.
    EXPECT_EQ(storage.progress("archery"),
              json({{"round", 0}, {"total", 5}, {"roundScore", 5}, {"arrowsLeft", 2}}))
        << "saved after every arrow";
    shoot(kFive); // the draw cuts the speech short
    settle();
    EXPECT_TRUE(wasSaid(text("archery.you_got", 10)));
    std::size_t mark = said().size();
    // The third arrow makes 5 + 5 + 4 = 14, one short of the 15 that the first round needs.
    shoot(kFour);
    EXPECT_EQ(game->state, ArcheryGame::Over);
    EXPECT_TRUE(cueStartsWith("Archery/boo_"));
    EXPECT_FALSE(cueStartsWith("Archery/trumpet"));
    // Progress is already gone at the release, before the closing lines are spoken, so a finished
    // game cannot be continued.
    EXPECT_FALSE(storage.hasProgress("archery"));
    settle();
    auto lines = saidSince(mark);
    // The order matters: the shot, the round's sum, the verdict, the final score and then the
    // record. Menu lines may follow, so only the first five are compared.
    std::vector<std::string> expected = {
        text("archery.shot_points", 4), text("archery.you_got", 14), text("archery.game_over"),
        text("common.final_score", 14), text("common.new_high_score")};
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
    EXPECT_EQ(storage.scores("archery").at(0).score, 14);
    EXPECT_EQ(storage.highScore("archery"), 14);

    pump(kTick);
    EXPECT_EQ(ctx.top(), gameMenu) << "the game screen closes by itself";
    EXPECT_EQ(lastSaid(), text("platform.new_game")) << "no continue item any more";
    EXPECT_TRUE(wasSaid(lang.format("platform.game_menu", {{"game", "Archery"}}), mark));
}

TEST_F(ArcheryTest, WinningARoundSoundsTheFanfareAndBeginsTheNext) {
    struct Case {
        int round;
        const char* praise; // "" for any of the round_won_ lines
    };
    // The praise key counts from one, so stored round 2 is praised as round_3 and stored round 8
    // as round_9. Other rounds draw one of six general lines.
    for (const Case& c : {Case{0, ""}, Case{2, "archery.round_3"}, Case{8, "archery.round_9"}}) {
        SCOPED_TRACE(c.round);
        ctx.screens.clear();
        continueWith({{"round", c.round}, {"total", 100}, {"roundScore", 0}, {"arrowsLeft", 3}});
        settle();
        // Each round asks for one point more than the last: 15 at stored round 0, 23 at stored
        // round 8. Three tens give 30 and pass every case.
        int need = c.round + 15;
        shoot(kTen);
        shoot(kTen);
        std::size_t mark = said().size();
        shoot(kTen);
        int got = 30;
        EXPECT_TRUE(cueStartsWith("Archery/trumpet"));
        // Saved at the release, before the fanfare and the lines have played. The next round is
        // stored with a zero round score and three arrows, and the total grows from 100 to 130.
        EXPECT_EQ(storage.progress("archery"), json({{"round", c.round + 1},
                                                     {"total", 100 + got},
                                                     {"roundScore", 0},
                                                     {"arrowsLeft", 3}}));
        settle();
        auto lines = saidSince(mark);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[1], text("archery.you_got", got));
        if (*c.praise)
            EXPECT_EQ(lines[2], text(c.praise));
        else
            EXPECT_TRUE(startsWithKey(lines[2], "archery.round_won_", 6));
        // Stored round 0 was just won, so the next one is stored as 1 and spoken as 2; hence the
        // offset of two.
        EXPECT_EQ(lines[3], text("archery.round", c.round + 2));
        EXPECT_TRUE(isNeed(lines[4], need + 1));
        EXPECT_EQ(lines[5], text("archery.arrows_left", 3));
        EXPECT_EQ(game->state, ArcheryGame::Ready);
        EXPECT_EQ(picture().needed, need + 1);
    }
}

// Exactly 15 is enough, the other side of the edge from the test that loses with 14.
TEST_F(ArcheryTest, FifteenPointsPassTheFirstRound) {
    newGameAtRoundOne();
    shoot(kFive);
    shoot(kFive);
    shoot(kFive);
    EXPECT_TRUE(cueStartsWith("Archery/trumpet"));
    settle();
    EXPECT_EQ(game->round, 1);
    EXPECT_EQ(game->total, 15);
}

TEST_F(ArcheryTest, QuittingWithOneArrowLeftAndContinuing) {
    newGameAtRoundOne();
    // Rings are 16 wide: 20 falls in the second one for 9 points and 40 in the third for 8, which
    // makes the 17 expected below.
    shoot(20.0); // 9
    shoot(40.0); // 8
    settle();
    press(Action::Back);
    release(Action::Back);
    ASSERT_NE(ctx.top(), screen);
    // The pause menu: resume, settings, quit the game.
    press(Action::End);
    std::size_t mark = said().size();
    press(Action::Activate);
    EXPECT_EQ(ctx.top(), gameMenu);
    // Quitting keeps the unfinished round, so the one arrow left and the 17 points survive.
    EXPECT_EQ(storage.progress("archery"),
              json({{"round", 0}, {"total", 17}, {"roundScore", 17}, {"arrowsLeft", 1}}));
    settle();
    auto lines = saidSince(mark);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lang.format("platform.game_menu", {{"game", "Archery"}}));
    EXPECT_EQ(lines[1], text("platform.continue"));

    // "Continue" is now the first item.
    press(Action::Home);
    mark = said().size();
    press(Action::Activate);
    // The menu opened this game without the fixture's open(), so both pointers have to be fetched
    // again before any helper uses them.
    screen = dynamic_cast<GameScreen*>(ctx.top());
    ASSERT_NE(screen, nullptr);
    game = dynamic_cast<ArcheryGame*>(screen->game.get());
    settle();
    lines = saidSince(mark);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], text("archery.round", 1));
    EXPECT_EQ(lines[1], text("archery.you_got", 17));
    EXPECT_TRUE(isNeed(lines[2], 15));
    EXPECT_EQ(lines[3], text("archery.arrows_left", 1));
    EXPECT_EQ(picture().arrows, 1);
    EXPECT_EQ(picture().total, 17);
}

TEST_F(ArcheryTest, WinningTheTwelfthRoundRecordsTheScore) {
    struct Case {
        std::int64_t highScore;
        bool newHigh;
    };
    // The winning total is 300 + 30 = 330. It beats 250, loses to 400, and merely equals 330,
    // which does not count as a new high score.
    for (const Case& c : {Case{250, true}, Case{400, false}, Case{330, false}}) {
        SCOPED_TRACE(c.highScore);
        ctx.screens.clear();
        storage.entry("archery")["highScore"] = c.highScore;
        std::size_t start = said().size();
        continueWith({{"round", 11}, {"total", 300}, {"roundScore", 0}, {"arrowsLeft", 3}});
        settle();
        // The last round has its own announcement in place of the usual round number.
        EXPECT_EQ(saidSince(start).at(0), text("archery.final_round"));
        shoot(kTen);
        shoot(kTen);
        std::size_t mark = said().size();
        shoot(kTen);
        EXPECT_FALSE(cueStartsWith("Archery/trumpet"));
        EXPECT_FALSE(cueStartsWith("Archery/boo_"));
        EXPECT_FALSE(storage.hasProgress("archery"));
        EXPECT_EQ(storage.scores("archery").front().score, 330);
        // The template argument is spelled out because the literal is an int and the stored score
        // is 64 bits wide, so the type could not be deduced.
        EXPECT_EQ(storage.highScore("archery"), std::max<std::int64_t>(330, c.highScore));
        settle();
        auto lines = saidSince(mark);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1], text("archery.you_got", 30));
        EXPECT_EQ(lines[2], text("archery.final_win"));
        EXPECT_EQ(lines[3], text("common.final_score", 330));
        EXPECT_EQ(wasSaid(text("common.new_high_score"), mark), c.newHigh);
        EXPECT_TRUE(data.logged("archery: won, ending"));
        pump(kTick);
        EXPECT_TRUE(data.logged("archery: over"));
        EXPECT_EQ(ctx.top(), gameMenu);
    }
}

TEST_F(ArcheryTest, StoredProgressOutOfRangeIsBroughtBackIntoIt) {
    struct Case {
        json progress;
        int round, total, roundScore, arrows;
    };
    // Arrows are kept within 1 to 3, so a loaded game has a shot to play. The round stops at the
    // twelfth, negative sums become zero, missing or wrongly typed values take the defaults, and a
    // huge total stops at the largest 32-bit int.
    const Case cases[] = {
        {{{"round", 2}, {"total", 40}, {"roundScore", 5}, {"arrowsLeft", 7}}, 3, 40, 5, 3},
        {{{"round", 2}, {"total", 40}, {"roundScore", 5}, {"arrowsLeft", 0}}, 3, 40, 5, 1},
        {{{"round", 40}, {"total", 40}, {"roundScore", 5}, {"arrowsLeft", 2}}, 12, 40, 5, 2},
        {{{"round", -4}, {"total", -8}, {"roundScore", -1}, {"arrowsLeft", -2}}, 1, 0, 0, 1},
        {json::object(), 1, 0, 0, 3},
        {{{"round", "five"}, {"total", 1.5}, {"roundScore", nullptr}}, 1, 0, 0, 3},
        {{{"total", 99999999999}}, 1, 2147483647, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress.dump());
        ctx.screens.clear();
        continueWith(c.progress);
        Picture p = picture();
        EXPECT_EQ(p.round, c.round);
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.points, c.roundScore);
        EXPECT_EQ(p.arrows, c.arrows);
        // The shown round counts from one, so the first needs 1 + 14 = 15 and the twelfth 26.
        EXPECT_EQ(p.needed, c.round + 14);
        EXPECT_EQ(p.rounds, 12);
        EXPECT_TRUE(p.game);
    }
}

TEST_F(ArcheryTest, TheIdleReminderWaitsForSilence) {
    newGameAtRoundOne();
    std::size_t mark = said().size();
    // The reminder is due after 20 seconds of silence. This stops just short of that, and the next
    // 0.2 seconds cross it.
    pump(19.9);
    EXPECT_TRUE(saidSince(mark).empty());
    pump(0.2);
    auto lines = saidSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(startsWithKey(lines[0], "archery.idle_", 3));
    settle();

    // Speech in progress postpones the reminder.
    mark = said().size();
    // The pause counts as speech for 15 seconds, so the silence starts then. After 30 seconds only
    // 15 are silent; the 5.2 that follow bring it to 20.2 and one reminder.
    speech.pause(15.0);
    pump(30.0);
    EXPECT_TRUE(saidSince(mark).empty());
    pump(5.2);
    EXPECT_EQ(saidSince(mark).size(), 1u);
}

TEST_F(ArcheryTest, NoIdleReminderDuringTheTutorial) {
    open(IGame::Mode::Tutorial);
    settle();
    std::size_t mark = said().size();
    // More than twice the usual waiting time, so a reminder that was merely late would show too.
    pump(45.0);
    EXPECT_TRUE(saidSince(mark).empty());
}

TEST_F(ArcheryTest, SweepAndWobbleSteerTheTargetSound) {
    newGameAtRoundOne();
    drawBow();
    ASSERT_NE(game->target, nullptr) << "Sounds/Archery is missing";
    EXPECT_TRUE(game->target->playing());
    EXPECT_TRUE(picture().aiming);
    pump(1.0);
    EXPECT_EQ(game->aim.aimY, 0.0);
    pump(1.5);
    EXPECT_NE(game->aim.aimY, 0.0) << "held past two seconds, the bow wobbles";
    // The target fades in a straight line from full volume at the centre to silence at 350: an aim
    // of 175 to either side gives 0.5.
    EXPECT_NEAR(game->target->volume(), std::max(0.0, 1.0 - std::abs(game->aim.aimX) / 350.0),
                1e-6);
    EXPECT_EQ(picture().x, game->aim.aimX);
    EXPECT_EQ(picture().y, game->aim.aimY);
}

TEST_F(ArcheryTest, HelpSaysTheInstructionsAndTheStatus) {
    newGameAtRoundOne();
    shoot(kFive);
    settle();
    std::size_t mark = said().size();
    ctx.input({Action::Help, true, false});
    settle();
    auto lines = saidSince(mark);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], text("archery.instructions"));
    EXPECT_EQ(lines[1], text("archery.you_got", 5));
    // The requirement is spoken in full, not as the 10 points still missing.
    EXPECT_TRUE(isNeed(lines[2], 15));
    EXPECT_EQ(lines[3], text("archery.arrows_left", 2));
}

TEST_F(ArcheryTest, HelpWhileTheGameWaitsOnSpeechDoesNotStallIt) {
    // After the welcome: the tutorial begins.
    open(IGame::Mode::Tutorial);
    // The welcome has not finished, and the tutorial's next step waits for the speech to end. Help
    // changes what is being said at that moment, and the step must still follow.
    ctx.input({Action::Help, true, false});
    settle();
    EXPECT_EQ(game->tutorialStep, ArcheryGame::TeachDraw);
    EXPECT_EQ(game->state, ArcheryGame::Ready);

    // After the practice shot: the tutorial ends and the player is back in the menu.
    shoot(0.0);
    ctx.input({Action::Help, true, false});
    settle();
    EXPECT_EQ(ctx.top(), gameMenu);
    EXPECT_EQ(storage.entry("archery")["tutorialDone"], true);

    // After a won round: the next round begins.
    ctx.screens.clear();
    // The one arrow left lifts the round from 20 to 25, so this shot both ends and wins the round.
    continueWith({{"round", 0}, {"total", 0}, {"roundScore", 20}, {"arrowsLeft", 1}});
    settle();
    shoot(kFive);
    ctx.input({Action::Help, true, false});
    settle();
    EXPECT_EQ(game->state, ArcheryGame::Ready);
    EXPECT_EQ(game->round, 1);

    // After the last arrow of the game: back to the menu.
    ctx.screens.clear();
    // A single arrow worth five cannot reach 15, so this shot ends the game.
    continueWith({{"round", 0}, {"total", 0}, {"roundScore", 0}, {"arrowsLeft", 1}});
    settle();
    shoot(kFive);
    ctx.input({Action::Help, true, false});
    settle();
    EXPECT_EQ(ctx.top(), gameMenu);
}

// ---- pausing

TEST_F(ArcheryTest, EscapeWhileAimingSilencesTheRangeAndDropsTheDraw) {
    newGameAtRoundOne();
    drawBow();
    ASSERT_NE(game->crowd, nullptr) << "Sounds/Archery is missing";
    EXPECT_TRUE(game->crowd->playing());
    EXPECT_TRUE(game->ambience->playing());
    EXPECT_TRUE(game->target->playing());

    press(Action::Back);
    EXPECT_NE(ctx.top(), screen);
    EXPECT_EQ(game->state, ArcheryGame::Ready);
    EXPECT_FALSE(game->target->playing());
    EXPECT_FALSE(game->crowd->playing());
    EXPECT_FALSE(game->ambience->playing());
    // Every draw and cancel sound is checked, not just the current pair. Letting go early plays a
    // cancel sound, but pausing has to drop the draw silently.
    for (const auto& s : game->drawSounds)
        EXPECT_FALSE(s->playing());
    for (const auto& s : game->cancelSounds)
        EXPECT_FALSE(s->playing()) << "the dropped draw makes no sound";
    EXPECT_EQ(game->arrowsLeft, 3);
    release(Action::Back);

    // The release of Enter reaches the pause menu, never the game.
    release();
    EXPECT_EQ(game->arrowsLeft, 3);

    std::size_t mark = said().size();
    press(Action::Activate); // "resume"
    EXPECT_EQ(ctx.top(), screen);
    EXPECT_TRUE(game->crowd->playing());
    EXPECT_TRUE(game->ambience->playing());
    settle();
    auto lines = saidSince(mark);
    // Resuming repeats the status. No line about points is among them, as nothing has been scored
    // yet.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], text("archery.round", 1));
    EXPECT_TRUE(isNeed(lines[1], 15));
    EXPECT_EQ(lines[2], text("archery.arrows_left", 3));
}

TEST_F(ArcheryTest, EscapeWhileDrawingReturnsToReadyAndBackResumes) {
    newGameAtRoundOne();
    press();
    pump(0.1);
    ASSERT_EQ(game->state, ArcheryGame::Drawing);
    press(Action::Back);
    EXPECT_EQ(game->state, ArcheryGame::Ready);
    EXPECT_FALSE(game->drawSounds[game->drawIndex]->playing());
    release(Action::Back);
    std::size_t mark = said().size();
    press(Action::Back); // Back in the pause menu resumes too
    EXPECT_EQ(ctx.top(), screen);
    pump(kTick);
    EXPECT_EQ(saidSince(mark).at(0), text("archery.round", 1));
}

TEST_F(ArcheryTest, PausingDuringTheWelcomeKeepsTheTutorial) {
    open(IGame::Mode::Tutorial);
    press(Action::Back);
    release(Action::Back);
    std::size_t mark = said().size();
    press(Action::Back);
    EXPECT_EQ(ctx.top(), screen);
    pump(kTick);
    // The welcome was cut by the pause and is not repeated. The tutorial goes straight on to its
    // first instruction.
    EXPECT_EQ(saidSince(mark), (std::vector<std::string>{text("archery.tutorial_draw")}));
    EXPECT_EQ(game->tutorialStep, ArcheryGame::TeachDraw);
}

TEST_F(ArcheryTest, PausingAfterTheLastArrowStillEndsTheGame) {
    newGameAtRoundOne();
    shoot(kFive);
    shoot(kFive);
    // The miss leaves the round at 10 of 15, so the game is lost and its closing lines are still
    // to come when the pause begins.
    shoot(300.0);
    ASSERT_EQ(game->state, ArcheryGame::Over);
    press(Action::Back);
    release(Action::Back);
    press(Action::Back);
    // One tick after resuming is enough to reach the menu, so the ending does not depend on the
    // closing lines being heard.
    pump(kTick);
    EXPECT_EQ(ctx.top(), gameMenu);
    EXPECT_EQ(storage.scores("archery").at(0).score, 10);
}

} // namespace
} // namespace qbk::test
