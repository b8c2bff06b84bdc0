/*
 * Builds the account menus of the online casino: the one before login, the screen that hands over
 * a recovery key, the player's own account and the admin's tools. Items that need input open a
 * form with ask; its callback checks the fields, speaks the reason if one fails, and otherwise
 * sends the request through ctx.online. Outcomes arrive later: reply() in AccountMenu moves on to
 * the casino menu or the recovery screen, and in AdminMenu it opens the list of reports. The
 * classes are private to this file and are made through the functions at its end.
 */
#include "casino/FormRules.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "casino/Texts.h"
#include "net/AccountErrors.h"
#include "net/OnlineClient.h"
#include "net/RecoveryKey.h"
#include "res/Paths.h"

namespace qbk {
namespace {

using online::field;
using online::label;
using online::sayKeyNow;

// `which` holds positions in the form, counted in the order the fields were given to ask. Login
// passes {0, 1}, the name and the password, and leaves out the check box at 2, which is read
// through `ticked`. It stops at the first empty field, so the message is spoken once however many
// are missing.
bool filled(Context& ctx, const std::vector<FormField>& fields, std::initializer_list<int> which) {
    for (int i : which)
        if (fields[static_cast<std::size_t>(i)].value.empty()) {
            sayKeyNow(ctx, "platform.account_fill_all");
            return false;
        }
    return true;
}

// The qualified call inside reaches the rule in online; this wrapper adds the spoken reason.
bool validName(Context& ctx, const std::string& name) {
    if (online::validName(name)) return true;
    sayKeyNow(ctx, "platform.account_name_invalid");
    return false;
}

// True lets the caller send. Otherwise one reason is spoken, for the password itself or for the
// two entries that differ.
bool validPair(Context& ctx, const std::string& password, const std::string& confirmation) {
    switch (online::checkPasswordPair(password, confirmation)) {
    case online::PasswordCheck::Ok:
        return true;
    case online::PasswordCheck::Invalid:
        sayKeyNow(ctx, "platform.account_password_invalid");
        return false;
    case online::PasswordCheck::Mismatch:
        sayKeyNow(ctx, "platform.account_password_mismatch");
        return false;
    }
    // Reached by a value outside the cases above: refused without a message.
    return false;
}

// Connected, not logged in: log in, register, recover.
class AccountMenu : public OnlineMenu {
public:
    // The items' functions capture `this`, so they may run only while this menu exists. `message`
    // is handed on through `pending`.
    AccountMenu(Context& ctx, OnlineScreen* onlineScreen, std::string message)
        : OnlineMenu(onlineScreen, label(ctx, "platform.account_menu")) {
        pending = std::move(message);
        items.push_back({label(ctx, "platform.login"), [this](Context& c) { login(c); }});
        items.push_back({label(ctx, "platform.register"), [this](Context& c) { signUp(c); }});
        items.push_back(
            {label(ctx, "platform.forgot_password"), [this](Context& c) { recover(c); }});
        items.push_back({label(ctx, "platform.back"), leave()});
        // The back key does the same as the last item, so both ways out close the connection.
        back = leave();
    }

    bool announcesNotices() const override { return false; }

    // Handles the answers to the three forms. Other types are dropped here and not passed to
    // OnlineMenu::reply, as AdminMenu does. ctx.replace puts another screen in this menu's place,
    // so no member is used after it.
    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "logged_in") {
            ctx.replace(makeCasinoMenu(ctx, onlineScreen));
        } else if (r.type == "registered") {
            // The key comes with this one reply, so a new account passes through the recovery
            // screen before the casino menu.
            ctx.replace(makeRecoveryScreen(ctx, onlineScreen, r.recovery));
        } else if (r.type == "account_error") {
            if (ctx.speech && ctx.lang)
                ctx.speech->sayNow(net::accountErrorText(*ctx.lang, r, false));
        }
    }

private:
    // Captures the screen pointer and not `this`, so the function does not need the menu while
    // backTo is leaving it.
    std::function<void(Context&)> leave() {
        return [screen = onlineScreen](Context& c) {
            c.online->disconnect();
            c.backTo(screen);
        };
    }

    // The callback reads the fields by position: 0 name, 1 password, 2 remember. Only emptiness is
    // checked here; a refused login comes back as "account_error" in reply().
    void login(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.login"),
            {field(ctx, "platform.field_name", FormField::Text, ctx.online->name()),
             field(ctx, "platform.field_password", FormField::Password),
             field(ctx, "platform.field_remember", FormField::CheckBox, {}, true)},
            [](Context& c, std::vector<FormField> f) {
                if (!filled(c, f, {0, 1})) return;
                c.online->login(f[0].value, f[1].value, f[2].ticked);
            });
    }

    // The || stops at the first check that fails, so a bad name and a bad password give one
    // message, the name's. The confirmation sits at 2, which puts the remember box at 3.
    void signUp(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.register"),
            {field(ctx, "platform.field_name", FormField::Text),
             field(ctx, "platform.field_password", FormField::Password),
             field(ctx, "platform.field_confirm", FormField::Password),
             field(ctx, "platform.field_remember", FormField::CheckBox, {}, true)},
            [](Context& c, std::vector<FormField> f) {
                if (!validName(c, f[0].value) || !validPair(c, f[1].value, f[2].value)) return;
                c.online->registerAccount(f[0].value, f[1].value, f[3].ticked);
            });
    }

    // The name and recovery key at 0 and 1 must be filled, and the new password at 2 must match 3.
    // The box is therefore at 4; a field added before it shifts these indexes.
    void recover(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.forgot_password"),
            {field(ctx, "platform.field_name", FormField::Text, ctx.online->name()),
             field(ctx, "platform.field_recovery", FormField::Text),
             field(ctx, "platform.field_new_password", FormField::Password),
             field(ctx, "platform.field_confirm", FormField::Password),
             field(ctx, "platform.field_remember", FormField::CheckBox, {}, true)},
            [](Context& c, std::vector<FormField> f) {
                if (!filled(c, f, {0, 1}) || !validPair(c, f[2].value, f[3].value)) return;
                c.online->recover(f[0].value, f[1].value, f[2].value, f[4].ticked);
            });
    }
};

// Hands over the recovery key once, right after registering.
class RecoveryScreen : public OnlineMenu {
public:
    // Copies and saves the key while the screen is being built, so both are done before the player
    // hears anything from it. ctx.lang and ctx.online must be set. `spoken` is filled in the
    // initialiser list because the text put in `pending` needs it.
    RecoveryScreen(Context& ctx, OnlineScreen* onlineScreen, std::string key)
        : OnlineMenu(onlineScreen, {}), spoken(net::recoverySpokenForm(key)) {
        const Lang& lang = *ctx.lang;
        const std::string written = net::recoveryWrittenForm(key);
        // Copied whether or not the document can be saved afterwards.
        if (ctx.copyText) ctx.copyText(written);
        const net::RecoveryDocument doc = net::recoveryDocument(lang, ctx.online->name(), key);
        std::string status;
        // A saved document is the one reported, even though the key was copied too. The clipboard
        // is mentioned when saving fails or is not offered; with neither, `status` stays empty and
        // the message goes straight on to the advice to keep the key.
        if (ctx.saveDocument && ctx.saveDocument(doc.fileName, doc.content)) {
            log("online: recovery document saved");
            status = lang.format("platform.recovery_saved", {{"file", doc.fileName}});
        } else if (ctx.copyText) {
            status = lang.get("platform.recovery_copied");
        }
        // The key resets the password: it is said, never written to the log.
        pending = lang.format("platform.account_created", {{"key", spoken}}) + " " + status + " " +
                  lang.get("platform.recovery_keep");
        // Set together with `pending`, whose text now contains the key.
        pendingSecret = true;
        // Says the key alone, without the sentences around it. stop() comes first so that the key
        // is not left waiting behind the speech in progress.
        items.push_back({label(ctx, "platform.recovery_repeat"), [this](Context& c) {
                             if (!c.speech) return;
                             c.speech->stop();
                             c.speech->saySecret(spoken);
                         }});
        // Continuing and going back lead to the same place, the casino menu: the account already
        // exists, so there is no return to the login menu.
        items.push_back({label(ctx, "platform.recovery_continue"), proceed()});
        back = proceed();
    }

    bool announcesNotices() const override { return false; }

private:
    // Replaces this screen and does not push on top of it, so the key's screen is not left
    // underneath the casino menu.
    std::function<void(Context&)> proceed() {
        return [screen = onlineScreen](Context& c) { c.replace(makeCasinoMenu(c, screen)); };
    }

    std::string spoken;
};

// The two lines that show a name are functions, not fixed texts: they ask the client each time
// they are called, so a rename shows without rebuilding the menu.
class MyAccountMenu : public OnlineMenu {
public:
    MyAccountMenu(Context& ctx, OnlineScreen* onlineScreen)
        : OnlineMenu(onlineScreen, label(ctx, "platform.casino_account")) {
        // Label functions receive no Context, so they carry these pointers themselves; both
        // objects must outlive the menu.
        Lang* lang = ctx.lang;
        net::OnlineClient* client = ctx.online;
        auto loginLine = [lang, client] {
            return lang->format("platform.login_name_line", {{"name", client->loginName()}});
        };
        // The same function gives the label and the speech, so choosing the line just says it
        // again.
        items.push_back({loginLine, [loginLine](Context& c) {
                             if (c.speech) c.speech->sayNow(loginLine());
                         }});
        // Shows name(), which rename() also offers as the starting text, and not the loginName()
        // of the line above.
        items.push_back(
            {[lang, client] {
                 return lang->format("platform.change_name", {{"name", client->name()}});
             },
             [this](Context& c) { rename(c); }});
        items.push_back(
            {label(ctx, "platform.change_password"), [this](Context& c) { changePassword(c); }});
        // Sent at once, with no form in between, unlike deleting the account, which asks for the
        // password.
        items.push_back({label(ctx, "platform.logout"), [](Context& c) { c.online->logout(); }});
        items.push_back(
            {label(ctx, "platform.delete_account"), [this](Context& c) { deleteAccount(c); }});
        // Just pops the menu; the connection stays open, unlike the back item of AccountMenu.
        items.push_back({label(ctx, "platform.back"), [](Context& c) { c.pop(); }});
    }

private:
    void rename(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.change_name_title"),
            {field(ctx, "platform.field_new_name", FormField::Text, ctx.online->name())},
            [](Context& c, std::vector<FormField> f) {
                if (filled(c, f, {0})) c.online->rename(f[0].value);
            });
    }

    // The old password at 0 only has to be present; the password rules and the comparison apply to
    // the new one at 1 and 2.
    void changePassword(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.change_password"),
            {field(ctx, "platform.field_old_password", FormField::Password),
             field(ctx, "platform.field_new_password", FormField::Password),
             field(ctx, "platform.field_confirm", FormField::Password)},
            [](Context& c, std::vector<FormField> f) {
                if (!filled(c, f, {0}) || !validPair(c, f[1].value, f[2].value)) return;
                c.online->changePassword(f[0].value, f[1].value);
            });
    }

    // Typing the password is also the confirmation: an empty field sends nothing.
    void deleteAccount(Context& ctx) {
        ask(ctx, ctx.lang->get("platform.delete_account_title"),
            {field(ctx, "platform.field_delete_password", FormField::Password)},
            [](Context& c, std::vector<FormField> f) {
                if (filled(c, f, {0})) c.online->deleteAccount(f[0].value);
            });
    }
};

class AdminMenu : public OnlineMenu {
public:
    AdminMenu(Context& ctx, OnlineScreen* onlineScreen)
        : OnlineMenu(onlineScreen, label(ctx, "platform.casino_admin")) {
        // Only sends the request. The list opens in reply() when "reports" arrives.
        items.push_back(
            {label(ctx, "platform.admin_reports"), [](Context& c) { c.online->requestReports(); }});
        items.push_back({label(ctx, "platform.admin_unban"), [this](Context& c) {
                             askName(
                                 c, "platform.admin_unban",
                                 [](Context& cc, const std::string& n) { cc.online->unban(n); });
                         }});
        // There is no separate unmute request: it is a mute of 0. The announcer reads a Muted
        // notice the same way, with a number below 1 meaning unmuted.
        items.push_back({label(ctx, "platform.admin_unmute"), [this](Context& c) {
                             askName(
                                 c, "platform.admin_unmute",
                                 [](Context& cc, const std::string& n) { cc.online->mute(n, 0); });
                         }});
        items.push_back({label(ctx, "platform.back"), [](Context& c) { c.pop(); }});
    }

    // `r` only signals that the reports are there; the entries are read from ctx.online, which
    // must have stored them by now. Other replies go on to OnlineMenu.
    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type != "reports") return OnlineMenu::reply(ctx, r);
        const Lang& lang = *ctx.lang;
        auto list =
            std::make_unique<OnlineMenu>(onlineScreen, label(ctx, "platform.admin_reports"));
        for (const auto& report : ctx.online->reports()) {
            std::string line = lang.format(
                "platform.report_line",
                {{"from", report.from},
                 {"name", report.name},
                 {"text", report.reason.empty() ? lang.get("platform.no_reason") : report.reason},
                 {"n", report.daysAgo}});
            // The text is captured by value, so the open list does not depend on the client's
            // reports staying as they are. The empty action makes it a line to read.
            list->items.push_back({[line] { return line; }, {}});
        }
        // Without this an empty answer would open a list with nothing in it.
        if (list->items.empty()) list->items.push_back({label(ctx, "platform.no_reports"), {}});
        ctx.push(std::move(list));
    }

private:
    // `title` is a language key, not a finished text. `send` is moved into the callback because
    // the form is answered after this function has returned.
    void askName(Context& ctx, const char* title,
                 std::function<void(Context&, const std::string&)> send) {
        ask(ctx, ctx.lang->get(title), {field(ctx, "platform.field_name", FormField::Text)},
            [send = std::move(send)](Context& c, std::vector<FormField> f) {
                if (filled(c, f, {0})) send(c, f[0].value);
            });
    }
};

} // namespace

// `pending` travels on as the menu's message, such as the reason the player is back here.
std::unique_ptr<OnlineMenu> makeAccountMenu(Context& ctx, OnlineScreen* onlineScreen,
                                            std::string pending) {
    return std::make_unique<AccountMenu>(ctx, onlineScreen, std::move(pending));
}

std::unique_ptr<OnlineMenu> makeRecoveryScreen(Context& ctx, OnlineScreen* onlineScreen,
                                               std::string recoveryKey) {
    return std::make_unique<RecoveryScreen>(ctx, onlineScreen, std::move(recoveryKey));
}

std::unique_ptr<OnlineMenu> makeMyAccountMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<MyAccountMenu>(ctx, onlineScreen);
}

std::unique_ptr<OnlineMenu> makeAdminMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<AdminMenu>(ctx, onlineScreen);
}

} // namespace qbk
