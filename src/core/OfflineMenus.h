#pragma once
// The menus that exist without a network: the main menu, the yes/no
// confirmation and quitting the program. The screens the main menu opens live
// in subsystems that build on this one (games, the latency test, the casino),
// so the main menu receives them as factories rather than knowing them.
// Window thread only.

#include "core/Screen.h"

#include <functional>
#include <memory>
#include <string>

namespace qbk {

class Context;

using ScreenFactory = std::function<std::unique_ptr<Screen>(Context&)>;

// What the main menu's items open. An empty factory leaves its item harmless:
// "online" then says that online play is unavailable, the others do nothing
// but the select sound.
struct MainMenuLinks {
    ScreenFactory games;   // the games menu
    ScreenFactory online;  // the online screen
    ScreenFactory latency; // the latency test
};

// Games, online, settings, latency test, quit; Back quits as well.
std::unique_ptr<Screen> makeMainMenu(Context& ctx, MainMenuLinks links);

// A yes/no question titled by the text of `titleKey`, starting on "no". Yes
// pops the question, then calls `yes`; no and Back only pop it.
std::unique_ptr<Screen> makeConfirm(Context& ctx, std::string titleKey,
                                    std::function<void(Context&)> yes);

// Quits the program, after asking when the setting confirmQuit is on.
void quitProgram(Context& ctx);

} // namespace qbk
