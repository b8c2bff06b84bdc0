// The welcome screen, the main menu, the yes/no confirmation and quitting.

#include "core/OfflineMenus.h"
#include "core/CoreFixture.h"
#include "core/MenuScreen.h"
#include "core/ProbeScreen.h"
#include "core/WelcomeScreen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qbk {
namespace {

using ::testing::ElementsAre;

// Order matters here: the first lines continue the [platform] section that coreTestTexts() opened,
// and "[latency]" starts a new one, so a platform text added after it would land in the wrong
// section.
std::vector<std::string> offlineTexts() {
    auto texts = test::coreTestTexts();
    for (const char* line :
         {"welcome = Hello", "headphones = Headphones on", "main_menu = Main", "games = Games",
          "online = Online", "settings = Settings", "quit = Quit", "quit_confirm = Really quit?",
          "yes = Yes", "no = No", "[latency]", "title = Latency test"})
        texts.push_back(line);
    return texts;
}

class OfflineMenusTest : public test::CoreFixture {
protected:
    // The texts go to the base constructor because the language table is written and loaded there.
    // The hooks only count, so nothing really quits or opens, and the probe screens write to
    // `events`, which the base class keeps alive longer than the Context.
    OfflineMenusTest() : CoreFixture(offlineTexts()) {
        ctx.quit = [this] { ++quits; };
        ctx.openSettings = [this] { ++settingsOpened; };
        links.games = [this](Context&) {
            return std::make_unique<test::ProbeScreen>("games", events);
        };
        links.latency = [this](Context&) {
            return std::make_unique<test::ProbeScreen>("latency", events);
        };
    }

    // Every line handed to the back end, spoken or shown, in order.
    std::vector<std::string> said() const {
        // Reads the calls made to the back end, not the queue as lines() does, so the list keeps
        // growing until out.clearCalls().
        std::vector<std::string> lines;
        for (const auto& call : out.calls())
            if (call.op == "speak" || call.op == "showLine") lines.push_back(call.text);
        return lines;
    }
    void pump(double seconds) {
        // Steps of 0.02 s, so pump(0.1) makes five updates. The small margin prevents an extra one
        // when the summed steps fall just short of the target through rounding.
        for (double t = 0.0; t < seconds - 1e-9; t += 0.02)
            ctx.update(0.02);
    }
    // Gives nullptr when the top screen is not a menu, which the tests use to tell that the
    // welcome screen is still there.
    MenuScreen* topMenu() const { return dynamic_cast<MenuScreen*>(ctx.top()); }
    std::string topTitle() const {
        auto* menu = topMenu();
        return menu && menu->menuTitle ? menu->menuTitle() : std::string();
    }
    void openMainMenu() {
        ctx.push(makeMainMenu(ctx, links));
        // A few updates let the first lines of the menu reach the back end before a test goes on.
        pump(0.1);
    }

    MainMenuLinks links;
    int quits = 0;
    int settingsOpened = 0;
};

TEST_F(OfflineMenusTest, FirstStartGreetsExplainsMenusAndRemembersIt) {
    ctx.push(std::make_unique<WelcomeScreen>(links));
    EXPECT_EQ(ctx.musicName, "Menus/menu_music");
    // Already set right after the push, so a user who closes the program during the greeting does
    // not count as new next time.
    EXPECT_TRUE(settings.firstRunDone);
    // A second Settings object reads the value back from the data folder, which shows it was
    // written and not just changed in memory.
    Settings saved;
    saved.load();
    EXPECT_TRUE(saved.firstRunDone) << "settings.json holds it";

    pump(0.7);
    EXPECT_TRUE(said().empty()) << "a short silence first";
    pump(10.0);
    EXPECT_THAT(said(), ElementsAre("Hello", "Headphones on", "Menu help", "Main", "Games"));
    EXPECT_EQ(topTitle(), "Main");
    // The main menu takes the place of the welcome screen instead of lying on top of it, so Back
    // cannot return to the greeting.
    EXPECT_EQ(ctx.screens.size(), 1u);
}

TEST_F(OfflineMenusTest, LaterStartsLeaveOutTheMenuHelp) {
    settings.firstRunDone = true;
    ctx.push(std::make_unique<WelcomeScreen>(links));
    pump(10.0);
    EXPECT_THAT(said(), ElementsAre("Hello", "Headphones on", "Main", "Games"));
}

TEST_F(OfflineMenusTest, AnyKeySkipsTheGreetingButNotARepeatOrARelease) {
    settings.firstRunDone = true;
    ctx.push(std::make_unique<WelcomeScreen>(links));
    pump(1.0);
    // A key still held from before the start, or its release, must not skip the greeting; only a
    // fresh press does.
    ctx.input({Action::Down, true, true});
    ctx.input({Action::Down, false, false});
    EXPECT_EQ(topMenu(), nullptr);
    ctx.input({Action::Left, true, false});
    ASSERT_NE(topMenu(), nullptr);
    EXPECT_EQ(topTitle(), "Main");
    EXPECT_EQ(ctx.screens.size(), 1u);
    pump(10.0);
    // "Hello" had been handed over during the first second, but "Headphones on" was still waiting
    // and is dropped by the skip.
    EXPECT_THAT(said(), ElementsAre("Hello", "Main", "Games"));
}

TEST_F(OfflineMenusTest, SilencingTheGreetingStillLeadsToTheMainMenu) {
    settings.firstRunDone = true;
    ctx.push(std::make_unique<WelcomeScreen>(links));
    pump(1.0);
    ctx.input({Action::Silence, true, false});
    // Five updates are enough, so the change of screen does not wait for the time the silenced
    // greeting would have taken.
    pump(0.1);
    EXPECT_EQ(topTitle(), "Main");
}

// Keys that answer at once cut the greeting, never the step that moves on.
TEST_F(OfflineMenusTest, GlobalKeysDuringTheGreetingStillLeadToTheMainMenu) {
    const Action keys[] = {Action::MixerNext, Action::MixerDown,   Action::MixerUp,
                           Action::WhoIsHost, Action::LeaveTable,  Action::TablePrivate,
                           Action::Spectate,  Action::StreamInfo,  Action::Stream,
                           Action::Invite,    Action::AcceptInvite};
    settings.firstRunDone = true;
    for (Action key : keys) {
        SCOPED_TRACE(static_cast<int>(key));
        // Each key starts from an empty stack and a silent queue, so nothing from the round before
        // can lead to the main menu.
        ctx.screens.clear();
        speech.stop();
        ctx.push(std::make_unique<WelcomeScreen>(links));
        pump(1.0);
        // "Hello" has been handed over by now. Clearing it makes the first recorded line the one
        // that follows the key.
        out.clearCalls();
        tap(key);
        pump(10.0);
        EXPECT_EQ(topTitle(), "Main");
        // Must stop the test when empty, since front() and back() on an empty vector are
        // undefined.
        ASSERT_FALSE(said().empty());
        EXPECT_NE(said().front(), "Headphones on") << "the answer cut the greeting";
        EXPECT_EQ(said().back(), "Games");
    }
}

TEST_F(OfflineMenusTest, HelpOnTheWelcomeExplainsMenus) {
    settings.firstRunDone = true;
    ctx.push(std::make_unique<WelcomeScreen>(links));
    // Pressed before the opening silence is over, so "Hello" has not been said yet and the help
    // text is the only line.
    ctx.input({Action::Help, true, false});
    pump(0.1);
    EXPECT_THAT(said(), ElementsAre("Menu help"));
    EXPECT_EQ(topMenu(), nullptr) << "help is not a key that skips";
    pump(5.0);
    EXPECT_EQ(topTitle(), "Main") << "and the main menu still takes over by itself";
}

TEST_F(OfflineMenusTest, MainMenuOpensWhatItsLinksGive) {
    openMainMenu();
    auto* menu = topMenu();
    Picture p;
    menu->picture(ctx, p);
    EXPECT_THAT(p.items, ElementsAre("Games", "Online", "Settings", "Latency test", "Quit"));

    ctx.input({Action::Activate, true, false});
    EXPECT_EQ(ctx.top()->title(ctx), "games");
    ctx.pop();

    ctx.input({Action::Down, true, false});
    // Drops what was said for the earlier moves, so the check below sees only the answer to
    // choosing "Online".
    out.clearCalls();
    ctx.input({Action::Activate, true, false});
    pump(0.1);
    EXPECT_EQ(ctx.top(), menu) << "no online screen in this build";
    EXPECT_THAT(said(), ElementsAre("Online unavailable"));

    ctx.input({Action::Down, true, false});
    ctx.input({Action::Activate, true, false});
    // Settings go through the Context's hook and push no screen here, which is why the menu is
    // still on top.
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(ctx.top(), menu);

    ctx.input({Action::Down, true, false});
    ctx.input({Action::Activate, true, false});
    EXPECT_EQ(ctx.top()->title(ctx), "latency");
}

TEST_F(OfflineMenusTest, EmptyLinksAndHooksOnlyPlayTheSelectSound) {
    // Replaces the links set by the fixture's constructor with empty functions, which must not be
    // called.
    links = {};
    ctx.openSettings = nullptr;
    openMainMenu();
    auto* menu = topMenu();
    // Covers items 0 to 3 only; item 4, "Quit", opens the question and would change the top
    // screen.
    for (int i = 0; i < 4; ++i) {
        menu->index = static_cast<std::size_t>(i);
        ctx.input({Action::Activate, true, false});
        EXPECT_EQ(ctx.top(), menu) << "item " << i;
    }
}

TEST_F(OfflineMenusTest, BackAndQuitAskFirstStartingOnNo) {
    openMainMenu();
    auto* menu = topMenu();
    for (bool useBack : {true, false}) {
        SCOPED_TRACE(useBack ? "Back" : "Quit item");
        if (useBack) {
            ctx.input({Action::Back, true, false});
        } else {
            ctx.input({Action::End, true, false});
            ctx.input({Action::Activate, true, false});
        }
        ASSERT_NE(ctx.top(), menu);
        EXPECT_EQ(topTitle(), "Really quit?");
        // Index 1 is "No", so pressing Activate straight away cannot quit by accident.
        EXPECT_EQ(topMenu()->index, 1u);
        ctx.input({Action::Activate, true, false}); // "no"
        EXPECT_EQ(ctx.top(), menu);
        EXPECT_EQ(quits, 0);
    }
    // Back in the question is "no" as well.
    ctx.input({Action::Back, true, false});
    // The first Back opened the question and this one answers it.
    ctx.input({Action::Back, true, false});
    EXPECT_EQ(ctx.top(), menu);
    EXPECT_EQ(quits, 0);

    ctx.input({Action::Back, true, false});
    // Lets the question be spoken and then clears the record, so only lines from choosing the
    // answer onwards are compared below.
    pump(3.0);
    out.clearCalls();
    ctx.input({Action::Up, true, false});
    pump(0.1);
    ctx.input({Action::Activate, true, false}); // "yes"
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(ctx.top(), menu) << "the question is gone; the window closes afterwards";
    // The main menu is on top again, yet three seconds pass without its line being said, unlike a
    // normal resume.
    pump(3.0);
    EXPECT_THAT(said(), ElementsAre("Yes")) << "nothing is said after choosing to quit";
}

TEST_F(OfflineMenusTest, WithoutConfirmQuitBackQuitsAtOnce) {
    settings.confirmQuit = false;
    openMainMenu();
    ctx.input({Action::Back, true, false});
    EXPECT_EQ(quits, 1);
    ctx.input({Action::End, true, false});
    ctx.input({Action::Activate, true, false});
    EXPECT_EQ(quits, 2);
    // The hook here only counts, so the menu stays open and can ask to quit a second time.
    EXPECT_EQ(ctx.screens.size(), 1u);
}

TEST_F(OfflineMenusTest, ConfirmationPopsBeforeTheYesActionAndHelpRepeatsItsQuestion) {
    ctx.push(std::make_unique<test::ProbeScreen>("below", events));
    std::vector<std::string> order;
    // The action notes the title of the top screen at the moment it runs. Seeing "below" there
    // proves that the question was popped first, so a screen pushed by such an action would not be
    // removed by that pop.
    ctx.push(makeConfirm(ctx, "platform.quit_confirm",
                         [&](Context& c) { order.push_back(c.top()->title(c)); }));
    pump(1.0);
    out.clearCalls();
    ctx.input({Action::Help, true, false});
    pump(3.0);
    // Help repeats the question and the focused answer instead of the general menu help.
    EXPECT_THAT(said(), ElementsAre("Really quit?", "No"));

    // Home moves from the default "No" to "Yes", the first line.
    ctx.input({Action::Home, true, false});
    ctx.input({Action::Activate, true, false});
    EXPECT_THAT(order, ElementsAre("below"));
}

} // namespace
} // namespace qbk
