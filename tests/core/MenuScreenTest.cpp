// The spoken menu: movement and edges, activation and Back, entering and
// resuming, help, the picture and clicks.

#include "core/MenuScreen.h"
#include "core/CoreFixture.h"
#include "core/ProbeScreen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace qbk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test builds menus with pushMenu, drives them through the Context and then reads the speech
// queue, the index or the sound count. Members declared here are destroyed before the Context in
// the base class, so an item action must not write to `chosen` while screens are being torn down.
class MenuTest : public test::CoreFixture {
protected:
    // A menu titled "Title" with the given lines; every line records its
    // activation in `chosen`.
    MenuScreen* pushMenu(std::vector<std::string> labels, std::size_t start = 0,
                         bool withActions = true) {
        // The label is captured by copy, because the menu asks for it long after `labels` is gone.
        // Without withActions the action stays an empty std::function, which is the case of a line
        // that does nothing when chosen.
        std::vector<MenuItem> items;
        for (const auto& label : labels) {
            MenuItem item{[label] { return label; }, {}};
            if (withActions) item.action = [this, label](Context&) { chosen.push_back(label); };
            items.push_back(std::move(item));
        }
        auto menu = std::make_unique<MenuScreen>([] { return std::string("Title"); },
                                                 std::move(items), start);
        // The pointer is taken before the move, since the Context owns the menu afterwards. It
        // must not be dereferenced once the menu has been popped.
        auto* raw = menu.get();
        ctx.push(std::move(menu));
        return raw;
    }

    // Menu lines queued since the last stop, flagged as menu lines.
    std::vector<std::string> menuLines() const {
        // This local hides the fixture's `out`, the recording back end. The line being said is
        // added before the queued ones, so the result is in speaking order.
        std::vector<std::string> out;
        if (speech.current.kind == Speech::Item::Line && speech.current.menuLine)
            out.push_back(speech.current.text);
        for (const auto& item : speech.queue)
            if (item.kind == Speech::Item::Line && item.menuLine) out.push_back(item.text);
        return out;
    }

    std::vector<std::string> chosen;
};

TEST_F(MenuTest, MovementAndEdges) {
    struct Case {
        std::size_t start;
        Action action;
        bool repeat;
        std::size_t index;
        std::string said;
    };
    // In the edge rows the index stays put and the text gains a prefix from the language table: Up
    // at index 0 gives "Top, One", Down at index 2 gives "Bottom, Three".
    const Case cases[] = {
        {0, Action::Down, false, 1, "Two"},          {1, Action::Up, false, 0, "One"},
        {0, Action::End, false, 2, "Three"},         {2, Action::Home, false, 0, "One"},
        {1, Action::Down, true, 2, "Three"}, // repeats move too
        {0, Action::Up, false, 0, "Top, One"},       {0, Action::Home, false, 0, "Top, One"},
        {0, Action::Up, true, 0, "Top, One"},        {2, Action::Down, false, 2, "Bottom, Three"},
        {2, Action::End, false, 2, "Bottom, Three"}, {2, Action::Down, true, 2, "Bottom, Three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "start " << c.start << " action " << static_cast<int>(c.action));
        // A new menu for each row makes its start index count again, and the pop at the end of the
        // loop keeps the rows independent.
        auto* menu = pushMenu({"One", "Two", "Three"}, c.start);
        // With an older line waiting, a move that only queued its text would leave more than one
        // entry in lines() and fail.
        speech.say("older line");
        // Counted after the push, so a sound played on entering could not be taken for the move
        // sound.
        const auto sounds = audio.oneShotCount();
        ctx.input({c.action, true, c.repeat});
        EXPECT_EQ(audio.oneShotCount(), sounds + 1) << "the move or edge sound";
        EXPECT_EQ(menu->index, c.index);
        EXPECT_THAT(lines(), ElementsAre(c.said)) << "interrupts, then says the line";
        EXPECT_THAT(menuLines(), ElementsAre(c.said)) << "as a menu line";
        ctx.pop();
    }
    EXPECT_THAT(chosen, IsEmpty());
}

TEST_F(MenuTest, IgnoredInputs) {
    auto* menu = pushMenu({"One", "Two", "Three"}, 1);
    // Clears the title and line queued by the push, so the empty queue at the end speaks only for
    // the ignored inputs.
    speech.stop();
    for (Action action : {Action::Left, Action::Right, Action::TurnInfo, Action::Delete})
        ctx.input({action, true, false});
    ctx.input({Action::Down, false, false}); // a key-up
    EXPECT_EQ(menu->index, 1u);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(MenuTest, HoldingDownRunsThroughTheListThenKeepsReportingTheEdge) {
    std::vector<std::string> labels;
    for (int i = 1; i <= 10; ++i)
        labels.push_back("Line " + std::to_string(i));
    auto* menu = pushMenu(labels);
    press(Action::Down);
    for (int i = 0; i < 12; ++i) {
        press(Action::Down, true);
        const std::size_t expected = std::min(i + 2, 9);
        EXPECT_EQ(menu->index, expected);
        EXPECT_THAT(lines(),
                    ElementsAre(i + 2 <= 9 ? labels[expected] : "Bottom, " + labels[expected]));
    }
}

TEST_F(MenuTest, EdgeWithoutBorderSoundIsOnlySpoken) {
    for (bool border : {true, false}) {
        SCOPED_TRACE(border);
        // The setting affects only the sound: the spoken edge text must be the same in both
        // passes, while the count grows by one with the setting on and by none with it off.
        settings.borderSound = border;
        auto* menu = pushMenu({"One", "Two"});
        const auto sounds = audio.oneShotCount();
        press(Action::Up);
        EXPECT_EQ(menu->index, 0u);
        EXPECT_THAT(lines(), ElementsAre("Top, One"));
        EXPECT_EQ(audio.oneShotCount(), sounds + (border ? 1 : 0));
        ctx.pop();
    }
}

TEST_F(MenuTest, StartIndexIsClampedToTheLastItem) {
    // Start 5 in a list of three becomes 2. An empty list has no last item, and size() - 1 would
    // wrap around for an unsigned type, so its index has to be 0.
    EXPECT_EQ(pushMenu({"One", "Two", "Three"}, 5)->index, 2u);
    EXPECT_EQ(pushMenu({}, 5)->index, 0u);
}

TEST_F(MenuTest, NewMenuSaysTitleThenLineResumedMenuOnlyTheLine) {
    auto* below = pushMenu({"One", "Two"}, 1);
    EXPECT_THAT(lines(), ElementsAre("Title", "Two"));
    EXPECT_THAT(menuLines(), ElementsAre("Two")) << "the title is an ordinary line";

    // Covering the menu and popping the cover resumes it, which is how this test reaches the
    // shorter announcement.
    pushMenu({"Other"});
    ctx.pop();
    EXPECT_THAT(lines(), ElementsAre("Two"));

    // Both fields are set while the menu is still on top and take effect at its next resume: first
    // the pending text, then the title, then the focused line.
    below->announceTitle = true;
    below->pending = "Game over";
    pushMenu({"Other"});
    ctx.pop();
    EXPECT_THAT(lines(), ElementsAre("Game over", "Title", "Two"));
    EXPECT_FALSE(below->announceTitle);
    EXPECT_TRUE(below->pending.empty());

    // A second cover and resume without setting the fields again shows that they were used up by
    // the first one.
    pushMenu({"Other"});
    ctx.pop();
    EXPECT_THAT(lines(), ElementsAre("Two")) << "both one-shot fields were cleared";
}

TEST_F(MenuTest, EmptyMenuSaysItsTitleAndOnlyBackWorks) {
    pushMenu({"Below"});
    auto* empty = pushMenu({});
    EXPECT_THAT(lines(), ElementsAre("Title"));
    // None of these may look up an item, as even index 0 is out of range in an empty list.
    for (Action action : {Action::Down, Action::Up, Action::End, Action::Activate})
        press(action);
    EXPECT_EQ(ctx.top(), empty);
    Picture picture;
    empty->picture(ctx, picture);
    // The picture reports "nothing selected" as -1, although the menu's own index is 0 when it is
    // empty.
    EXPECT_EQ(picture.selected, -1);
    EXPECT_THAT(picture.items, IsEmpty());
    press(Action::Back);
    // Compares addresses only; the popped menu must not be read through this pointer.
    EXPECT_NE(ctx.top(), empty);
}

TEST_F(MenuTest, ActivateAndSpaceChooseOnceEvenWhenHeld) {
    pushMenu({"One", "Two"}, 1);
    const auto sounds = audio.oneShotCount();
    press(Action::Activate);
    press(Action::Activate, true);
    press(Action::Activate, true);
    release(Action::Activate);
    press(Action::Space);
    press(Action::Space, true);
    // Five key-downs give two choices, one for the first press of each key, because the repeats
    // are ignored.
    EXPECT_THAT(chosen, ElementsAre("Two", "Two"));
    EXPECT_EQ(audio.oneShotCount(), sounds + 2) << "one select sound per choice";
}

TEST_F(MenuTest, ItemWithoutActionOnlyStopsSpeech) {
    pushMenu({"One"}, 0, false);
    speech.say("older");
    press(Action::Activate);
    // The title and line from the push are gone along with "older", so the key cuts speech even
    // though there is nothing to run.
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_EQ(ctx.screens.size(), 1u);
}

TEST_F(MenuTest, ChoosingAnItemThatPopsTheMenuResumesTheOneBelow) {
    pushMenu({"Below one", "Below two"}, 1);
    auto* top = pushMenu({"Close"});
    // The action removes the very menu whose input is still running, so code that follows the
    // action call must not count on that menu.
    top->items[0].action = [](Context& c) { c.pop(); };
    press(Action::Activate);
    EXPECT_NE(ctx.top(), top);
    EXPECT_THAT(lines(), ElementsAre("Below two"));
}

TEST_F(MenuTest, BackPopsOrCallsItsOwnFunctionButNotOnRepeat) {
    pushMenu({"Below"});
    auto* menu = pushMenu({"One"});
    int backs = 0;
    // With its own function set, Back leaves the stack alone; the menu closes only if that
    // function pops it.
    menu->back = [&](Context&) { ++backs; };
    press(Action::Back);
    press(Action::Back, true);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(ctx.top(), menu);

    // An empty function brings back the default, which pops the menu, and the repeat rule has to
    // hold for that path too.
    menu->back = nullptr;
    press(Action::Back, true);
    EXPECT_EQ(ctx.top(), menu) << "a held Back does not pop";
    press(Action::Back);
    EXPECT_NE(ctx.top(), menu);
}

TEST_F(MenuTest, HelpSaysTheMenuHelpOrTheTitleAndLine) {
    auto* menu = pushMenu({"One", "Two"}, 1);
    press(Action::Help);
    // Only the help text is left, so help interrupts the title and line that the push had queued.
    EXPECT_THAT(lines(), ElementsAre("Menu help"));
    menu->helpTitle = true;
    press(Action::Help);
    EXPECT_THAT(lines(), ElementsAre("Title", "Two"));
}

TEST_F(MenuTest, AnnounceQueuesTheFocusedLineWithoutInterrupting) {
    auto* menu = pushMenu({"One", "Two"}, 1);
    speech.stop();
    speech.say("older");
    // "older" stays in front of the new line, unlike after a movement key, which clears what was
    // waiting.
    menu->announce(ctx);
    EXPECT_THAT(lines(), ElementsAre("older", "Two"));
}

TEST_F(MenuTest, PictureEvaluatesLabelsEachTime) {
    int count = 0;
    auto menu = std::make_unique<MenuScreen>(
        nullptr,
        std::vector<MenuItem>{{[] { return std::string("Fixed"); }, {}},
                              {[&count] { return "Players: " + std::to_string(count); }, {}}},
        1);
    // The menu is never pushed, as picture() needs only the Context passed to it. The same Picture
    // is filled twice, so the second call has to replace the items, not append to them.
    Picture picture;
    menu->picture(ctx, picture);
    EXPECT_EQ(picture.title, "") << "no title function";
    EXPECT_THAT(picture.items, ElementsAre("Fixed", "Players: 0"));
    EXPECT_EQ(picture.selected, 1);
    count = 3;
    menu->picture(ctx, picture);
    EXPECT_THAT(picture.items, ElementsAre("Fixed", "Players: 3"));
    EXPECT_EQ(menu->music(), "Menus/menu_music");
    EXPECT_EQ(menu->title(ctx), "");
}

// A derived menu sees clicks through its own input.
class CountingMenu : public MenuScreen {
public:
    using MenuScreen::MenuScreen;
    // Counts first and then hands the input on, so the menu behaves as usual while a click that
    // bypassed the override would leave the count at 0.
    void input(Context& ctx, const Input& in) override {
        if (in.action == Action::Activate) ++activations;
        MenuScreen::input(ctx, in);
    }
    int activations = 0;
};

TEST_F(MenuTest, ClickFocusesTheLineAndActivatesItThroughTheVirtualInput) {
    std::vector<MenuItem> items;
    items.push_back({[] { return std::string("Speaks"); }, {}});
    items.push_back(
        {[] { return std::string("Acts"); }, [this](Context&) { chosen.push_back("Acts"); }});
    auto owned = std::make_unique<CountingMenu>(nullptr, std::move(items), 0);
    auto* menu = owned.get();
    ctx.push(std::move(owned));

    // One below the range, the first index past the two items, and one far outside: each must
    // leave the focus at 0.
    for (int outside : {-1, 2, 100}) {
        menu->click(ctx, outside);
        EXPECT_EQ(menu->index, 0u);
    }
    menu->click(ctx, 1);
    EXPECT_EQ(menu->index, 1u);
    EXPECT_EQ(menu->activations, 1);
    EXPECT_THAT(chosen, ElementsAre("Acts"));

    speech.say("older");
    // A line without an action is focused and spoken, cutting "older", but no Activate reaches
    // input(), so the count stays at 1.
    menu->click(ctx, 0);
    EXPECT_EQ(menu->index, 0u);
    EXPECT_EQ(menu->activations, 1);
    EXPECT_THAT(lines(), ElementsAre("Speaks"));
}

TEST_F(MenuTest, FocusIsRepairedWhenADerivedMenuShrinksItsItems) {
    auto* menu = pushMenu({"One", "Two", "Three"}, 2);
    // Leaves index 2 pointing past a list of one item. The next input has to pull it back to 0
    // before it looks up the action.
    menu->items.resize(1);
    press(Action::Activate);
    EXPECT_EQ(menu->index, 0u);
    EXPECT_THAT(chosen, ElementsAre("One"));
}

} // namespace
} // namespace qbk
