/*
 * Runs the shared life of the casino's menus: keys, notices, answers and forms. On a tick the menu
 * first checks the connection, then speaks waiting notices, then hands one answer to reply, where
 * derived menus take theirs and pass the rest on. ask opens a dialog whose callback may come after
 * the menu is gone, so the alive flag is shared with it. Confirming sets formAnswered, which
 * decides whether the next answer waits for the current speech or cuts it.
 */
#include "casino/OnlineMenu.h"

#include "casino/Announcer.h"
#include "casino/OnlineScreen.h"
#include "core/Context.h"
#include "net/AccountErrors.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "speech/Speech.h"

#include <utility>

namespace qbk {

OnlineMenu::OnlineMenu(OnlineScreen* onlineScreen, std::function<std::string()> title)
    : MenuScreen(std::move(title), {}, 0), onlineScreen(onlineScreen) {
    back = [](Context& ctx) { ctx.pop(); };
}

// Tells a form callback that still holds the flag not to touch this menu.
OnlineMenu::~OnlineMenu() {
    *alive = false;
}

void OnlineMenu::input(Context& ctx, const Input& in) {
    // A second request before the first one's answer would be refused or lost;
    // every key that chooses a line waits for it.
    const bool chooses = in.action == Action::Activate || in.action == Action::Space;
    if (in.down) formAnswered = false; // the next answer is to this key
    // Keys other than these two still pass on to MenuScreen while a request is pending.
    if (in.down && chooses && ctx.online && ctx.online->busy()) return;
    MenuScreen::input(ctx, in);
}

void OnlineMenu::update(Context& ctx, double) {
    if (!ctx.online || ctx.online->state() != net::ConnectionState::Connected) {
        ctx.backTo(onlineScreen);
        return;
    }
    net::Notice notice;
    // The top is tested before each poll, so a notice is not taken from the queue once another
    // screen is on top.
    while (announcesNotices() && ctx.top() == this && ctx.online->pollNotice(notice))
        announceNotice(ctx, notice);
    net::Reply answer;
    // One answer a tick: reply may open or close menus, and the next answer then goes to whichever
    // is on top.
    if (ctx.top() == this && ctx.online->pollReply(answer)) reply(ctx, answer);
}

void OnlineMenu::reply(Context& ctx, const net::Reply& r) {
    if (!ctx.lang || !ctx.speech) return;
    const Lang& lang = *ctx.lang;
    // An answer cuts the line being said, never the news waiting behind it;
    // the answer to a form lets the line the dialog's closing brought end.
    Speech& speech = *ctx.speech;
    // Cleared as it is read, so a confirmed form changes the manner of one answer only.
    const bool afterForm = std::exchange(formAnswered, false);
    const auto say = [&](const std::string& text) {
        if (afterForm)
            speech.say(text);
        else
            speech.answer(text);
    };
    if (r.type == "account_error") {
        say(net::accountErrorText(lang, r, true));
    } else if (r.type == "password_changed") {
        say(lang.get("platform.password_changed"));
    } else if (r.type == "logged_out") {
        toAccountMenu(ctx, onlineScreen, lang.get("platform.logged_out"));
    } else if (r.type == "account_deleted") {
        toAccountMenu(ctx, onlineScreen, lang.get("platform.account_deleted"));
    } else if (r.type == "ignored" || r.type == "unignored" || r.type == "reported") {
        say(lang.format("platform.player_" + r.type, {{"name", r.name}}));
    } else if (r.type == "moderated") {
        std::string key = "platform.moderated_" + r.what;
        // For example a ban with number 0 takes the key platform.moderated_ban_forever, one with
        // number 3 platform.moderated_ban with n = 3.
        if (r.what == "ban" && r.number == 0) key += "_forever";
        // A mute of no minutes is how a mute is lifted.
        if (r.what == "mute" && r.number == 0) key = "platform.moderated_unmute";
        say(lang.format(key, {{"name", r.name}, {"n", r.number}}));
    }
}

void OnlineMenu::ask(Context& ctx, const std::string& title, std::vector<FormField> fields,
                     Answer answer) {
    if (!ctx.showForm) {
        if (ctx.speech && ctx.lang)
            ctx.speech->sayNow(ctx.lang->get("platform.online_unavailable"));
        return;
    }
    // The dialog answers after this call returns; by then the menu may be gone.
    const std::size_t count = fields.size();
    ctx.showForm(title, std::move(fields),
                 [&ctx, this, flag = alive, count,
                  answer = std::move(answer)](bool ok, std::vector<FormField> answered) {
                     // Must come first: with the menu gone, its members may not be read, and
                     // formAnswered and speakFocused belong to it.
                     if (!*flag) return;
                     // The count is checked so that an answer may index its fields directly, as
                     // PlayerMenu::askOne does with f[0].
                     if (ok && answered.size() != count) {
                         log("online: a form came back with the wrong number of fields");
                         return;
                     }
                     if (ok) {
                         formAnswered = true;
                         if (answer) answer(ctx, std::move(answered));
                         return;
                     }
                     if (ctx.speech) ctx.speech->stop();
                     speakFocused(ctx, {});
                 });
}

std::unique_ptr<OnlineMenu> makeOnlineConfirm(Context& ctx, OnlineScreen* onlineScreen,
                                              std::string title,
                                              std::function<void(Context&)> action) {
    auto menu = std::make_unique<OnlineMenu>(onlineScreen, [title] { return title; });
    Lang* lang = ctx.lang;
    menu->items.push_back({[lang] { return lang->get("platform.yes"); },
                           [action = std::move(action)](Context& c) {
                               auto fn = action; // the popped menu dies with this call
                               c.pop();
                               if (fn) fn(c);
                           }});
    menu->items.push_back(
        {[lang] { return lang->get("platform.no"); }, [](Context& c) { c.pop(); }});
    menu->index = 1;
    menu->helpTitle = true;
    return menu;
}

void toAccountMenu(Context& ctx, OnlineScreen* onlineScreen, std::string text) {
    // Unwinds to the online screen before pushing, so the account menu replaces the casino's menus
    // instead of lying on them.
    ctx.backTo(onlineScreen);
    ctx.push(makeAccountMenu(ctx, onlineScreen, std::move(text)));
}

} // namespace qbk
