/*
 * Runs a spoken list menu: keys move a focus index, and each move stops the current speech, plays
 * a sound and speaks the new line. Lines are reached through lineCount(), lineLabel() and
 * chooseLine(), while `index` is the one focus shared by keys, clicks and the picture. Since the
 * list can shrink between calls, the index is bounded again before use. Actions may change or
 * retire the menu, so they run from copies.
 */
#include "core/MenuScreen.h"

#include "audio/AudioEngine.h"
#include "core/Context.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"

#include <algorithm>
#include <utility>

namespace qbk {
namespace {

void playEffect(Context& ctx, const char* name) {
    ctx.audio.play(soundPath(name), SoundKind::Effect, 0.0f, 1.0f, 1.0f);
}

void stopSpeech(Context& ctx) {
    if (ctx.speech) ctx.speech->stop();
}

} // namespace

MenuScreen::MenuScreen(std::function<std::string()> title, std::vector<MenuItem> items,
                       std::size_t start)
    : menuTitle(std::move(title)), items(std::move(items)) {
    // The parameter `items` has been moved from, so the member is read through `this`. A start of
    // 5 in a menu of 3 lines gives index 2.
    index = this->items.empty() ? 0 : std::min(start, this->items.size() - 1);
}

// Speaks in a fixed order: the pending message, the title, then the focused line. The message is
// cleared once handled, so it is not repeated on the next entry. A resumed menu leaves out its
// title unless `announceTitle` asks for it once.
void MenuScreen::enter(Context& ctx, bool resumed) {
    stopSpeech(ctx);
    if (!pending.empty()) {
        if (ctx.speech) {
            if (pendingSecret)
                ctx.speech->saySecret(pending);
            else
                ctx.speech->say(pending);
        }
        pending.clear();
        pendingSecret = false;
    }
    if ((!resumed || announceTitle) && menuTitle && ctx.speech) ctx.speech->say(menuTitle());
    announceTitle = false;
    speakFocused(ctx, {});
}

void MenuScreen::cover(Context&) {}

void MenuScreen::input(Context& ctx, const Input& in) {
    if (!in.down) return;
    const std::size_t count = lineCount();
    // An empty menu has no line to move to or choose, but Back must still work or the user could
    // not leave it.
    if (count == 0 && in.action != Action::Back) return;
    const std::size_t last = count == 0 ? 0 : count - 1;
    if (index > last) index = last; // a derived menu shrank `items` without refocusing
    switch (in.action) {
    case Action::Up:
        if (index > 0)
            moveTo(ctx, index - 1, false);
        else
            edge(ctx, "platform.first");
        break;
    case Action::Down:
        if (index < last)
            moveTo(ctx, index + 1, true);
        else
            edge(ctx, "platform.last");
        break;
    case Action::Home:
        if (index > 0)
            moveTo(ctx, 0, false);
        else
            edge(ctx, "platform.first");
        break;
    case Action::End:
        if (index < last)
            moveTo(ctx, last, true);
        else
            edge(ctx, "platform.last");
        break;
    case Action::Activate:
    case Action::Space: {
        // A held key would otherwise choose again and again, possibly in a menu the first choice
        // opened.
        if (in.repeat) break;
        stopSpeech(ctx);
        playEffect(ctx, "Menus/select");
        chooseLine(ctx, index);
        break;
    }
    case Action::Back:
        if (in.repeat) break;
        stopSpeech(ctx);
        if (back) {
            // Called through a copy, because the handler may replace `back` while it runs.
            auto fn = back;
            fn(ctx);
        } else {
            ctx.pop();
        }
        break;
    default:
        break;
    }
}

void MenuScreen::update(Context&, double) {}

// With `helpTitle` set, help repeats the title and the focused line; otherwise it gives the
// general menu help.
void MenuScreen::help(Context& ctx) {
    if (helpTitle && menuTitle) {
        stopSpeech(ctx);
        if (ctx.speech) ctx.speech->say(menuTitle());
        speakFocused(ctx, {});
    } else if (ctx.speech && ctx.lang) {
        ctx.speech->sayNow(ctx.lang->get("platform.menu_help"));
    }
}

void MenuScreen::announce(Context& ctx) {
    speakFocused(ctx, {});
}

std::string MenuScreen::title(Context&) {
    return {};
}

std::string MenuScreen::music() {
    return "Menus/menu_music";
}

void MenuScreen::picture(Context&, Picture& out) {
    out.title = menuTitle ? menuTitle() : std::string();
    const std::size_t count = lineCount();
    out.items.clear();
    out.items.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.items.push_back(lineLabel(i));
    // -1 stands for no selection in an empty menu.
    out.selected = count == 0 ? -1 : static_cast<int>(std::min(index, count - 1));
}

// The bounds check drops a click on a line that no longer exists. A choosable line goes through
// input(), so a click sounds and acts like the Activate key; another line is just focused and
// spoken.
void MenuScreen::click(Context& ctx, int line) {
    if (line < 0 || static_cast<std::size_t>(line) >= lineCount()) return;
    index = static_cast<std::size_t>(line);
    if (lineChoosable(index)) {
        input(ctx, Input{Action::Activate, true, false});
    } else {
        stopSpeech(ctx);
        speakFocused(ctx, {});
    }
}

void MenuScreen::speakFocused(Context& ctx, const std::string& prefix) {
    const std::size_t count = lineCount();
    if (count == 0 || !ctx.speech) return;
    if (index >= count) index = count - 1;
    ctx.speech->sayItem(prefix + lineLabel(index));
}

std::string MenuScreen::lineLabel(std::size_t line) const {
    const auto& label = items[line].label;
    return label ? label() : std::string();
}

void MenuScreen::chooseLine(Context& ctx, std::size_t line) {
    // A copy: the action may rebuild `items` or retire this menu.
    auto action = items[line].action;
    if (action) action(ctx);
}

void MenuScreen::moveTo(Context& ctx, std::size_t to, bool downwards) {
    // Set before speaking, because speakFocused() reads the line from `index`.
    index = to;
    stopSpeech(ctx);
    playEffect(ctx, downwards ? "Menus/move_down" : "Menus/move_up");
    speakFocused(ctx, {});
}

// The focus stays where it is. The text for `key` goes in front of the line's label, so the user
// hears both the limit and the current line as one item.
void MenuScreen::edge(Context& ctx, const char* key) {
    stopSpeech(ctx);
    if (ctx.settings && ctx.settings->borderSound) playEffect(ctx, "Menus/edge");
    speakFocused(ctx, ctx.lang ? ctx.lang->get(key) + ", " : std::string());
}

} // namespace qbk
