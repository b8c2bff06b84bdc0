// The game view's window title over a real screen stack.

#include "core/CoreFixture.h"
#include "core/ProbeScreen.h"
#include "shell/window/ShellRules.h"

#include <gtest/gtest.h>

namespace qbk {
namespace {

// Pushes titled and untitled probe screens onto the fixture's context and checks after each push
// that the title is the program name plus the topmost non-empty screen title.
class WindowTitleTest : public test::CoreFixture {
protected:
    void push(const std::string& title) {
        ctx.push(std::make_unique<test::ProbeScreen>(title, events));
    }
};

TEST_F(WindowTitleTest, FirstTitleFromTheTopDown) {
    EXPECT_EQ(gameViewTitle(ctx), "Quellbeck");
    push("");
    EXPECT_EQ(gameViewTitle(ctx), "Quellbeck") << "no screen has a title";
    push("Main menu");
    EXPECT_EQ(gameViewTitle(ctx), "Quellbeck - Main menu");
    push("");
    EXPECT_EQ(gameViewTitle(ctx), "Quellbeck - Main menu") << "an untitled top shows the one below";
    // Three screens lie below this one, and its title hides the older "Main menu".
    push("Archery");
    EXPECT_EQ(gameViewTitle(ctx), "Quellbeck - Archery");
}

} // namespace
} // namespace qbk
