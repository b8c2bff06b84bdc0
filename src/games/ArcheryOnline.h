#pragma once
// Archery at an online table. The game server runs the match: whose turn it
// is, where the target starts and what a shot scores. This screen draws the
// bow, sweeps the target in the server's fixed steps, sends the draw, aim,
// cancel and shoot requests, and speaks every game event with each opponent's
// sounds panned to their seat. Window thread only; events come through the
// online client's queues.

#include "core/Screen.h"
#include "games/ArcheryRules.h"
#include "net/Protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qbk {

class Sound;

class ArcheryOnline : public Screen {
public:
    enum State : int {
        Waiting = 0,  // not the user's turn, or the user's arrow is shot
        Ready = 1,    // the user's turn, bow at rest
        Drawing = 2,  // key held, bow being drawn
        Aiming = 3,   // bow fully drawn, target sweeping
        Released = 4, // shot sent, the server's result awaited
    };
    struct Standing {
        int total = 0;
        int roundScore = 0;
        bool out = false;
    };
    // Speaks and plays a server notice (the casino's announcer).
    using Announce = std::function<void(Context&, const net::Notice&)>;

    // `home` is the online screen to fall back to when the connection goes;
    // `first` the game event that opened the screen, handled on the first
    // update. Seeded from the system's random device unless `seed` is given.
    ArcheryOnline(Context& ctx, Screen* home, std::optional<net::GameEvent> first,
                  Announce announce, std::optional<std::uint32_t> seed = std::nullopt);
    ~ArcheryOnline() override;

    void enter(Context& ctx, bool resumed) override;
    void cover(Context& ctx) override;
    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    void help(Context& ctx) override;
    void announce(Context& ctx) override;
    std::string title(Context& ctx) override;
    std::string music() override { return {}; }
    void picture(Context& ctx, Picture& out) override;

    // The pause menu: resume, give up, leave the table.
    std::unique_ptr<Screen> makePause(Context& ctx);
    const Announce& announcer() const { return announce_; }

    // Handles an "archery_shot"; `live` false catches up without a sound.
    void shot(Context& ctx, const net::GameEvent& e, bool live);
    void handle(Context& ctx, const net::GameEvent& e, bool live);

    // -0.8 for the first seat to +0.8 for the last; 0 alone or unseated.
    float seatPan(const std::string& name) const;
    bool isMe(const std::string& name) const;
    // "A, B and C".
    std::string joinNames(Context& ctx, const std::vector<std::string>& names) const;
    int random(int n);

    Screen* home;
    std::string me;
    std::mt19937 rng;
    int state = Waiting;
    bool finished = false;
    bool gaveUp = false;             // the user gave the match up from the pause menu
    std::vector<std::string> untold; // lines cut by a menu above, said on return
    bool closing = false;
    std::vector<std::string> players; // seat order
    std::map<std::string, Standing> standings;
    int roundIndex = 0;
    int requirement = 15;
    int roundScore = 0;
    int arrow = 1;
    double aimStart = 0.0;
    int aimDirection = 1;
    int drawIndex = 0;
    double drawTime = 0.0;
    double drawLength = 1.0;
    // The sweep: aim.aimTime is the simulated time.
    int aimRound = 0;
    archery::Aim aim;
    bool wobbleOn = true;
    double aimClock = 0.0; // seconds since the aim began

    std::array<std::unique_ptr<Sound>, 4> drawSounds;
    std::array<std::unique_ptr<Sound>, 4> cancelSounds;
    std::unique_ptr<Sound> target; // positional, looping
    std::unique_ptr<Sound> crowd;  // streamed, looping
    std::unique_ptr<Sound> ambience;

private:
    void draw(Context& ctx);
    void cancel(Context& ctx);
    void fullyDrawn(Context& ctx);
    void shoot(Context& ctx);
    void matchResult(Context& ctx, const net::GameEvent& e);
    void speakTurn(Context& ctx);
    void speakScores(Context& ctx);
    void steerTarget();
    void startBackground();
    void stopTarget();
    void say(Context& ctx, const std::string& text);
    // Plays a numbered "Archery/" sound as an effect at `pan`.
    void effect(Context& ctx, const char* base, int variant, float pan);
    // Queues a sound behind the speech; `atSeat`: at a player's seat, on the
    // binaural path (the middle seat's pan is 0 too).
    void cue(Context& ctx, const std::string& sound, float pan, bool atSeat = false);
    void cheer(Context& ctx);

    std::optional<net::GameEvent> first_;
    Announce announce_;
};

} // namespace qbk
