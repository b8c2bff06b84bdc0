// The games menu, the menu of one game, the game screen's keys and music, and
// the registry.

#include "GameFixture.h"

#include "core/MenuScreen.h"

#include <gmock/gmock.h>

namespace qbk::test {
namespace {

using ::testing::ElementsAre;

// Drives the game menu and the screens opened from it through the Context's screen stack, with
// real storage behind them. A test pushes the menu, sets the focus, presses Activate and then
// looks at the top screen, the stored progress or the lines said. The menu has to be opened, or
// gameMenu set by hand, before the label and choice helpers are used. Item positions depend on
// storage: saved progress puts a continue item first and moves the others down by one. A separate
// test at the end checks language file keys.
class GameMenuTest : public GameFixture {
protected:
    // The raw pointer is taken before the move, which leaves the unique_ptr empty. It is valid
    // only as long as the Context keeps the screen.
    GameMenuScreen* openMenu() {
        auto menu = std::make_unique<GameMenuScreen>(ctx, info);
        gameMenu = menu.get();
        ctx.push(std::move(menu));
        return gameMenu;
    }
    std::vector<std::string> labels() {
        Picture p;
        gameMenu->picture(ctx, p);
        return p.items;
    }
    // Sets the focus directly, so the result does not depend on where it was. The index has to
    // count the continue item if there is one.
    void choose(std::size_t index) {
        gameMenu->index = index;
        press(Action::Activate);
    }
};

TEST_F(GameMenuTest, WithoutSavedDataTheMenuOffersANewGame) {
    openMenu();
    EXPECT_THAT(labels(), ElementsAre("New game", "Tutorial", "High score", "Back"));
    Picture p;
    gameMenu->picture(ctx, p);
    EXPECT_EQ(p.title, lang.format("platform.game_menu", {{"game", "Archery"}}));

    // Marks how much was said so far, so that the comparison leaves out earlier lines.
    std::size_t mark = said().size();
    // Without a continue item, index 2 is the high score; with saved progress the same index is
    // the tutorial.
    choose(2);
    pump(kTick);
    EXPECT_THAT(saidSince(mark), ElementsAre(text("common.no_high_score")));

    // The menu stays open while the score is stored, so the next choice shows that the score is
    // read on activation and not when the menu was made.
    storage.addScore("archery", 42);
    mark = said().size();
    choose(2);
    pump(kTick);
    EXPECT_THAT(saidSince(mark), ElementsAre(text("common.highest_score", 42)));
}

TEST_F(GameMenuTest, SavedProgressOffersContinueAndANewGameAsksFirst) {
    // Round 3 and total 60 differ from a fresh game's 1 and 0, so the picture at the end tells a
    // new game from a continued one.
    storage.setProgress("archery",
                        {{"round", 3}, {"total", 60}, {"roundScore", 0}, {"arrowsLeft", 3}});
    openMenu();
    EXPECT_THAT(labels(), ElementsAre("Continue the saved game", "New game", "Tutorial",
                                      "High score", "Back"));
    choose(1);
    auto* question = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->menuTitle(), text("platform.new_game_confirm"));
    EXPECT_EQ(question->index, 1u) << "starts on no";
    // Takes the preselected no: the question closes and the progress is kept.
    press(Action::Activate);
    EXPECT_EQ(ctx.top(), gameMenu);
    EXPECT_TRUE(storage.hasProgress("archery"));

    choose(1);
    // From index 1 up to index 0, the yes.
    press(Action::Up);
    press(Action::Activate); // yes
    auto* running = dynamic_cast<GameScreen*>(ctx.top());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->mode, IGame::Mode::New);
    EXPECT_EQ(running->menu, gameMenu);
    // The old progress is gone as soon as the game screen is up, before anything is played.
    EXPECT_FALSE(storage.hasProgress("archery"));
    Picture p;
    running->picture(ctx, p);
    EXPECT_EQ(p.round, 1);
    EXPECT_EQ(p.total, 0);
}

TEST_F(GameMenuTest, TheTutorialLeavesTheSavedGameAlone) {
    // An object with nothing but a round already counts as saved progress, so the tutorial is at
    // index 2.
    storage.setProgress("archery", {{"round", 3}});
    openMenu();
    choose(2);
    auto* running = dynamic_cast<GameScreen*>(ctx.top());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->mode, IGame::Mode::Tutorial);
    EXPECT_TRUE(storage.hasProgress("archery"));
}

TEST_F(GameMenuTest, FocusOnBackFallsToTheFirstItemWhenContinueIsGone) {
    storage.setProgress("archery", {{"round", 3}});
    openMenu();
    press(Action::End);
    EXPECT_EQ(gameMenu->index, 4u);
    // Covers the menu with another screen, so that the pop brings it back after its progress has
    // vanished. Five items have become four, and the old index 4 would lie past the last one, 3.
    ctx.push(makeGamesMenu(ctx));
    storage.clearProgress("archery");
    std::size_t mark = said().size();
    ctx.pop();
    pump(kTick);
    EXPECT_EQ(gameMenu->index, 0u);
    EXPECT_THAT(saidSince(mark), ElementsAre("New game"));
}

TEST_F(GameMenuTest, BackItemLeavesTheGameMenu) {
    ctx.push(makeGamesMenu(ctx));
    Screen* games = ctx.top();
    press(Action::Activate);
    gameMenu = dynamic_cast<GameMenuScreen*>(ctx.top());
    ASSERT_NE(gameMenu, nullptr);
    // Compares addresses: the menu points into the registry and holds no copy of the entry.
    EXPECT_EQ(gameMenu->info, &qbk::games().front());
    press(Action::End);
    press(Action::Activate);
    EXPECT_EQ(ctx.top(), games);
}

TEST_F(GameMenuTest, TheGamesMenuListsEveryGameByName) {
    ctx.push(makeGamesMenu(ctx));
    Picture p;
    ctx.top()->picture(ctx, p);
    EXPECT_EQ(p.title, text("platform.games"));
    EXPECT_THAT(p.items, ElementsAre("Archery"));
}

TEST_F(GameMenuTest, TheRegistryHoldsArchery) {
    const auto& list = qbk::games();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "archery");
    EXPECT_TRUE(list[0].hasTutorial);
    EXPECT_TRUE(list[0].online);
    auto made = list[0].create();
    EXPECT_NE(dynamic_cast<ArcheryGame*>(made.get()), nullptr);
    // Menus keep pointers to entries, so a list built anew on each call would not match them.
    EXPECT_EQ(&qbk::games(), &list) << "built once";
}

TEST_F(GameMenuTest, AGameSilencesTheMenuMusicAndShowsItsName) {
    openMenu();
    EXPECT_EQ(ctx.musicName, "Menus/menu_music");
    // With no progress to lose, index 0 is the new game and it starts without a question.
    choose(0);
    ASSERT_NE(dynamic_cast<GameScreen*>(ctx.top()), nullptr);
    EXPECT_EQ(ctx.musicName, "");
    EXPECT_EQ(ctx.top()->title(ctx), "Archery");
    EXPECT_TRUE(speech.outsideMenu);
    Picture p;
    ctx.top()->picture(ctx, p);
    EXPECT_EQ(p.title, "Archery");
    EXPECT_TRUE(p.game);
}

TEST_F(GameMenuTest, OnlyAFreshPressOfBackPauses) {
    openMenu();
    choose(0);
    Screen* running = ctx.top();
    // A repeat from a held key, then a release. Neither may open the pause menu; the first press
    // without the repeat flag does.
    ctx.input({Action::Back, true, true});
    ctx.input({Action::Back, false, false});
    EXPECT_EQ(ctx.top(), running);
    ctx.input({Action::Back, true, false});
    auto* pause = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->menuTitle(), text("platform.pause"));
    Picture p;
    pause->picture(ctx, p);
    EXPECT_THAT(p.items, ElementsAre(text("platform.resume"), text("platform.settings"),
                                     text("platform.quit_game")));
}

TEST_F(GameMenuTest, PauseMenuSettingsOpensTheDialogAndStays) {
    int opened = 0;
    // The callback holds a reference to the local counter, so it must not be called once the test
    // has ended.
    ctx.openSettings = [&] { ++opened; };
    openMenu();
    choose(0);
    press(Action::Back);
    Screen* pause = ctx.top();
    press(Action::Down);
    press(Action::Activate);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ctx.top(), pause);
    // With no callback set, the item does nothing and the pause menu stays on top.
    ctx.openSettings = nullptr;
    press(Action::Activate);
    EXPECT_EQ(ctx.top(), pause);
}

TEST_F(GameMenuTest, QuittingTheGameReturnsToTheGameMenuWhichSaysItsTitle) {
    storeTutorialDone();
    openMenu();
    choose(0);
    settle();
    press(Action::Back);
    press(Action::End);
    // Taken after the game has settled, so its opening lines are not counted.
    std::size_t mark = said().size();
    press(Action::Activate);
    settle();
    EXPECT_EQ(ctx.top(), gameMenu);
    EXPECT_EQ(ctx.screens.size(), 1u) << "pause menu and game screen are both gone";
    // The title comes first, then the focused item. That this is the continue item means saved
    // progress exists once the game has been quit.
    EXPECT_THAT(saidSince(mark),
                ElementsAre(lang.format("platform.game_menu", {{"game", "Archery"}}),
                            "Continue the saved game"));
}

} // namespace
} // namespace qbk::test

namespace qbk::test {
namespace {

// The game picks these by number at run time, so no source names them whole.
TEST(ArcheryTexts, EveryNumberedLineExistsInBothLanguages) {
    struct Family {
        const char* prefix;
        std::vector<int> numbers;
    };
    const Family families[] = {
        {"archery.ten_", {1, 2, 3, 4}}, {"archery.miss_", {1, 2, 3}},
        {"archery.idle_", {1, 2, 3}},   {"archery.round_won_", {1, 2, 3, 4, 5, 6}},
        {"archery.round_", {3, 6, 9}},  {"archery.you_need_", {1, 2}}};
    for (const char* code : {"en", "fr"}) {
        // A new table for each language, so a key found in English cannot hide its absence in
        // French.
        LangMap table;
        ASSERT_TRUE(parseLanguageFile(
            std::filesystem::path(QBK_SOURCE_DIR) / "Lang" / (std::string(code) + ".txt"), table));
        for (const Family& f : families)
            for (int n : f.numbers) {
                // The number completes the key: the prefix archery.round_ with 3, 6 and 9 asks for
                // archery.round_3, archery.round_6 and archery.round_9.
                std::string key = f.prefix + std::to_string(n);
                EXPECT_TRUE(table.count(key)) << code << ": " << key;
            }
    }
}

} // namespace
} // namespace qbk::test
