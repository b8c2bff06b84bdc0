/*
 * Supplies the defaults of a screen: cover, update and click do nothing, while announce and
 * picture both read the virtual title, so overriding title changes both.
 */
#include "core/Screen.h"

#include "core/Context.h"
#include "speech/Speech.h"

namespace qbk {

void Screen::cover(Context&) {}

void Screen::update(Context&, double) {}

void Screen::announce(Context& ctx) {
    auto text = title(ctx);
    if (!text.empty() && ctx.speech) ctx.speech->say(text);
}

std::string Screen::title(Context&) {
    return {};
}

std::string Screen::music() {
    return "Menus/menu_music";
}

void Screen::picture(Context& ctx, Picture& out) {
    out.title = title(ctx);
}

void Screen::click(Context&, int) {}

} // namespace qbk
