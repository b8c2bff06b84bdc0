#pragma once
// The first screen: a greeting, the headphone hint and, on the very first
// start, how menus work; then the main menu takes over by itself. Any key
// skips the greeting. Window thread only.

#include "core/OfflineMenus.h"
#include "core/Screen.h"

namespace qbk {

class Lang;

class WelcomeScreen : public Screen {
public:
    // `links` go to the main menu that replaces this screen.
    explicit WelcomeScreen(MainMenuLinks links);

    // The first line it says.
    static std::string greeting(const Lang& lang);

    void enter(Context& ctx, bool resumed) override;
    void input(Context& ctx, const Input& in) override;
    void help(Context& ctx) override;
    std::string music() override;

private:
    void toMainMenu(Context& ctx);
    // Queues the step that replaces this screen by the main menu once speech
    // is over. Silencing speech keeps the step; by the time it runs the user
    // may have left another way, so it acts only while this screen is on top.
    void moveOnAfterSpeech(Context& ctx);

    MainMenuLinks links;
};

} // namespace qbk
