#pragma once
// The offline archery game, played by ear with one key: hold Enter or Space to
// draw the bow, listen to the target sweep from side to side, release to
// shoot. Twelve rounds of three arrows, each round demanding more points; a
// tutorial teaches one shot. Progress is saved after every arrow. Window
// thread only: every step runs from the screen's input and update calls or
// from the speech queue's callbacks.

#include "games/ArcheryRules.h"
#include "games/IGame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace qbk {

class Sound;

class ArcheryGame : public IGame {
public:
    enum State : int {
        Intro = 0,    // the welcome is being spoken
        Ready = 1,    // waiting for the player to draw
        Drawing = 2,  // key held, bow being drawn
        Aiming = 3,   // bow fully drawn, target sweeping
        Released = 4, // arrow shot, results being spoken
        Over = 5,
    };
    enum TutorialStep : int { NoTutorial = 0, TeachDraw = 1, TeachShoot = 2, TutorialDone = 3 };

    static constexpr const char* kId = "archery";
    // Files of the sounds folder larger than this are streamed, not preloaded.
    static constexpr std::uintmax_t kPreloadBytes = 3145728;

    // Seeded from the system's random device.
    ArcheryGame();
    // Reproducible games for tests.
    explicit ArcheryGame(std::uint32_t seed);
    ~ArcheryGame() override;

    void start(Context& ctx, Mode mode) override;
    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    void pause(Context& ctx) override;
    void resume(Context& ctx) override;
    void help(Context& ctx) override;
    void quit(Context& ctx) override;
    bool finished() const override { return finished_; }
    void picture(Context& ctx, Picture& out) override;

    // Uniform over 0 .. n-1.
    int random(int n);

    std::mt19937 rng;
    int state = Intro;
    int tutorialStep = NoTutorial;
    bool tutorialMode = false; // this game is the tutorial alone
    bool skipIntro = false;    // a press during the welcome starts the first round
    int round = 0;             // 0 .. 11
    int roundScore = 0;
    int total = 0;
    int arrowsLeft = archery::kArrows;
    int drawIndex = 0;       // 0 .. 3, the draw sound playing
    double drawTime = 0.0;   // seconds since the draw began
    double drawLength = 1.0; // seconds a full draw takes
    archery::Aim aim;        // valid while Aiming, and the shot after it
    double idleTime = 0.0;   // seconds waited in Ready without speech

    std::array<std::unique_ptr<Sound>, 4> drawSounds;
    std::array<std::unique_ptr<Sound>, 4> cancelSounds;
    std::unique_ptr<Sound> target; // positional, looping
    std::unique_ptr<Sound> crowd;  // streamed, looping
    std::unique_ptr<Sound> ambience;

private:
    void say(Context& ctx, const std::string& key);
    void sayN(Context& ctx, const std::string& key, int n);
    // Queues `fn` behind the speech; it never runs once the game is gone.
    void later(Context& ctx, std::function<void()> fn);
    void startBackground();
    void beginRound(Context& ctx);
    void statusLines(Context& ctx);
    void teachDraw(Context& ctx);
    void press(Context& ctx);
    void release(Context& ctx);
    void fullyDrawn(Context& ctx);
    void steerTarget();
    void shoot(Context& ctx);
    void endRound(Context& ctx);
    void finishTutorial(Context& ctx);
    // Queues the step the game waits for in Intro, Released and Over: help
    // stops speech, and with it that step, so it queues it again.
    void carryOn(Context& ctx);
    void saveProgress(Context& ctx);
    void loadProgress(Context& ctx);
    double randomX();

    bool finished_ = false;
    // Cleared by the destructor; speech callbacks check it before touching the game.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sound name of a numbered archery sound: "Archery/hit_03".
std::string archerySound(const char* base, int variant);

} // namespace qbk
