/*
 * Runs the archery game as a state machine driven by key presses, ticks and callbacks queued
 * behind speech. A press starts the draw, ticks carry it to full and then move the aim, and the
 * release scores the shot and queues its results. Where the game must wait for speech to end, the
 * next step is queued with later; help and resume have to supply that step again because they
 * follow a stop of speech. The counters are brought up to date before the results are heard, so a
 * save or a resume in between finds them complete. Speech and language must be present in the
 * Context.
 */
#include "games/ArcheryGame.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "core/Context.h"
#include "games/Storage.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "res/Settings.h"
#include "speech/Speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qbk {
namespace {

constexpr double kIdleSeconds = 20.0;
constexpr double kMinDraw = 0.2;         // a draw sound shorter than this still takes it
constexpr double kMissingDraw = 1.0;     // draw time when the draw sound is missing
constexpr double kAimingCrowd = 0.15;    // the crowd hushes while the player aims
constexpr double kMaxShotCatchUp = 0.05; // seconds of sweep added at the release
constexpr double kPitchSpread = 0.13;    // the target's pitch follows the wobble

std::filesystem::path soundFile(const std::string& name) {
    return soundPath(name);
}

std::string variantKey(const char* base, int n) {
    return std::string(base) + std::to_string(n);
}

void loop(const std::unique_ptr<Sound>& sound) {
    if (sound) sound->setLooping(true);
}

// Limits the value in 64 bits before narrowing it, so the cast cannot wrap. A stored arrow count
// of 0 becomes 1 when the low bound is 1.
int clampInt(std::int64_t value, std::int64_t low, std::int64_t high) {
    return static_cast<int>(std::clamp(value, low, high));
}

} // namespace

std::string archerySound(const char* base, int variant) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", variant);
    return std::string("Archery/") + base + number;
}

ArcheryGame::ArcheryGame() : ArcheryGame(std::random_device{}()) {}

ArcheryGame::ArcheryGame(std::uint32_t seed) : rng(seed) {}

ArcheryGame::~ArcheryGame() {
    *alive_ = false;
}

// The upper bound is inclusive, hence n - 1, and n must be at least 1. Callers add 1 because sound
// and text variants are numbered from 1.
int ArcheryGame::random(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

double ArcheryGame::randomX() {
    // 53 random bits from two draws, uniform over [0, 1) with no rounding up to 1.
    std::uint64_t high = rng() >> 5;
    // The shifts leave 27 high bits and 26 low ones. Multiplying the high part by 2^26 makes room
    // for the low part, and dividing by 2^53 brings the sum below 1.
    std::uint64_t low = rng() >> 6;
    double unit = static_cast<double>(high * 67108864 + low) / 9007199254740992.0;
    return -archery::kXRange + 2.0 * archery::kXRange * unit;
}

void ArcheryGame::say(Context& ctx, const std::string& key) {
    ctx.speech->say(ctx.lang->get(key));
}

void ArcheryGame::sayN(Context& ctx, const std::string& key, int n) {
    ctx.speech->say(ctx.lang->format(key, {{"n", n}}));
}

// The callback holds its own share of the flag, so the flag can still be read after the game is
// destroyed. This is what allows fn to capture the game's this pointer.
void ArcheryGame::later(Context& ctx, std::function<void()> fn) {
    ctx.speech->then([alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void ArcheryGame::startBackground() {
    for (Sound* s : {crowd.get(), ambience.get()}) {
        // Sounds already playing are left alone, so a repeated call neither restarts them nor
        // changes their volume.
        if (!s || s->playing()) continue;
        s->setVolume(1.0f);
        // An earlier pause may have caught the crowd hushed for aiming.
        s->fadeTo(1.0f, 0.0);
        s->start();
    }
}

// ---- start, rounds, status

void ArcheryGame::start(Context& ctx, Mode mode) {
    log("archery: start, mode " + std::to_string(static_cast<int>(mode)));
    AudioEngine& audio = ctx.audio;
    audio.preload(soundsFolder() / "Archery", kPreloadBytes);
    for (int k = 0; k < 4; ++k) {
        // Draw and cancel sounds with the same index share a variant number, so drawIndex picks a
        // matching pair at release.
        drawSounds[k] =
            audio.makeSound(soundFile(archerySound("bow_draw_", k + 1)), SoundKind::Effect, false);
        cancelSounds[k] = audio.makeSound(soundFile(archerySound("bow_cancel_", k + 1)),
                                          SoundKind::Effect, false);
    }
    target = audio.makePositional(soundFile("Archery/target"), SoundKind::Effect);
    loop(target);
    crowd = audio.makeSound(soundFile("Archery/crowd"), SoundKind::Ambience, true);
    loop(crowd);
    ambience = audio.makeSound(soundFile("Archery/ambience"), SoundKind::Ambience, true);
    loop(ambience);
    startBackground();

    bool tutorialDone = false;
    if (ctx.storage) {
        const nlohmann::json& e = ctx.storage->entry(kId);
        auto it = e.find("tutorialDone");
        // A missing or non-boolean value counts as not done. The type is tested before get, which
        // would throw on another type.
        tutorialDone = it != e.end() && it->is_boolean() && it->get<bool>();
    }
    // Continuing goes straight to the saved round without the welcome. With nothing saved it falls
    // through and starts like a new game.
    if (mode == Mode::Continue && ctx.storage && ctx.storage->hasProgress(kId)) {
        loadProgress(ctx);
        beginRound(ctx);
        return;
    }
    state = Intro;
    tutorialMode = mode == Mode::Tutorial;
    say(ctx, "archery.welcome");
    // Only a player who has done the tutorial may skip the welcome. Others are led from it into
    // teachDraw, and so is a game started as the tutorial.
    skipIntro = !tutorialMode && tutorialDone;
    carryOn(ctx);
}

void ArcheryGame::loadProgress(Context& ctx) {
    nlohmann::json p = ctx.storage->progress(kId);
    constexpr std::int64_t big = std::numeric_limits<int>::max();
    round = clampInt(jsonInt(p, "round", 0), 0, archery::kRounds - 1);
    total = clampInt(jsonInt(p, "total", 0), 0, big);
    roundScore = clampInt(jsonInt(p, "roundScore", 0), 0, big);
    // The lower bound is 1 because no save happens with an empty quiver: endRound refills the
    // arrows before saving, and a finished game is not saved.
    arrowsLeft = clampInt(jsonInt(p, "arrowsLeft", archery::kArrows), 1, archery::kArrows);
}

void ArcheryGame::saveProgress(Context& ctx) {
    // endRound clears the progress once the game is over, so a later quit must not write the
    // finished game back.
    if (tutorialMode || state == Over || !ctx.storage) return;
    ctx.storage->setProgress(kId, {{"round", round},
                                   {"total", total},
                                   {"roundScore", roundScore},
                                   {"arrowsLeft", arrowsLeft}});
}

// Also used to pick up a round in the middle, after a load, a pause or help. It therefore leaves
// score and arrows alone; endRound resets them when a round is won.
void ArcheryGame::beginRound(Context& ctx) {
    state = Ready;
    idleTime = 0.0;
    if (round == archery::kRounds - 1)
        say(ctx, "archery.final_round");
    else
        sayN(ctx, "archery.round", round + 1);
    statusLines(ctx);
}

void ArcheryGame::statusLines(Context& ctx) {
    if (arrowsLeft < archery::kArrows) sayN(ctx, "archery.you_got", roundScore);
    // The number spoken is the demand of the whole round, not what is still missing; the score
    // line before it lets the player work out the difference.
    sayN(ctx, variantKey("archery.you_need_", random(2) + 1), archery::required(round));
    sayN(ctx, "archery.arrows_left", arrowsLeft);
}

void ArcheryGame::teachDraw(Context& ctx) {
    tutorialStep = TeachDraw;
    state = Ready;
    say(ctx, "archery.tutorial_draw");
}

// ---- input

void ArcheryGame::input(Context& ctx, const Input& in) {
    // A held key sends repeated downs, which must not start a new draw when the state returns to
    // Ready. Enter and Space are interchangeable, even between press and release.
    if (in.repeat || (in.action != Action::Activate && in.action != Action::Space)) return;
    if (in.down)
        press(ctx);
    else
        release(ctx);
}

void ArcheryGame::press(Context& ctx) {
    switch (state) {
    case Intro:
        if (skipIntro) {
            ctx.speech->stop();
            beginRound(ctx);
        }
        break;
    case Ready: {
        // The tutorial's draw instructions go on while the player tries.
        if (tutorialStep != TeachDraw) ctx.speech->stop();
        drawIndex = random(4);
        drawTime = 0.0;
        Sound* draw = drawSounds[drawIndex].get();
        // The length stays above zero in both cases, which release relies on when it divides by
        // it.
        drawLength = draw ? std::max(draw->length(), kMinDraw) : kMissingDraw;
        if (draw) {
            draw->stop();
            draw->start();
        }
        idleTime = 0.0;
        state = Drawing;
        break;
    }
    default:
        break;
    }
}

void ArcheryGame::release(Context& ctx) {
    if (state == Drawing) {
        // Released too early: ease the string back from where the draw got to,
        // so a nearly full draw plays the whole easing sound and a short one
        // only its tail.
        if (Sound* draw = drawSounds[drawIndex].get()) draw->stop();
        // Released 0.5 s into a 2 s draw, x is 0.25, so the cancel sound starts at 75% of its
        // length and only its last quarter is heard.
        double x = drawTime / drawLength;
        if (Sound* cancel = cancelSounds[drawIndex].get()) {
            cancel->stop();
            cancel->seek((1.0 - std::min(x, 1.0)) * cancel->length());
            cancel->start();
        }
        // No arrow is used; the player can draw again at once.
        state = Ready;
    } else if (state == Aiming) {
        shoot(ctx);
    }
}

// ---- update

void ArcheryGame::update(Context& ctx, double seconds) {
    switch (state) {
    case Ready:
        // Speech holds the timer at zero, so the wait counts silence only. The idle line resets it
        // the same way, and the next one comes a full wait after that line has ended.
        if (tutorialStep != NoTutorial || !ctx.speech->idle()) {
            idleTime = 0.0;
            break;
        }
        idleTime += seconds;
        if (idleTime > kIdleSeconds) {
            idleTime = 0.0;
            say(ctx, variantKey("archery.idle_", random(3) + 1));
        }
        break;
    case Drawing:
        drawTime += seconds;
        if (drawTime >= drawLength) fullyDrawn(ctx);
        break;
    case Aiming:
        aim.step(seconds, round, tutorialStep != NoTutorial);
        steerTarget();
        break;
    default:
        break;
    }
}

void ArcheryGame::fullyDrawn(Context& ctx) {
    state = Aiming;
    // Drawn in a statement of its own to fix the order of the random draws. As two arguments of
    // one call they could be taken in either order, and a seed could give another aim.
    double x = randomX();
    aim.begin(x, random(2) == 1 ? 1 : -1);
    if (crowd) crowd->fadeTo(static_cast<float>(kAimingCrowd), 0.5);
    if (target) {
        // Pan and volume must fit the new aim before the sound starts, or it would first be heard
        // at the previous shot's position. The pitch set here is replaced by the neutral one until
        // the next tick.
        steerTarget();
        target->setPitch(1.0f);
        target->start();
    }
    if (tutorialStep == TeachDraw) {
        tutorialStep = TeachShoot;
        ctx.speech->stop();
        say(ctx, "archery.tutorial_well_done");
        say(ctx, "archery.tutorial_target");
        say(ctx, "archery.tutorial_shoot");
    }
}

// Turns the aim into sound: pan gives the side, volume the closeness to the centre, pitch the
// height. Halfway to the right edge both pan and volume are 0.5. With aimY at half of kYRange the
// pitch is 1 + 2 * 0.13 * 0.5 = 1.13.
void ArcheryGame::steerTarget() {
    if (!target) return;
    target->setPan(static_cast<float>(aim.aimX / archery::kXRange));
    target->setVolume(
        static_cast<float>(std::max(0.0, 1.0 - std::abs(aim.aimX) / archery::kXRange)));
    target->setPitch(static_cast<float>(1.0 + 2.0 * kPitchSpread * aim.aimY / archery::kYRange));
}

// ---- the shot

void ArcheryGame::shoot(Context& ctx) {
    using namespace std::chrono;
    // The tick that last moved the aim began a moment ago; catch up with it.
    double since = duration<double>(steady_clock::now() - ctx.lastUpdate).count();
    // The clamp keeps a late tick from throwing the aim far ahead: 0.2 s since the last update
    // still adds only 0.05 s of sweep.
    aim.step(std::clamp(since, 0.0, kMaxShotCatchUp), round, tutorialStep != NoTutorial);

    // Judge the release against what the player was hearing, which left the
    // speakers `latency` seconds after it was computed.
    double latency = ctx.settings ? ctx.settings->latencyMs / 1000.0 : 0.0;
    // A setting of 120 ms looks 0.12 s back. The heard position overwrites the aim itself, so the
    // distance below and the picture agree on where the arrow went.
    if (latency > 0.0) {
        archery::AimSample heard = aim.heard(latency);
        aim.aimX = heard.x;
        aim.aimY = heard.y;
    }

    if (target) target->stop();
    Speech& speech = *ctx.speech;
    // Clears what was being said, so the results queued from here on are heard next and in order.
    speech.stop();
    auto release = soundFile(archerySound("bow_release_", random(4) + 1));
    ctx.audio.play(release, SoundKind::Effect, 0.0f, 1.0f, 1.0f);
    if (crowd) crowd->fadeTo(1.0f, 1.0);
    state = Released;

    double distance = std::hypot(aim.aimX, aim.aimY);
    int p = archery::points(distance);
    // The release sound plays outside the speech queue, so the queue waits for its length before
    // the hit or miss is heard.
    speech.pause(ctx.audio.soundLength(release));
    if (p > 0) {
        speech.playSound(soundFile(archerySound("hit_", random(5) + 1)));
    } else {
        speech.pause(0.8);
        if (archery::isFar(distance))
            speech.playSound(soundFile(archerySound("miss_egg_", random(13) + 1)));
        else
            speech.playSound(soundFile(archerySound("miss_", random(4) + 1)));
    }
    speech.pause(0.3);
    if (p == 10) {
        int cheer = random(6) + 1;
        // Started from the queue but played outside it, so the cheer goes on under the praise
        // instead of delaying it.
        later(ctx, [&ctx, cheer] {
            ctx.audio.play(soundFile(archerySound("cheer_", cheer)), SoundKind::Effect, 0.0f, 1.0f,
                           1.0f);
        });
        say(ctx, variantKey("archery.ten_", random(4) + 1));
    } else if (p > 0) {
        sayN(ctx, "archery.shot_points", p);
    } else {
        say(ctx, variantKey("archery.miss_", random(3) + 1));
    }

    if (tutorialStep == TeachShoot) {
        // The practice shot does not count.
        later(ctx, [this, &ctx] { finishTutorial(ctx); });
        return;
    }
    roundScore += p;
    total += p;
    arrowsLeft -= 1;
    if (arrowsLeft >= 1) {
        // With three arrows the score is said after the second one only; endRound says it after
        // the third.
        if (arrowsLeft == 1) sayN(ctx, "archery.you_got", roundScore);
        sayN(ctx, variantKey("archery.you_need_", random(2) + 1), archery::required(round));
        sayN(ctx, "archery.arrows_left", arrowsLeft);
        saveProgress(ctx);
        // Ready is set while the results are still being spoken, so a player in a hurry can draw
        // at once and cut them short.
        state = Ready;
        idleTime = 0.0;
        return;
    }
    endRound(ctx);
}

void ArcheryGame::endRound(Context& ctx) {
    Speech& speech = *ctx.speech;
    sayN(ctx, "archery.you_got", roundScore);
    speech.pause(0.5);
    // Reaching the demand exactly is enough.
    bool passed = roundScore >= archery::required(round);
    if (passed && round < archery::kRounds - 1) {
        speech.playSound(soundFile("Archery/trumpet"));
        // Rounds 3, 6 and 9 have their own praise.
        if (round == 2 || round == 5 || round == 8)
            say(ctx, variantKey("archery.round_", round + 1));
        else
            say(ctx, variantKey("archery.round_won_", random(6) + 1));
        speech.pause(0.5);
        // Moved on now rather than in the callback: a pause or help during the praise then leads
        // into the new round, and the save already holds it. The state stays Released until
        // beginRound, so presses are ignored meanwhile.
        round += 1;
        roundScore = 0;
        arrowsLeft = archery::kArrows;
        saveProgress(ctx);
        later(ctx, [this, &ctx] { beginRound(ctx); });
        return;
    }

    state = Over;
    bool newHigh = false;
    if (ctx.storage) {
        ctx.storage->clearProgress(kId);
        newHigh = ctx.storage->addScore(kId, total);
    }
    // A pass can only mean the last round here, since earlier ones returned above.
    if (passed) {
        say(ctx, "archery.final_win");
    } else {
        say(ctx, "archery.game_over");
        speech.playSound(soundFile(archerySound("boo_", random(3) + 1)));
    }
    sayN(ctx, "common.final_score", total);
    if (newHigh) say(ctx, "common.new_high_score");
    speech.pause(1.0);
    log(passed ? "archery: won, ending" : "archery: lost, ending");
    // The game reports itself finished only after the closing words have been spoken.
    later(ctx, [this] {
        finished_ = true;
        log("archery: over");
    });
}

void ArcheryGame::finishTutorial(Context& ctx) {
    tutorialStep = TutorialDone;
    if (ctx.storage) {
        // Stored in both modes, so the next new game lets the player skip the welcome.
        ctx.storage->entry(kId)["tutorialDone"] = true;
        ctx.storage->save();
    }
    say(ctx, "archery.shots_per_round");
    if (tutorialMode) {
        state = Over;
        later(ctx, [this] { finished_ = true; });
        return;
    }
    // Cleared before the wait, so help or a resume during the last line goes on to the round
    // instead of teaching again.
    tutorialStep = NoTutorial;
    later(ctx, [this, &ctx] { beginRound(ctx); });
}

// ---- pause, resume, help, quit, picture

void ArcheryGame::pause(Context& ctx) {
    // Speech is stopped along with the steps queued behind it; resume works out from the state
    // which one to take up.
    ctx.speech->stop();
    for (Sound* s : {target.get(), drawSounds[0].get(), drawSounds[1].get(), drawSounds[2].get(),
                     drawSounds[3].get(), crowd.get(), ambience.get()})
        if (s) s->stop();
    // A draw in course is dropped silently; the player draws again afterwards.
    if (state == Drawing || state == Aiming) state = Ready;
}

void ArcheryGame::resume(Context& ctx) {
    startBackground();
    // The closing words are not repeated; the game simply ends.
    if (state == Over) {
        finished_ = true;
    } else if (state == Intro) {
        // Paused during the welcome, whose continuation the pause dropped.
        if (skipIntro)
            beginRound(ctx);
        else
            teachDraw(ctx);
    } else if (tutorialStep != NoTutorial && tutorialStep != TutorialDone) {
        // The lesson restarts from the draw even if the player had reached the shot, because the
        // pause dropped the drawn bow.
        teachDraw(ctx);
    } else {
        beginRound(ctx);
    }
}

void ArcheryGame::help(Context& ctx) {
    ctx.speech->stop();
    if (tutorialStep == TeachDraw) {
        say(ctx, "archery.tutorial_draw");
        return;
    }
    say(ctx, "archery.instructions");
    // In Released the status is left out, as the beginRound queued by carryOn speaks it.
    if (state == Ready || state == Drawing) statusLines(ctx);
    carryOn(ctx);
}

void ArcheryGame::carryOn(Context& ctx) {
    switch (state) {
    case Intro:
        later(ctx, [this, &ctx] {
            if (skipIntro)
                beginRound(ctx);
            else
                teachDraw(ctx);
        });
        break;
    // Outside the tutorial this state outlasts shoot only when a round was won, so beginRound
    // opens the next round. A shot in mid-round is back in Ready before shoot returns.
    case Released:
        if (tutorialStep == TeachShoot)
            later(ctx, [this, &ctx] { finishTutorial(ctx); });
        else
            later(ctx, [this, &ctx] { beginRound(ctx); });
        break;
    case Over:
        later(ctx, [this] { finished_ = true; });
        break;
    // Ready, Drawing and Aiming wait for the player, not for speech, so nothing is queued.
    default:
        break;
    }
}

void ArcheryGame::quit(Context& ctx) {
    // During the welcome or the lesson no round has been played, and saving would replace an
    // earlier game's progress with a fresh start.
    if (tutorialStep == NoTutorial && state != Intro) saveProgress(ctx);
}

void ArcheryGame::picture(Context&, Picture& out) {
    archery::drawTarget(out, aim, state == Aiming);
    // Rounds are counted from 0 inside the game and shown from 1.
    out.round = round + 1;
    out.arrows = arrowsLeft;
    out.points = roundScore;
    out.needed = archery::required(round);
    out.total = total;
}

} // namespace qbk
