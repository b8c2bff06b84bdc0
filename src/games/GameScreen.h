#pragma once
// Hosting an offline game on the screen stack: the games menu, the menu of one
// game (continue, new game, tutorial, high score), the screen that runs the
// game and its pause menu. Window thread only.

#include "core/MenuScreen.h"
#include "core/Screen.h"
#include "games/IGame.h"

#include <memory>

namespace qbk {

class GameMenuScreen;

class GameScreen : public Screen {
public:
    // Makes the game through the entry's `create`; it starts on the first enter.
    // `menu` is the game menu below this screen, to which it returns.
    GameScreen(const GameInfo& info, IGame::Mode mode, GameMenuScreen* menu);

    const GameInfo* info;
    IGame::Mode mode;
    GameMenuScreen* menu;
    std::unique_ptr<IGame> game;
    bool started = false;

    void enter(Context& ctx, bool resumed) override;
    void cover(Context& ctx) override;
    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    void help(Context& ctx) override;
    std::string title(Context& ctx) override;
    std::string music() override;
    void picture(Context& ctx, Picture& out) override;
    void click(Context& ctx, int index) override;
};

class GameMenuScreen : public MenuScreen {
public:
    GameMenuScreen(Context& ctx, const GameInfo& info);

    const GameInfo* info;

    // Rebuilds the items from the stored state; run by every enter, so
    // "continue" shows exactly while saved progress exists.
    void build(Context& ctx);
    void enter(Context& ctx, bool resumed) override;

private:
    void startGame(Context& ctx, IGame::Mode mode);
};

// The list of games; each item opens that game's menu.
std::unique_ptr<Screen> makeGamesMenu(Context& ctx);

// The pause menu of a running game: resume, settings, quit the game.
std::unique_ptr<Screen> makePause(Context& ctx, GameScreen& screen);

} // namespace qbk
