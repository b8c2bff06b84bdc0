/*
 * Puts a game on the screen stack and carries control between it and its menus. GameMenuScreen
 * pushes a GameScreen, which creates the game, starts it on the first enter and then forwards
 * input, updates, help and pictures to it. A press of Back puts the pause menu on top instead of
 * reaching the game. A finished game and the quit item both set announceTitle on the same game
 * menu and return to it with backTo.
 */
#include "games/GameScreen.h"

#include "core/Context.h"
#include "core/OfflineMenus.h"
#include "games/Storage.h"
#include "res/Lang.h"
#include "speech/Speech.h"

namespace qbk {
namespace {

// The label looks its key up on each call, so its text is not fixed when the menu is built.
std::function<std::string()> text(Context& ctx, std::string key) {
    return [lang = ctx.lang, key = std::move(key)] { return lang->get(key); };
}

} // namespace

std::string gameName(Context& ctx, const GameInfo& info) {
    return ctx.lang->get(info.id + ".name");
}

// ---- GameScreen

GameScreen::GameScreen(const GameInfo& info, IGame::Mode mode, GameMenuScreen* menu)
    : info(&info), mode(mode), menu(menu), game(info.create()) {}

void GameScreen::enter(Context& ctx, bool resumed) {
    // The flag, not `resumed`, decides whether to start, so the game is started at most once per
    // screen.
    if (!started) {
        started = true;
        ctx.speech->stop();
        game->start(ctx, mode);
    } else if (resumed) {
        game->resume(ctx);
    }
}

void GameScreen::cover(Context& ctx) {
    game->pause(ctx);
}

void GameScreen::input(Context& ctx, const Input& in) {
    if (in.action == Action::Back && in.down && !in.repeat) {
        ctx.push(makePause(ctx, *this));
        return;
    }
    game->input(ctx, in);
}

void GameScreen::update(Context& ctx, double seconds) {
    game->update(ctx, seconds);
    // Tested only after an update, so a game that ends inside input closes on the next update.
    if (game->finished()) {
        menu->announceTitle = true;
        ctx.backTo(menu);
    }
}

void GameScreen::help(Context& ctx) {
    game->help(ctx);
}

std::string GameScreen::title(Context& ctx) {
    return gameName(ctx, *info);
}

std::string GameScreen::music() {
    return {};
}

void GameScreen::picture(Context& ctx, Picture& out) {
    out.title = title(ctx);
    game->picture(ctx, out);
}

void GameScreen::click(Context&, int) {}

// ---- GameMenuScreen

GameMenuScreen::GameMenuScreen(Context& ctx, const GameInfo& info)
    : MenuScreen(
          [lang = ctx.lang, &info] {
              return lang->format("platform.game_menu", {{"game", lang->get(info.id + ".name")}});
          },
          {}),
      info(&info) {}

void GameMenuScreen::startGame(Context& ctx, IGame::Mode mode) {
    // Old progress is cleared before the new screen is pushed, so the game cannot find it when it
    // starts.
    if (mode == IGame::Mode::New && ctx.storage) ctx.storage->clearProgress(info->id);
    ctx.push(std::make_unique<GameScreen>(*info, mode, this));
}

void GameMenuScreen::build(Context& ctx) {
    items.clear();
    bool progress = ctx.storage && ctx.storage->hasProgress(info->id);
    if (progress)
        items.push_back({text(ctx, "platform.continue"),
                         [this](Context& c) { startGame(c, IGame::Mode::Continue); }});
    items.push_back({text(ctx, "platform.new_game"), [this, progress](Context& c) {
                         // `progress` is captured from this build. With nothing saved there is
                         // nothing to lose, so the question is skipped.
                         if (!progress) {
                             startGame(c, IGame::Mode::New);
                             return;
                         }
                         // The menu stays below the question, so `this` outlives it.
                         c.push(makeConfirm(c, "platform.new_game_confirm", [this](Context& cc) {
                             startGame(cc, IGame::Mode::New);
                         }));
                     }});
    if (info->hasTutorial)
        items.push_back({text(ctx, "platform.tutorial"),
                         [this](Context& c) { startGame(c, IGame::Mode::Tutorial); }});
    items.push_back(
        {text(ctx, "platform.high_score"), [this](Context& c) {
             std::int64_t best = c.storage ? c.storage->highScore(info->id) : 0;
             // A stored score of zero or less is announced as no high score at all.
             if (best <= 0)
                 c.speech->sayNow(c.lang->get("common.no_high_score"));
             else
                 c.speech->sayNow(c.lang->format("common.highest_score", {{"n", best}}));
         }});
    items.push_back({text(ctx, "platform.back"), [](Context& c) { c.pop(); }});
    // The list can shrink between builds: if index 4 was the last of five items and "continue"
    // disappears, four remain and the selection returns to the first.
    if (index >= items.size()) index = 0;
}

void GameMenuScreen::enter(Context& ctx, bool resumed) {
    // The items are rebuilt first so that the base class enters with the current list.
    build(ctx);
    MenuScreen::enter(ctx, resumed);
}

// ---- builders

std::unique_ptr<Screen> makeGamesMenu(Context& ctx) {
    std::vector<MenuItem> items;
    // The lambdas keep references to registry entries, which live in a static list and so outlast
    // the menus.
    for (const GameInfo& info : games())
        items.push_back(
            {[lang = ctx.lang, &info] { return lang->get(info.id + ".name"); },
             [&info](Context& c) { c.push(std::make_unique<GameMenuScreen>(c, info)); }});
    return std::make_unique<MenuScreen>(text(ctx, "platform.games"), std::move(items));
}

std::unique_ptr<Screen> makePause(Context& ctx, GameScreen& screen) {
    std::vector<MenuItem> items;
    items.push_back({text(ctx, "platform.resume"), [](Context& c) { c.pop(); }});
    items.push_back({text(ctx, "platform.settings"), [](Context& c) {
                         if (c.openSettings) c.openSettings();
                     }});
    // The game screen stays below the pause menu, so the reference holds.
    items.push_back({text(ctx, "platform.quit_game"), [&screen](Context& c) {
                         // The game quits first, so a game in course is stored before the game
                         // menu looks for saved progress. Stopping the speech afterwards also cuts
                         // off whatever quit queued.
                         screen.game->quit(c);
                         c.speech->stop();
                         screen.menu->announceTitle = true;
                         c.backTo(screen.menu);
                     }});
    return std::make_unique<MenuScreen>(text(ctx, "platform.pause"), std::move(items));
}

} // namespace qbk
