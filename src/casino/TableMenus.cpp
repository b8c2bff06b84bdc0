/*
 * Builds the menus for online tables: the list of open tables, the choice of game for a new one,
 * the table itself with its players, and the saved tables. A chosen line mostly just sends a
 * request through ctx.online; the outcome comes back later in reply(), where a "table" reply swaps
 * the list for the table menu and "table_left" closes it. Lists made from the client's snapshot
 * are refilled by rebuild(), which needs build() to push one id for each item. While the table
 * menu is on top, its update() also polls game events and opens the game screen on them. Actions
 * run long after build() has returned, so they carry ids and strings by value.
 */
#include "casino/Announcer.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "casino/SnapshotMenu.h"
#include "casino/Texts.h"
#include "games/IGame.h"
#include "net/FoldName.h"
#include "net/OnlineClient.h"
#include "res/Paths.h"
#include "speech/Speech.h"

#include <algorithm>
#include <cstdint>

namespace qbk {
namespace {

using online::label;

// A code of digits is said digit by digit: read as one number, "48213906"
// is forty-eight million, which nobody can type back.
std::string spokenCode(const std::string& code) {
    // One character that is not a digit leaves the whole code as it is, so "48A2" comes back
    // unchanged.
    if (code.empty() ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return code;
    std::string out;
    for (char c : code) {
        // The space goes before every digit but the first, so "4821" becomes "4 8 2 1" with
        // nothing trailing.
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

// {"Ann", "Ben"} gives "Ann, Ben" and an empty list gives an empty string, so callers test for
// emptiness first where a phrase is built around the names.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Everything about a table goes into one spoken line: host, game and seats first, then the
// optional parts, each bringing its own leading comma so that any of them can be missing.
std::string tableLine(Context& ctx, const net::TableInfo& t) {
    const Lang& lang = *ctx.lang;
    std::string line =
        lang.format("platform.table_line", {{"name", t.host},
                                            {"game", online::gameDisplayName(ctx, t.game)},
                                            {"n", t.players.size()},
                                            {"max", t.max}});
    // The names waited for are only looked at for a saved table, and left out when nobody is
    // missing.
    if (t.saved) {
        line += ", " + lang.format("platform.table_saved", {{"n", t.round}});
        if (!t.waiting.empty())
            line += ", " + lang.format("platform.table_waits_for", {{"names", joined(t.waiting)}});
    }
    if (t.isPrivate) line += ", " + lang.get("platform.table_private");
    if (t.playing) line += ", " + lang.get("platform.table_playing");
    return line;
}

// Lines are identified by table id, so the focus follows a table when others come and go: with the
// focus on id 7 at index 2, the closing of a table above it makes rebuild() find 7 again at index
// 1.
class TablesMenu : public SnapshotMenu<std::int32_t> {
public:
    // The title is a function, not a fixed string, so the number of tables is counted afresh
    // whenever it is asked for. It keeps a reference to ctx, which must outlive the menu.
    TablesMenu(Context& ctx, OnlineScreen* onlineScreen)
        : SnapshotMenu(onlineScreen, [&ctx] {
              return ctx.lang->format("platform.tables_title",
                                      {{"n", ctx.online->tables().size()}});
          }) {
        // Narrows the default mask, which watches all parts, so that unrelated changes in the
        // snapshot do not rebuild the list.
        watched = net::OnlineClient::bit(net::OnlineClient::Part::Tables);
    }

    // The table menu takes the place of this one instead of covering it, so leaving the table
    // leads to whatever lay under the list.
    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table") return ctx.replace(makeTableMenu(ctx, onlineScreen));
        OnlineMenu::reply(ctx, r);
    }

protected:
    void build(Context& ctx) override {
        for (const auto& t : ctx.online->tables()) {
            // The text is composed now and copied into the label, because t belongs to the
            // snapshot and may be gone when the line is read.
            std::string line = tableLine(ctx, t);
            const std::int32_t id = t.id;
            if (!t.isPrivate) {
                items.push_back(
                    {[line] { return line; }, [id](Context& c) { c.online->joinTable(id, ""); }});
            } else {
                // Without its code a private table only lets in the invited, who
                // leave the field empty.
                items.push_back({[line] { return line; },
                                 [this, id](Context& c) {
                                     FormField code;
                                     code.label = c.lang->get("platform.table_code_field");
                                     // One field is asked for, so the code typed is answered[0].
                                     // The table id travels by value through both lambdas, since
                                     // the list may be rebuilt while the form is open.
                                     ask(c, c.lang->get("platform.table_code_title"), {code},
                                         [id](Context& c2, std::vector<FormField> answered) {
                                             c2.online->joinTable(id, answered[0].value);
                                         });
                                 }});
            }
            ids.push_back(id);
        }
        // An empty list still gets one line, without an action, and its id of 0 keeps ids as long
        // as items.
        if (items.empty()) {
            items.push_back({label(ctx, "platform.tables_none"), {}});
            ids.push_back(0);
        }
    }
};

// A plain OnlineMenu is enough here: the lines come from games(), not from the snapshot, so they
// are filled once in the constructor.
class NewTableMenu : public OnlineMenu {
public:
    NewTableMenu(Context& ctx, OnlineScreen* onlineScreen)
        : OnlineMenu(onlineScreen, label(ctx, "platform.table_choose_game")) {
        for (const auto& game : games()) {
            if (!game.online) continue;
            // The id is copied into both lambdas, while the name is looked up each time the label
            // is read.
            items.push_back({[&ctx, id = game.id] { return online::gameDisplayName(ctx, id); },
                             [id = game.id](Context& c) { c.online->createTable(id, 8, false); }});
        }
        items.push_back({label(ctx, "platform.back"), [](Context& c) { c.pop(); }});
    }

    // A created table is announced by the same "table" reply as a joined one, so it is handled as
    // in the list of tables.
    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table") return ctx.replace(makeTableMenu(ctx, onlineScreen));
        OnlineMenu::reply(ctx, r);
    }
};

// rfind with position 0 tests only the start of the name: "Bot 3" matches, "Robot 3" and a bare
// "Bot" do not.
bool isBot(const std::string& name) {
    return name.rfind("Bot ", 0) == 0;
}

// A menu opened from the table menu: it gives way to the table menu as soon as
// the match starts or the user is no longer at the table, so that neither is
// missed behind it.
class AboveTableMenu : public OnlineMenu {
public:
    // tableMenu is not owned; it has to stay on the screen stack under this menu, as it is the
    // target of backTo().
    AboveTableMenu(Context& ctx, OnlineScreen* onlineScreen, Screen* tableMenu,
                   std::function<std::string()> title)
        : OnlineMenu(onlineScreen, std::move(title)), tableMenu(tableMenu),
          wasPlaying(ctx.online && ctx.online->currentTable().playing) {}

    void update(Context& ctx, double seconds) override {
        OnlineMenu::update(ctx, seconds);
        // The base update may have changed the stack, so the top is tested after it and not
        // before.
        if (ctx.top() != this || !ctx.online) return;
        const net::OnlineClient& client = *ctx.online;
        const bool playing = client.atTable() && client.currentTable().playing;
        // Only the change from not playing to playing counts. Being away from the table reads as
        // not playing, so a match joined later is noticed as well.
        if (playing && !wasPlaying) return ctx.backTo(tableMenu);
        wasPlaying = playing;
    }

    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table_left") {
            ctx.backTo(tableMenu);
            if (ctx.top() == tableMenu) ctx.pop();
            return;
        }
        OnlineMenu::reply(ctx, r);
    }

    Screen* tableMenu;
    bool wasPlaying; // a match already running when the menu opened is no news
};

// The lines are taken from the table once, at opening; ctx.online must not be null.
std::unique_ptr<OnlineMenu> makeTablePlayersMenu(Context& ctx, OnlineScreen* onlineScreen,
                                                 Screen* tableMenu) {
    auto menu = std::make_unique<AboveTableMenu>(ctx, onlineScreen, tableMenu,
                                                 label(ctx, "platform.table_players_title"));
    const net::OnlineClient& client = *ctx.online;
    const net::TableInfo& table = client.currentTable();
    const std::string me = net::foldName(client.name());
    // The host and an admin may ban. Both names go through foldName before they are compared, as
    // everywhere else in these menus.
    const bool mayBan = net::foldName(table.host) == me || client.admin();
    Lang* lang = ctx.lang;
    // The name and the line are passed apart because a spectator's line has words around the name,
    // while the ban needs the bare name. This lambda captures by reference as it only runs below;
    // the action inside it runs later and copies what it needs.
    auto add = [&](const std::string& name, std::string line) {
        MenuItem item{[line] { return line; }, {}};
        // Without an action the line is only read out: so it is for the user's own name, for bots,
        // and for everybody when the user may not ban.
        if (mayBan && net::foldName(name) != me && !isBot(name))
            item.action = [name, lang, onlineScreen, tableMenu](Context& c) {
                std::string title = lang->format("platform.table_ban_confirm", {{"name", name}});
                // The question is an AboveTableMenu too, so a match that starts closes it along
                // with the list beneath.
                auto ask = std::make_unique<AboveTableMenu>(c, onlineScreen, tableMenu,
                                                            [title] { return title; });
                ask->items.push_back({[lang] { return lang->get("platform.yes"); },
                                      [name](Context& cc) {
                                          cc.pop();
                                          cc.online->banFromTable(name);
                                      }});
                ask->items.push_back(
                    {[lang] { return lang->get("platform.no"); }, [](Context& cc) { cc.pop(); }});
                // The focus starts on "no", so that confirming twice in haste does not ban anyone.
                ask->index = 1;
                c.push(std::move(ask));
            };
        menu->items.push_back(std::move(item));
    };
    for (const auto& p : table.players)
        add(p, p);
    for (const auto& s : table.spectators)
        add(s, lang->format("platform.table_spectator_line", {{"name", s}}));
    return menu;
}

// The waiting room of a table. It stays until the "table_left" reply, and passes over to the game
// screen when an event calls for one.
class TableMenu : public SnapshotMenu<int> {
public:
    TableMenu(Context& ctx, OnlineScreen* onlineScreen)
        : SnapshotMenu(onlineScreen, [&ctx] { return tableTitle(ctx); }) {
        // Going back only asks to leave; the menu is popped when the "table_left" reply arrives,
        // not before.
        back = [](Context& c) { c.online->leaveTable(); };
        using C = net::OnlineClient;
        // The two bits form one mask, so a change in either part leads to a rebuild.
        watched = C::bit(C::Part::Table) | C::bit(C::Part::Account);
    }

    // Static because the title function handed to the base constructor calls it without a
    // TableMenu object. Away from a table it returns an empty title.
    static std::string tableTitle(Context& ctx) {
        const net::OnlineClient& client = *ctx.online;
        if (!client.atTable()) return {};
        const Lang& lang = *ctx.lang;
        const net::TableInfo& t = client.currentTable();
        std::string title =
            lang.format("platform.table_title", {{"name", t.host},
                                                 {"game", online::gameDisplayName(ctx, t.game)},
                                                 {"n", t.players.size()},
                                                 {"max", t.max}});
        if (t.saved) {
            title += " " + lang.format("platform.table_saved_title", {{"n", t.round}});
            if (!t.waiting.empty())
                title +=
                    " " + lang.format("platform.table_waiting", {{"names", joined(t.waiting)}});
        }
        if (!t.code.empty())
            title += " " + lang.format("platform.table_code", {{"code", spokenCode(t.code)}});
        // Seated as a spectator (the table is full or its game runs): said, or
        // the user would believe they play.
        const std::string me = net::foldName(client.name());
        // Being a spectator closes the title, after the seats and the code; a player gets the
        // title without it.
        for (const auto& s : t.spectators)
            if (net::foldName(s) == me) return title + " " + lang.get("platform.spectator_me");
        return title;
    }

    // Only a fresh press counts for these keys, so holding one down does not add or remove bots in
    // a row. The keys that belong to a running game are answered with a message that there is
    // none, and the rest go on to OnlineMenu.
    void input(Context& ctx, const Input& in) override {
        if (in.down && !in.repeat) {
            switch (in.action) {
            case Action::AddBot:
                return ctx.online->addBot();
            case Action::RemoveBot:
                return ctx.online->removeBot();
            case Action::CallTester:
                return ctx.online->callTester();
            case Action::TurnInfo:
            case Action::Score:
            case Action::SaveGame:
                return online::sayKeyNow(ctx, "platform.table_no_game");
            default:
                break;
            }
        }
        OnlineMenu::input(ctx, in);
    }

    void help(Context& ctx) override { online::sayKeyNow(ctx, "platform.table_help"); }

    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table_left") return ctx.pop();
        OnlineMenu::reply(ctx, r);
    }

    // Calls OnlineMenu::update and skips SnapshotMenu's, because the check for a rebuild has to
    // come after the events, which may put another screen on top.
    void update(Context& ctx, double seconds) override {
        OnlineMenu::update(ctx, seconds);
        if (ctx.top() != this || !ctx.online) return;
        net::OnlineClient& client = *ctx.online;
        net::GameEvent event;
        // The stack and the seat are tested again before each poll, and the poll comes last, so no
        // event is fetched once another screen has covered this menu.
        while (ctx.top() == this && client.atTable() && client.pollGameEvent(event)) {
            // This event is only spoken and opens no screen; the loop then goes on to the next
            // one.
            if (event.type == "archery_place") {
                if (ctx.speech)
                    ctx.speech->say(
                        ctx.lang->format("platform.leaderboard_place", {{"score", event.total},
                                                                        {"best", event.best},
                                                                        {"week", event.week},
                                                                        {"all", event.all}}));
                continue;
            }
            if (onlineScreen && onlineScreen->links.gameScreen) {
                // The event is moved into the new screen, so it must not be used after this line.
                // Returning at once leaves any further events unpolled here.
                ctx.push(onlineScreen->links.gameScreen(ctx, *onlineScreen, std::move(event)));
                return;
            }
            // With no game screen to open, the event is logged and dropped, and polling continues.
            log("online: no game screen for the event " + event.type);
        }
        if (ctx.top() == this && changedSinceBuilt(ctx)) rebuild(ctx);
    }

protected:
    // The lines by what they do, so that the focus stays on its line when the
    // start line comes or goes with the host.
    enum Line { Start, Players, Leave };

    // A guest has Players at index 0. Becoming host puts Start there, and rebuild() finds Players
    // again at index 1; when Start goes while focused, the focus falls on the first line.
    void build(Context& ctx) override {
        const net::OnlineClient& client = *ctx.online;
        const net::TableInfo& t = client.currentTable();
        const bool host = client.atTable() && net::foldName(t.host) == net::foldName(client.name());
        Lang* lang = ctx.lang;
        if (host) {
            // A saved table is resumed and a new one started by the same request; only the label
            // differs.
            items.push_back({label(ctx, t.saved ? "platform.table_resume" : "platform.table_start"),
                             [](Context& c) { c.online->startTable(); }});
            ids.push_back(Start);
        }
        // The count is read from the client when the label is spoken, not when the line is built.
        items.push_back({[lang, &client] {
                             return lang->format("platform.table_players",
                                                 {{"n", client.currentTable().players.size()}});
                         },
                         [this, screen = onlineScreen](Context& c) {
                             // Passes this menu along as the one to return to when the match
                             // starts or the table is left.
                             c.push(makeTablePlayersMenu(c, screen, this));
                         }});
        ids.push_back(Players);
        items.push_back(
            {label(ctx, "platform.table_leave"), [](Context& c) { c.online->leaveTable(); }});
        ids.push_back(Leave);
    }
};

// Lines are identified by the saved table's id, with 0 set aside for the "back" line.
class SavedTablesMenu : public SnapshotMenu<std::int64_t> {
public:
    SavedTablesMenu(Context& ctx, OnlineScreen* onlineScreen)
        : SnapshotMenu(onlineScreen, label(ctx, "platform.saved_title")) {
        watched = net::OnlineClient::bit(net::OnlineClient::Part::Saved);
    }

    void input(Context& ctx, const Input& in) override {
        if (in.down && !in.repeat && in.action == Action::Delete) {
            // The "back" line has id 0 and cannot be deleted; the bounds test comes first so that
            // ids is not read past its end.
            if (index >= ids.size() || ids[index] == 0) return;
            const std::int64_t id = ids[index];
            // The question repeats the line as the user heard it. The id is copied beside it, so
            // the deletion does not depend on the focus at the time of the answer.
            const std::string line = items[index].label();
            ctx.push(makeOnlineConfirm(
                ctx, onlineScreen,
                ctx.lang->format("platform.saved_delete_confirm", {{"line", line}}),
                [id](Context& c) { c.online->deleteSaved(id); }));
            return;
        }
        OnlineMenu::input(ctx, in);
    }

    void help(Context& ctx) override { online::sayKeyNow(ctx, "platform.saved_help"); }

    // A deletion takes two replies: "saved_deleted" sets a flag and asks for the list again, then
    // "saved_games" speaks both the deletion and the new state.
    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table") return ctx.replace(makeTableMenu(ctx, onlineScreen));
        if (r.type == "saved_deleted") {
            // Said with the list that comes back, which would cut it otherwise.
            afterDelete = true;
            ctx.online->requestSavedGames();
            return;
        }
        if (r.type == "saved_games") {
            if (ctx.online->savedGames().empty()) {
                // Said by the menu below as it comes back, before its line.
                std::string words = ctx.lang->get("platform.saved_none");
                // After the last saved table is deleted, the menu below says the deletion first
                // and then that none are left.
                if (afterDelete) words = ctx.lang->get("platform.saved_deleted") + " " + words;
                afterDelete = false;
                // The size is tested because it is unsigned: subtracting 2 from 1 would wrap round
                // to a huge index. If the screen below is not a menu, the cast gives null and the
                // words are dropped.
                if (ctx.screens.size() >= 2)
                    if (auto* below =
                            dynamic_cast<MenuScreen*>(ctx.screens[ctx.screens.size() - 2].get()))
                        below->pending = words;
                ctx.pop();
                return;
            }
            // Rebuilt here without waiting for update(), so that the line spoken below comes from
            // the new list. If the focused table was the one deleted, its id is gone and the first
            // line is read.
            rebuild(ctx);
            // Old speech is stopped before the new words are queued; stopping later would cut them
            // as well.
            if (ctx.speech) ctx.speech->stop();
            if (afterDelete) online::sayKeyNow(ctx, "platform.saved_deleted");
            afterDelete = false;
            speakFocused(ctx, {});
            return;
        }
        OnlineMenu::reply(ctx, r);
    }

protected:
    void build(Context& ctx) override {
        const Lang& lang = *ctx.lang;
        for (const auto& g : ctx.online->savedGames()) {
            std::string line =
                lang.format("platform.saved_line",
                            {{"game", online::gameDisplayName(ctx, g.game)}, {"n", g.round}});
            line += ", " + lang.format("platform.saved_with", {{"names", joined(g.players)}});
            // Zero days is said as "today", any other number through the phrase with a count.
            line +=
                ", " + (g.daysAgo == 0 ? lang.get("platform.saved_today")
                                       : lang.format("platform.saved_days", {{"n", g.daysAgo}}));
            const std::int64_t id = g.id;
            items.push_back(
                {[line] { return line; }, [id](Context& c) { c.online->openSaved(id); }});
            ids.push_back(id);
        }
        items.push_back({label(ctx, "platform.back"), [](Context& c) { c.pop(); }});
        // Keeps ids as long as items, and marks the line that input() refuses to delete.
        ids.push_back(0);
    }

private:
    // True from the "saved_deleted" reply until the next list arrives; both paths there clear it,
    // so a later refresh does not announce the deletion again.
    bool afterDelete = false;
};

} // namespace

// The menu classes are local to this source, so other code creates them through these functions
// and sees only an OnlineMenu.
std::unique_ptr<OnlineMenu> makeTablesMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<TablesMenu>(ctx, onlineScreen);
}

std::unique_ptr<OnlineMenu> makeNewTableMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<NewTableMenu>(ctx, onlineScreen);
}

std::unique_ptr<OnlineMenu> makeTableMenu(Context& ctx, OnlineScreen* onlineScreen) {
    auto menu = std::make_unique<TableMenu>(ctx, onlineScreen);
    // The table answers a join within moments of its words ("Joining the table
    // of Ann."), which the menu's opening would cut: they are said again first.
    if (ctx.speech) {
        std::string words;
        // Keeps ordinary lines only: menu lines would repeat a menu that is no longer there, and
        // secret ones must not be said again.
        auto keep = [&words](const Speech::Item& item) {
            if (item.kind != Speech::Item::Line || item.menuLine || item.secret) return;
            words += (words.empty() ? "" : " ") + item.text;
        };
        // The line being spoken comes before the queued ones, so the words are repeated in their
        // order, joined by spaces.
        keep(ctx.speech->current);
        for (const auto& item : ctx.speech->queue)
            keep(item);
        menu->pending = std::move(words);
    }
    return menu;
}

std::unique_ptr<OnlineMenu> makeSavedTablesMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<SavedTablesMenu>(ctx, onlineScreen);
}

} // namespace qbk
