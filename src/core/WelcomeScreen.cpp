/*
 * Speaks the greeting and hands over to the main menu, either from a callback queued behind the
 * speech or at once on a key press. Both ways replace this screen, so nothing returns to it.
 */
#include "core/WelcomeScreen.h"

#include "core/Context.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"

namespace qbk {

WelcomeScreen::WelcomeScreen(MainMenuLinks links) : links(std::move(links)) {}

std::string WelcomeScreen::greeting(const Lang& lang) {
    return lang.get("platform.welcome");
}

void WelcomeScreen::enter(Context& ctx, bool) {
    Speech* speech = ctx.speech;
    // Without speech no callback could move the screen on, so the menu opens directly.
    if (!speech) {
        toMainMenu(ctx);
        return;
    }
    speech->stop();
    speech->pause(0.8);
    speech->say(greeting(*ctx.lang));
    speech->say(ctx.lang->get("platform.headphones"));
    if (ctx.settings && !ctx.settings->firstRunDone) {
        speech->say(ctx.lang->get("platform.menu_help"));
        // Marked when the hint is queued, not when it has been heard, so skipping it still counts
        // as the first run.
        ctx.settings->firstRunDone = true;
        ctx.settings->save();
    }
    moveOnAfterSpeech(ctx);
}

void WelcomeScreen::moveOnAfterSpeech(Context& ctx) {
    ctx.speech->then([&ctx, self = this] {
        // The pointer is only compared until it is known to be the top screen.
        if (ctx.top() == self) self->toMainMenu(ctx);
    });
}

void WelcomeScreen::input(Context& ctx, const Input& in) {
    if (!in.down || in.repeat) return;
    if (ctx.speech) ctx.speech->stop();
    toMainMenu(ctx);
}

void WelcomeScreen::help(Context& ctx) {
    if (!ctx.speech) return;
    ctx.speech->sayNow(ctx.lang->get("platform.menu_help"));
    // The help cut the greeting short, and with it the step that moves on.
    moveOnAfterSpeech(ctx);
}

std::string WelcomeScreen::music() {
    return "Menus/menu_music";
}

void WelcomeScreen::toMainMenu(Context& ctx) {
    ctx.replace(makeMainMenu(ctx, links));
}

} // namespace qbk
