#pragma once
// What a playable offline game is to the rest of the program, and the registry
// of games. A game runs inside a GameScreen, which forwards input and ticks to
// it; the game speaks through the Context's speech queue. Window thread only.

#include "core/Input.h"
#include "core/Picture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class Context;

class IGame {
public:
    enum class Mode : int {
        New = 0,      // a new game; saved progress was cleared before
        Continue = 1, // resume the saved progress
        Tutorial = 2, // the tutorial alone
    };

    virtual ~IGame() = default;
    // Called once, when the game screen first becomes the top.
    virtual void start(Context& ctx, Mode mode) = 0;
    // Every input except a press of Back, which opens the pause menu.
    virtual void input(Context& ctx, const Input& in) = 0;
    virtual void update(Context& ctx, double seconds) = 0;
    // Another screen covers the game: silence it and cancel a half-done action.
    virtual void pause(Context& ctx) = 0;
    // Back on top: restart the ambient sounds and say where the player is.
    virtual void resume(Context& ctx) = 0;
    virtual void help(Context& ctx) = 0;
    // The player leaves from the pause menu: store a game in course.
    virtual void quit(Context& ctx) = 0;
    // The game is over and its screen must close.
    virtual bool finished() const = 0;
    // Fills the game fields of the picture.
    virtual void picture(Context& ctx, Picture& out) = 0;
};

struct GameInfo {
    // Also the prefix of the game's language keys ("<id>.name" is its spoken
    // name) and its key in games.json.
    std::string id;
    bool hasTutorial = false;
    std::function<std::unique_ptr<IGame>()> create;
    bool online = false; // can be chosen for an online table
};

// Every game, built on first use; never changes afterwards.
const std::vector<GameInfo>& games();

// The spoken name of a game in the current language.
std::string gameName(Context& ctx, const GameInfo& info);

} // namespace qbk
