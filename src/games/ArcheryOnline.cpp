/*
 * Runs the player's side of an archery match that a server referees. Each update() checks the
 * connection, drains notices, replies and game events, then moves the bow: a key press takes Ready
 * to Drawing, a full draw leads to Aiming, and the release sends the shot and waits in Released
 * until the result sets Waiting. handle() keeps standings and turn data current whether or not an
 * event is spoken, so the screen can catch up after the pause menu. That menu leaves game events
 * queued for enter() to take. A finished match closes once speech falls idle.
 */
#include "games/ArcheryOnline.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "core/Context.h"
#include "core/MenuScreen.h"
#include "games/ArcheryGame.h"
#include "net/AccountErrors.h"
#include "net/FoldName.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "res/Settings.h"
#include "speech/Speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qbk {
namespace {

constexpr double kMinDraw = 0.2;         // a draw sound shorter than this still takes it
constexpr double kMissingDraw = 1.0;     // draw time when the draw sound is missing
constexpr double kAimingCrowd = 0.15;    // the crowd hushes while someone aims
constexpr double kMaxShotCatchUp = 0.05; // seconds of aim added at the release
constexpr double kPitchSpread = 0.13;    // the target's pitch follows the wobble
constexpr float kSeatSpread = 0.8f;

// Builds numbered language keys: ("archery.ten_", 3) gives "archery.ten_3". The caller must keep n
// within the variants that exist.
std::string variantKey(const char* base, int n) {
    return std::string(base) + std::to_string(n);
}

} // namespace

ArcheryOnline::ArcheryOnline(Context& ctx, Screen* home, std::optional<net::GameEvent> first,
                             Announce announce, std::optional<std::uint32_t> seed)
    : home(home), me(ctx.online ? ctx.online->name() : std::string()),
      rng(seed ? *seed : std::random_device{}()), first_(std::move(first)),
      announce_(std::move(announce)) {
    AudioEngine& audio = ctx.audio;
    audio.preload(soundsFolder() / "Archery", ArcheryGame::kPreloadBytes);
    for (int k = 0; k < 4; ++k) {
        // Draw and cancel sounds share an index, so cancel() can play the partner of the draw that
        // draw() picked. The slot runs 0 to 3 and the file number 1 to 4.
        drawSounds[k] =
            audio.makeSound(soundPath(archerySound("bow_draw_", k + 1)), SoundKind::Effect, false);
        cancelSounds[k] = audio.makeSound(soundPath(archerySound("bow_cancel_", k + 1)),
                                          SoundKind::Effect, false);
    }
    target = audio.makePositional(soundPath("Archery/target"), SoundKind::Effect);
    crowd = audio.makeSound(soundPath("Archery/crowd"), SoundKind::Ambience, true);
    ambience = audio.makeSound(soundPath("Archery/ambience"), SoundKind::Ambience, true);
    // A sound that could not be made is null here, and every later use of these pointers checks
    // for it: the match stays playable without them.
    for (Sound* s : {target.get(), crowd.get(), ambience.get()})
        if (s) s->setLooping(true);
    log("archery online: open");
}

// Defined here and not in the header, where Sound is only forward declared: destroying a
// unique_ptr<Sound> needs the complete type.
ArcheryOnline::~ArcheryOnline() = default;

// The distribution includes both ends, hence n - 1: random(4) gives 0 to 3, and callers add 1 for
// file and key numbers. n must be at least 1.
int ArcheryOnline::random(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

float ArcheryOnline::seatPan(const std::string& name) const {
    // Returning early for a lone player also keeps the division below from dividing by zero.
    if (players.size() < 2) return 0.0f;
    auto it = std::find(players.begin(), players.end(), name);
    if (it == players.end()) return 0.0f;
    const auto index = static_cast<float>(it - players.begin());
    // Spreads the seats evenly. With five players the second has index 1: 1 * 1.6 / 4 - 0.8 =
    // -0.4, and the third lands on 0.
    return index * 2.0f * kSeatSpread / static_cast<float>(players.size() - 1) - kSeatSpread;
}

// Both names go through foldName, so compare a player with the user through this method and not
// with ==.
bool ArcheryOnline::isMe(const std::string& name) const {
    return net::foldName(name) == net::foldName(me);
}

std::string ArcheryOnline::joinNames(Context& ctx, const std::vector<std::string>& names) const {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name gets the "and" word even in a pair, which gives "A and B" without a comma.
        // One name stands alone and an empty list gives an empty string.
        if (i > 0)
            out += i + 1 == names.size() ? " " + ctx.lang->get("archery.online_and") + " " : ", ";
        out += names[i];
    }
    return out;
}

void ArcheryOnline::say(Context& ctx, const std::string& text) {
    if (ctx.speech) ctx.speech->say(text);
}

// Plays at once through the audio engine, while cue() waits its turn behind the queued speech. Use
// this one for sounds that must match a key press or a live event.
void ArcheryOnline::effect(Context& ctx, const char* base, int variant, float pan) {
    ctx.audio.play(soundPath(archerySound(base, variant)), SoundKind::Effect, pan, 1.0f, 1.0f);
}

void ArcheryOnline::cue(Context& ctx, const std::string& sound, float pan, bool atSeat) {
    if (ctx.speech) ctx.speech->playSound(soundPath(sound), pan, atSeat);
}

// Queued as a speech step so that the cheer follows the hit sound before it. The variant is picked
// now, and the path is captured by value because the step runs later.
void ArcheryOnline::cheer(Context& ctx) {
    if (!ctx.speech) return;
    // The audio engine outlives the speech queue, so the step may outlive the screen.
    ctx.speech->then([audio = &ctx.audio, path = soundPath(archerySound("cheer_", random(6) + 1))] {
        audio->play(path, SoundKind::Effect, 0.0f, 1.0f, 1.0f);
    });
}

void ArcheryOnline::startBackground() {
    for (Sound* s : {crowd.get(), ambience.get()}) {
        // enter() runs again on each return, so a sound that is still playing is left alone and
        // not restarted.
        if (!s || s->playing()) continue;
        s->setVolume(1.0f);
        // A cover may have caught the crowd hushed for aiming.
        s->fadeTo(1.0f, 0.0);
        s->start();
    }
}

void ArcheryOnline::stopTarget() {
    if (target) target->stop();
}

// ---- Screen

void ArcheryOnline::enter(Context& ctx, bool resumed) {
    startBackground();
    if (resumed) {
        // These lines are older than anything still in the client's queue, so they are said before
        // the events below are handled.
        for (const auto& line : untold)
            say(ctx, line);
        untold.clear();
    }
    // On the very first entry the opening event stays in first_ for update(), which handles it
    // live and speaks it.
    if (!resumed || !ctx.online) return;
    // What happened behind the pause menu is taken in without a word.
    if (first_) {
        // The opening event came before everything in the queue, so it goes first. It is still
        // here only if the screen was covered before its first update.
        handle(ctx, *first_, false);
        first_.reset();
    }
    net::GameEvent e;
    while (ctx.online->pollGameEvent(e))
        handle(ctx, e, false);
    // Asked after the queue is drained, so it reflects the latest turn: one that came and timed
    // out behind the menu has already set the state back to Waiting.
    if (state == Ready && !gaveUp)
        say(ctx, ctx.lang->format("archery.online_your_arrow", {{"n", arrow}}));
}

void ArcheryOnline::cover(Context& ctx) {
    // The menu above cuts the line being said and drops what waits: the end's
    // lines (the ranking, the place) are kept and said on return.
    if (finished && ctx.speech) {
        // Only spoken lines of the match are kept. Queued sounds and pauses are dropped, and so
        // are menu lines.
        const auto keep = [this](const Speech::Item& item) {
            if (item.kind == Speech::Item::Line && !item.menuLine) untold.push_back(item.text);
        };
        keep(ctx.speech->current);
        for (const auto& item : ctx.speech->queue)
            keep(item);
    }
    // The key release will go to the menu and not to this screen, so the draw is taken back here
    // as cancel() would do. Ready lets the user draw again on return if the turn still stands.
    if (state == Drawing || state == Aiming) {
        if (ctx.online) ctx.online->archeryDraw(true);
        state = Ready;
    }
    for (Sound* s : {target.get(), drawSounds[drawIndex].get(), crowd.get(), ambience.get()})
        if (s) s->stop();
}

void ArcheryOnline::input(Context& ctx, const Input& in) {
    // Without this, a key held down since before the turn began would start a draw by its repeats.
    if (in.repeat) return;
    if (in.down) {
        switch (in.action) {
        case Action::Back:
            return ctx.push(makePause(ctx));
        case Action::TurnInfo:
            return speakTurn(ctx);
        case Action::Score:
            return speakScores(ctx);
        case Action::SaveGame:
            if (ctx.online) ctx.online->saveGame();
            return;
        case Action::Activate:
        case Action::Space:
            // A press counts only in Ready, so pressing again after the shot, or during another
            // player's turn, sends nothing.
            if (state == Ready) draw(ctx);
            return;
        default:
            return;
        }
    }
    // The release decides what the press began: too early it cancels, at full draw it shoots. In
    // any other state it does nothing, for example when a time-out ended the turn with the key
    // still down.
    if (in.action != Action::Activate && in.action != Action::Space) return;
    if (state == Drawing)
        cancel(ctx);
    else if (state == Aiming)
        shoot(ctx);
}

void ArcheryOnline::update(Context& ctx, double seconds) {
    net::OnlineClient* client = ctx.online;
    // Checked before anything else, since the rest of the tick relies on a connected client.
    // Returning at once matters: the screen stack has just been told to leave this screen.
    if (!client || client->state() != net::ConnectionState::Connected) {
        log("archery online: connection gone");
        return ctx.backTo(home);
    }
    // Waits for the queued result lines to be spoken before the screen closes. finished is set by
    // the saved and end events, so this takes effect on a later tick than the event itself.
    if (finished && ctx.speech && ctx.speech->idle()) closing = true;
    if (!client->atTable() || closing) return ctx.pop();

    net::Notice notice;
    while (client->pollNotice(notice))
        if (announce_) announce_(ctx, notice);
    net::Reply reply;
    while (client->pollReply(reply))
        if (reply.type == "account_error" && ctx.speech)
            ctx.speech->answer(net::accountErrorText(*ctx.lang, reply, true));
    if (first_) {
        // Moved out and cleared before handling, so that the opening event is handled exactly once
        // and ahead of the queued ones.
        net::GameEvent e = std::move(*first_);
        first_.reset();
        handle(ctx, e, true);
    }
    net::GameEvent e;
    while (client->pollGameEvent(e))
        handle(ctx, e, true);

    // The bow moves after the events, so a time-out or a new turn taken in above already counts in
    // this tick.
    if (state == Drawing) {
        drawTime += seconds;
        if (drawTime >= drawLength) fullyDrawn(ctx);
    } else if (state == Aiming) {
        aimClock += seconds;
        // aimRound is the round noted at full draw, so a round event that arrives in mid-aim does
        // not change the sweep under way.
        aim.advanceTo(aimClock, aimRound, !wobbleOn);
        steerTarget();
    }
}

void ArcheryOnline::help(Context& ctx) {
    if (!ctx.speech) return;
    ctx.speech->stop();
    say(ctx, ctx.lang->get("archery.instructions"));
    say(ctx, ctx.lang->get("archery.online_help"));
    // The score and the requirement are added only while the user stands ready to draw.
    if (state == Ready) {
        say(ctx, ctx.lang->format("archery.you_got", {{"n", roundScore}}));
        say(ctx, ctx.lang->format("archery.you_need_1", {{"n", requirement}}));
    }
}

void ArcheryOnline::announce(Context& ctx) {
    say(ctx, ctx.lang->get("archery.name"));
    if (!ctx.online || ctx.online->turnPlayer().empty()) return;
    const std::string& player = ctx.online->turnPlayer();
    const int n = ctx.online->currentArrow();
    if (isMe(player))
        say(ctx, ctx.lang->format("archery.online_your_arrow", {{"n", n}}));
    else
        say(ctx, ctx.lang->format("archery.online_turn_arrow", {{"name", player}, {"n", n}}));
}

std::string ArcheryOnline::title(Context& ctx) {
    return ctx.lang->get("archery.name");
}

void ArcheryOnline::picture(Context& ctx, Picture& out) {
    out.title = title(ctx);
    archery::drawTarget(out, aim, state == Aiming);
    out.round = roundIndex + 1;
    // arrow counts from 1, so arrow 1 leaves 3 and arrow 4 leaves 0; the floor keeps a higher
    // number from going negative.
    out.arrows = std::max(0, 4 - arrow);
    out.points = roundScore;
    out.needed = requirement;
    // standings is keyed by the server's spelling of the name, so the user's entry is searched
    // with isMe() and not looked up by `me`.
    auto mine = std::find_if(standings.begin(), standings.end(),
                             [this](const auto& s) { return isMe(s.first); });
    out.total = mine == standings.end() ? 0 : mine->second.total;
}

namespace {

// The pause menu of a match: the match goes on behind it, so a lost
// connection, the casino's news, the user's turn and the match's end still
// reach the user here.
class OnlinePause : public MenuScreen {
public:
    OnlinePause(Context& ctx, ArcheryOnline& game, std::function<std::string()> title,
                std::vector<MenuItem> items)
        : MenuScreen(std::move(title), std::move(items)), game(game) {
        // A turn already under way when the menu opens was said.
        if (ctx.online) {
            // Noting the turn and the arrow here keeps the first update() from announcing again
            // what the user already heard.
            turnSaid = game.isMe(ctx.online->turnPlayer());
            saidArrow = ctx.online->currentArrow();
        }
    }

    bool restful() const override { return false; } // takes the client's news each tick

    // Takes notices itself but leaves game events in the client's queue, where the game's enter()
    // finds them on return. The game is held by reference and has to outlive this menu.
    void update(Context& ctx, double seconds) override {
        MenuScreen::update(ctx, seconds);
        net::OnlineClient* client = ctx.online;
        if (!client || client->state() != net::ConnectionState::Connected) {
            log("archery online: connection gone behind the pause menu");
            return ctx.backTo(game.home); // which says so and reconnects
        }
        // The match is over (or the seat gone): back to the game, which says
        // the result and the place on the leaderboard.
        if (!client->atTable() || !client->currentTable().playing) return ctx.pop();
        net::Notice notice;
        while (client->pollNotice(notice))
            if (game.announcer()) game.announcer()(ctx, notice);
        // The turn runs on the server's clock: said once when it comes.
        const bool mine = game.isMe(client->turnPlayer());
        const int arrow = client->currentArrow();
        // The turn can stay with the user from one arrow to the next, so the arrow number is
        // compared too: going from arrow 1 to 2 is said again, while an unchanged arrow 2 is not.
        if (mine && (!turnSaid || arrow != saidArrow) && ctx.speech && ctx.lang)
            ctx.speech->sayUrgent(ctx.lang->format("archery.online_your_arrow", {{"n", arrow}}));
        // Stored on every tick, also when the turn is someone else's. That clears turnSaid, so the
        // next turn is announced even if it has the same arrow number.
        turnSaid = mine;
        saidArrow = arrow;
    }

private:
    ArcheryOnline& game;
    bool turnSaid = false;
    int saidArrow = 0;
};

} // namespace

std::unique_ptr<Screen> ArcheryOnline::makePause(Context& ctx) {
    Lang* lang = ctx.lang;
    // Gives a function that looks the text up when the menu asks for it. Only the key's pointer is
    // captured, so pass string literals.
    auto text = [lang](const char* key) { return [lang, key] { return lang->get(key); }; };
    std::vector<MenuItem> items;
    items.push_back({text("platform.resume"), [](Context& c) { c.pop(); }});
    items.push_back({text("archery.online_give_up"), [this](Context& c) {
                         if (c.online) c.online->archeryQuit();
                         // The turn is gone with the match: not said on return.
                         gaveUp = true;
                         c.pop();
                     }});
    // Popping leads back to the game, whose own update() pops as well once the client is no longer
    // at a table.
    items.push_back({text("platform.table_leave"), [](Context& c) {
                         if (c.online) c.online->leaveTable();
                         c.pop();
                     }});
    return std::make_unique<OnlinePause>(ctx, *this, text("platform.pause"), std::move(items));
}

// ---- the bow

void ArcheryOnline::draw(Context& ctx) {
    if (ctx.speech) ctx.speech->stop();
    drawIndex = random(4);
    drawTime = 0.0;
    Sound* sound = drawSounds[drawIndex].get();
    // The lower bound also keeps drawLength above zero, which cancel() needs for its division.
    drawLength = sound ? std::max(sound->length(), kMinDraw) : kMissingDraw;
    if (sound) {
        sound->stop();
        sound->start();
    }
    // The argument tells whether the draw is being taken back: false here, true in cancel() and
    // cover().
    if (ctx.online) ctx.online->archeryDraw(false);
    state = Drawing;
}

void ArcheryOnline::cancel(Context& ctx) {
    // Ease the string back from where the draw got to.
    if (Sound* sound = drawSounds[drawIndex].get()) sound->stop();
    const double x = drawTime / drawLength;
    if (Sound* sound = cancelSounds[drawIndex].get()) {
        sound->stop();
        // The less the bow was drawn, the later the cancel sound starts. A draw of 0.5 s out of
        // 2.0 gives x = 0.25, so playback begins at 75% of the sound and only its last quarter is
        // heard.
        sound->seek((1.0 - std::min(x, 1.0)) * sound->length());
        sound->start();
    }
    if (ctx.online) ctx.online->archeryDraw(true);
    state = Ready;
}

void ArcheryOnline::fullyDrawn(Context& ctx) {
    state = Aiming;
    aimRound = roundIndex;
    wobbleOn = true;
    aimClock = 0.0;
    // The start position is held within the target's range, and the direction becomes -1 or 1; a
    // direction of 0 counts as 1.
    aim.begin(std::clamp(aimStart, -archery::kXRange, archery::kXRange), aimDirection < 0 ? -1 : 1);
    log("archery online: aiming");
    // Sent as aimClock starts from zero, because shoot() reports the release as seconds since this
    // moment.
    if (ctx.online) ctx.online->archeryAim();
    if (crowd) crowd->fadeTo(static_cast<float>(kAimingCrowd), 0.5);
    if (target) {
        // Places the target before it starts, so its first sound already comes from the right
        // side. aim.begin() must have run by then.
        steerTarget();
        target->setPitch(1.0f);
        target->start();
    }
}

// Turns the aim into sound: pan follows aimX from side to side, volume is full at the centre and
// fades to silence at either edge, and pitch follows aimY. At aimY = kYRange the pitch is 1 + 2 *
// 0.13 = 1.26, at the opposite end 0.74.
void ArcheryOnline::steerTarget() {
    if (!target) return;
    target->setPan(static_cast<float>(aim.aimX / archery::kXRange));
    target->setVolume(
        static_cast<float>(std::max(0.0, 1.0 - std::abs(aim.aimX) / archery::kXRange)));
    target->setPitch(static_cast<float>(1.0 + 2.0 * kPitchSpread * aim.aimY / archery::kYRange));
}

void ArcheryOnline::shoot(Context& ctx) {
    using namespace std::chrono;
    // The tick that last moved the aim began a moment ago; the server
    // judges the release against what the player heard, `latency` earlier.
    const double since = duration<double>(steady_clock::now() - ctx.lastUpdate).count();
    const double latency = ctx.settings ? ctx.settings->latencyMs / 1000.0 : 0.0;
    // With aimClock at 1.20, 0.09 s since the tick and 100 ms of latency, the gap is cut to 0.05
    // and the result is 1.20 + 0.05 - 0.10 = 1.15. A release right after full draw could fall
    // below zero, so the value sent is floored at 0.
    const double elapsed = aimClock + std::clamp(since, 0.0, kMaxShotCatchUp) - latency;
    if (ctx.online) ctx.online->archeryShoot(std::max(elapsed, 0.0));
    log("archery online: shot");
    stopTarget();
    if (ctx.speech) ctx.speech->stop();
    effect(ctx, "bow_release_", random(4) + 1, 0.0f);
    if (crowd) crowd->fadeTo(1.0f, 1.0);
    // Leaves Aiming at once, so the sweep stops and a second release cannot send another shot.
    // shot() moves on to Waiting when the result comes.
    state = Released;
}

// ---- events

void ArcheryOnline::handle(Context& ctx, const net::GameEvent& e, bool live) {
    const Lang& lang = *ctx.lang;
    // The standings are updated in a pass of their own, before anything is spoken. The branches
    // below return early for events that are not live, and the scores must not depend on that.
    if (e.type == "archery_start") {
        standings.clear();
        for (const auto& n : e.names)
            standings[n] = {};
        // Laid over the zeroed entries above, so a match that comes with standings starts from
        // those scores, and a player without one starts from zero.
        for (const auto& s : e.standings)
            standings[s.name] = {s.total, s.roundScore, !s.alive};
    } else if (e.type == "archery_round" && !e.resumed) {
        // A resumed round is left out of this branch because its shots so far still count.
        for (auto& [name, s] : standings)
            s.roundScore = 0;
    } else if (e.type == "archery_shot") {
        Standing& s = standings[e.player];
        s.total = e.total;
        s.roundScore = e.roundScore;
    } else if (e.type == "archery_out") {
        standings[e.player].out = true;
    }

    if (e.type == "archery_start") {
        players = e.names;
        if (live)
            say(ctx, lang.format(e.resumed ? "archery.online_resumed" : "archery.online_start",
                                 {{"names", joinNames(ctx, players)}}));
    } else if (e.type == "archery_saved") {
        // Spoken whether live or not, since this ends the match. Speech is stopped first so that
        // the news is not held up by older lines.
        stopTarget();
        state = Waiting;
        if (ctx.speech) {
            ctx.speech->stop();
            say(ctx, lang.format("archery.online_saved", {{"name", e.player}}));
            ctx.speech->pause(0.5);
        }
        log("archery online: saved");
        finished = true;
    } else if (e.type == "archery_round") {
        // The event counts rounds from 1 and roundIndex from 0: round 1 becomes 0, and a 0 stays
        // 0.
        roundIndex = std::max(e.round - 1, 0);
        requirement = e.requirement;
        if (!e.resumed) {
            roundScore = 0;
        } else {
            // Relies on the start event having filled standings before this one arrives.
            for (const auto& [name, s] : standings)
                if (isMe(name)) roundScore = s.roundScore;
        }
        if (!live) return;
        say(ctx, e.round == archery::kRounds ? lang.get("archery.final_round")
                                             : lang.format("archery.round", {{"n", e.round}}));
        say(ctx, lang.format("archery.online_requirement", {{"n", requirement}}));
        if (e.names.size() >= 2)
            say(ctx, lang.format("archery.online_order", {{"names", joinNames(ctx, e.names)}}));
    } else if (e.type == "archery_turn") {
        if (isMe(e.player)) {
            state = Ready;
            // Kept for fullyDrawn(), which starts the sweep from them; the draw itself may begin
            // much later.
            aimStart = e.start;
            aimDirection = e.direction;
            arrow = e.arrow;
            log("archery online: my turn, arrow " + std::to_string(arrow));
            // At once, over whatever is under way or waits (a round's summary,
            // others' shots): the server gives the turn a limited time.
            if (live && ctx.speech)
                ctx.speech->sayUrgent(lang.format("archery.online_your_arrow", {{"n", arrow}}));
        } else {
            if (state != Waiting) stopTarget();
            state = Waiting;
            if (live)
                say(ctx,
                    lang.format("archery.online_turn_arrow", {{"name", e.player}, {"n", e.arrow}}));
        }
    } else if (e.type == "archery_drawing") {
        // The user's own draw and cancel were already heard when the key moved, so the server's
        // event for them is skipped.
        if (!live || isMe(e.player)) return;
        const float pan = seatPan(e.player);
        effect(ctx, e.ended ? "bow_cancel_" : "bow_draw_", random(4) + 1, pan);
        // The crowd hushes for an opponent's draw just as for the user's own aim, and rises again
        // if the draw is taken back, or in shot() when the arrow flies.
        if (crowd) {
            if (e.ended)
                crowd->fadeTo(1.0f, 1.0);
            else
                crowd->fadeTo(static_cast<float>(kAimingCrowd), 0.5);
        }
    } else if (e.type == "archery_shot") {
        shot(ctx, e, live);
    } else if (e.type == "archery_out") {
        if (isMe(e.player)) {
            if (state != Waiting) stopTarget();
            // Waiting also blocks any further draw, since input() acts on a press only in Ready.
            state = Waiting;
            if (live)
                say(ctx, lang.get(e.ended ? "archery.online_gave_up_me" : "archery.online_out_me"));
        } else if (live) {
            say(ctx, lang.format(e.ended ? "archery.online_left" : "archery.online_out",
                                 {{"name", e.player}}));
        }
        // Booed only when the round put the player out, not for leaving.
        if (live && !e.ended) cue(ctx, archerySound("boo_", random(3) + 1), 0.0f);
    } else if (e.type == "archery_end") {
        matchResult(ctx, e);
    } else if (e.type == "archery_place") {
        // The user's own result: said even when it came behind the pause menu.
        say(ctx,
            lang.format("platform.leaderboard_place",
                        {{"score", e.total}, {"best", e.best}, {"week", e.week}, {"all", e.all}}));
    }
}

void ArcheryOnline::shot(Context& ctx, const net::GameEvent& e, bool live) {
    const Lang& lang = *ctx.lang;
    const bool mine = isMe(e.player);
    float pan = 0.0f;
    if (mine) {
        // Set before the live check below, so that arrows scored or timed out behind the pause
        // menu still count.
        roundScore = e.roundScore;
        // A time-out can end the turn while the bow is still drawn.
        if (state == Drawing || state == Aiming) {
            stopTarget();
            if (Sound* sound = drawSounds[drawIndex].get()) sound->stop();
            if (crowd) crowd->fadeTo(1.0f, 1.0);
        }
        state = Waiting;
    } else {
        pan = seatPan(e.player);
    }
    if (!live || !ctx.speech) return;
    Speech& speech = *ctx.speech;
    // No arrow flew, so the hit and miss sounds, the points and the end-of-round lines are all
    // skipped.
    if (e.timeout) {
        say(ctx, mine ? lang.get("archery.online_timeout_me")
                      : lang.format("archery.online_timeout", {{"name", e.player}}));
        return;
    }
    if (!mine) {
        // The user's own release was already played by shoot(); only an opponent's is added here.
        // It goes through the speech queue so that it stays in order with the hit or miss that
        // follows.
        cue(ctx, archerySound("bow_release_", random(4) + 1), pan, true);
        if (crowd) crowd->fadeTo(1.0f, 1.0);
    }
    if (e.points > 0) {
        // Another's shot is heard at their seat, the middle one too.
        cue(ctx, archerySound("hit_", random(5) + 1), pan, !mine);
    } else {
        speech.pause(0.8);
        cue(ctx,
            e.ended ? archerySound("miss_egg_", random(13) + 1)
                    : archerySound("miss_", random(4) + 1),
            pan, !mine);
    }
    speech.pause(0.3);
    if (e.points == 10) cheer(ctx);
    if (mine) {
        if (e.points == 10)
            say(ctx, lang.get(variantKey("archery.ten_", random(4) + 1)));
        else if (e.points > 0)
            say(ctx, lang.format("archery.shot_points", {{"n", e.points}}));
        else
            say(ctx, lang.get(variantKey("archery.miss_", random(3) + 1)));
        // The round's score is said only after its last arrow.
        if (e.arrow == archery::kArrows)
            say(ctx, lang.format("archery.you_got", {{"n", e.roundScore}}));
    } else {
        say(ctx, e.points > 0
                     ? lang.format("archery.online_points", {{"name", e.player}, {"n", e.points}})
                     : lang.format("archery.online_miss", {{"name", e.player}}));
        if (e.arrow == archery::kArrows)
            say(ctx, lang.format("archery.online_round_score",
                                 {{"name", e.player}, {"n", e.roundScore}}));
    }
    // Sounds for whoever reached the requirement, not only the user. With a requirement of 15, a
    // round score of 15 is enough and 14 is not.
    if (e.arrow == archery::kArrows && e.roundScore >= requirement)
        cue(ctx, "Archery/trumpet", 0.0f);
}

void ArcheryOnline::matchResult(Context& ctx, const net::GameEvent& e) {
    const Lang& lang = *ctx.lang;
    stopTarget();
    state = Waiting;
    // e.names holds the winners: one name is a win, two or more a tie. With none, only the ranking
    // is said.
    const bool won = std::any_of(e.names.begin(), e.names.end(),
                                 [this](const std::string& n) { return isMe(n); });
    if (ctx.speech) {
        ctx.speech->pause(0.5);
        if (won) {
            cue(ctx, "Archery/trumpet", 0.0f);
            say(ctx, lang.get(e.names.size() >= 2 ? "archery.online_you_tie"
                                                  : "archery.online_you_win"));
        } else if (e.names.size() == 1) {
            cue(ctx, "Archery/trumpet", 0.0f);
            say(ctx, lang.format("archery.online_winner", {{"name", e.names[0]}}));
        } else if (e.names.size() >= 2) {
            say(ctx, lang.format("archery.online_tie", {{"names", joinNames(ctx, e.names)}}));
        }
        // Entries are joined with "; ", and the full stop is added once when the line is said.
        std::string ranking;
        for (const auto& r : e.ranking)
            ranking += (ranking.empty() ? "" : "; ") +
                       lang.format("archery.online_rank", {{"name", r.name}, {"n", r.total}});
        say(ctx, lang.get("archery.online_ranking") + " " + ranking + ".");
        ctx.speech->pause(1.0);
    }
    log("archery online: over");
    // Set even without speech, and not bound to a live event. From here on update() closes the
    // screen when speech is idle, and cover() saves lines that a menu would cut off.
    finished = true;
}

void ArcheryOnline::speakTurn(Context& ctx) {
    if (!ctx.speech || !ctx.online) return;
    const Lang& lang = *ctx.lang;
    // Asks the client and not this screen's state, so the answer is right during opponents' turns
    // too, when `arrow` still holds the user's last one.
    const std::string& player = ctx.online->turnPlayer();
    const int n = ctx.online->currentArrow();
    if (player.empty())
        ctx.speech->answer(lang.get("archery.online_no_turn"));
    else if (isMe(player))
        ctx.speech->answer(lang.format("archery.online_your_arrow", {{"n", n}}));
    else
        ctx.speech->answer(lang.format("archery.online_turn_arrow", {{"name", player}, {"n", n}}));
}

void ArcheryOnline::speakScores(Context& ctx) {
    if (!ctx.speech) return;
    const Lang& lang = *ctx.lang;
    if (standings.empty()) return ctx.speech->answer(lang.get("archery.online_no_turn"));
    std::vector<std::pair<std::string, Standing>> list(standings.begin(), standings.end());
    auto seat = [this](const std::string& name) {
        auto it = std::find(players.begin(), players.end(), name);
        return static_cast<std::size_t>(it - players.begin()); // unseated: last
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        // Higher totals come first and equal ones follow seat order: 30 in seat 2, 30 in seat 0
        // and 12 in seat 1 are read as seat 0, seat 2, seat 1.
        if (a.second.total != b.second.total) return a.second.total > b.second.total;
        return seat(a.first) < seat(b.first);
    });
    std::string text;
    for (const auto& [name, s] : list) {
        std::string entry = lang.format("archery.online_score", {{"name", name}, {"n", s.total}});
        // A player who is out gets that word in place of a round score. The round score is also
        // left out when it equals the total, as in the first round: 12 and 12 is said once, 30
        // with 12 gives both.
        if (s.out)
            entry += ", " + lang.get("archery.online_score_out");
        else if (s.roundScore > 0 && s.roundScore != s.total)
            entry += ", " + lang.format("archery.online_score_round", {{"n", s.roundScore}});
        text += (text.empty() ? "" : "; ") + entry;
    }
    ctx.speech->answer(text + ".");
}

} // namespace qbk
