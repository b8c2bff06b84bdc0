/*
 * Builds the main menu and the yes/no question as MenuScreen objects whose lines carry closures,
 * and decides whether quitting needs that question first. Each closure works on the Context handed
 * to it when the line is chosen, and a chosen screen is made by its factory only at that moment.
 * Leaving goes through quitProgram from both the quit line and Back.
 */
#include "core/OfflineMenus.h"

#include "core/Context.h"
#include "core/MenuScreen.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"

namespace qbk {
namespace {

std::function<std::string()> text(Context& ctx, std::string key) {
    return [lang = ctx.lang, key = std::move(key)] { return lang->get(key); };
}

void open(Context& ctx, const ScreenFactory& factory) {
    if (!factory) return;
    // A factory may return null; nothing is pushed then and the menu stays on top.
    if (auto screen = factory(ctx)) ctx.push(std::move(screen));
}

} // namespace

std::unique_ptr<Screen> makeMainMenu(Context& ctx, MainMenuLinks links) {
    std::vector<MenuItem> items;
    items.push_back(
        {text(ctx, "platform.games"), [games = links.games](Context& c) { open(c, games); }});
    items.push_back({text(ctx, "platform.online"), [online = links.online](Context& c) {
                         if (online && c.online)
                             open(c, online);
                         else if (c.speech)
                             c.speech->sayNow(c.lang->get("platform.online_unavailable"));
                     }});
    items.push_back({text(ctx, "platform.settings"), [](Context& c) {
                         if (c.openSettings) c.openSettings();
                     }});
    items.push_back(
        {text(ctx, "latency.title"), [latency = links.latency](Context& c) { open(c, latency); }});
    items.push_back({text(ctx, "platform.quit"), [](Context& c) { quitProgram(c); }});
    auto menu = std::make_unique<MenuScreen>(text(ctx, "platform.main_menu"), std::move(items), 0);
    // An empty back would pop the main menu itself, so Back is sent through the same question as
    // the quit line.
    menu->back = [](Context& c) { quitProgram(c); };
    return menu;
}

std::unique_ptr<Screen> makeConfirm(Context& ctx, std::string titleKey,
                                    std::function<void(Context&)> yes) {
    std::vector<MenuItem> items;
    items.push_back({text(ctx, "platform.yes"), [yes = std::move(yes)](Context& c) {
                         // The popped question lives until this input returns, but the
                         // copy keeps `yes` safe whatever it does to the stack.
                         auto fn = yes;
                         // Popping first matters: a screen pushed by the callback would otherwise
                         // be the one removed, leaving the question on the stack.
                         c.pop();
                         if (fn) fn(c);
                     }});
    items.push_back({text(ctx, "platform.no"), [](Context& c) { c.pop(); }});
    // Index 1 is the "no" line, so a hasty Enter does not confirm.
    auto menu = std::make_unique<MenuScreen>(text(ctx, std::move(titleKey)), std::move(items), 1);
    menu->helpTitle = true;
    return menu;
}

void quitProgram(Context& ctx) {
    if (ctx.settings && ctx.settings->confirmQuit) {
        ctx.push(makeConfirm(ctx, "platform.quit_confirm", [](Context& c) {
            // The menu below was resumed and queued its line; the user chose to
            // go, so nothing more is said while the window closes.
            if (c.speech) c.speech->stop();
            if (c.quit) c.quit();
        }));
        return;
    }
    if (ctx.quit) ctx.quit();
}

} // namespace qbk
