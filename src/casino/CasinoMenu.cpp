/*
 * Builds the casino's main menu and turns some of the server's answers into further menus. A line
 * either pushes a menu at once or sends a request through the client; the answer comes back later
 * through reply, which OnlineMenu::update calls while this menu is on top. Counts in the title and
 * lines are computed when the text is asked for, so they follow the client. Other answers go on to
 * OnlineMenu::reply.
 */
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "casino/Texts.h"
#include "net/OnlineClient.h"

namespace qbk {
namespace {

using online::label;

class CasinoMenu : public OnlineMenu {
public:
    CasinoMenu(Context& ctx, OnlineScreen* onlineScreen)
        : OnlineMenu(onlineScreen, [&ctx] {
              return ctx.lang->format(
                  "platform.casino_title",
                  {{"name", ctx.online->name()}, {"n", ctx.online->players().size()}});
          }) {
        net::OnlineClient& client = *ctx.online;
        Lang* lang = ctx.lang;
        items.push_back(
            {[lang, &client] {
                 return lang->format("platform.casino_tables", {{"n", client.tables().size()}});
             },
             [onlineScreen](Context& c) { c.push(makeTablesMenu(c, onlineScreen)); }});
        items.push_back({label(ctx, "platform.table_create"), [onlineScreen](Context& c) {
                             c.push(makeNewTableMenu(c, onlineScreen));
                         }});
        items.push_back({label(ctx, "platform.saved_title"),
                         [](Context& c) { c.online->requestSavedGames(); }});
        items.push_back(
            {[lang, &client] {
                 return lang->format("platform.casino_players", {{"n", client.players().size()}});
             },
             [onlineScreen](Context& c) { c.push(makePlayersMenu(c, onlineScreen)); }});
        items.push_back(
            {[lang, &client] {
                 return lang->format("platform.casino_all_players", {{"n", client.accounts()}});
             },
             [onlineScreen](Context& c) {
                 // Pushed before the request, so the menu is already on the stack with its loading
                 // line when the list comes.
                 c.push(makeAllPlayersMenu(c, onlineScreen));
                 c.online->requestAllPlayers();
             }});
        // Read once while the menu is built: a right gained or lost later changes nothing here
        // until the menu is made anew.
        if (client.admin())
            items.push_back({label(ctx, "platform.casino_admin"), [onlineScreen](Context& c) {
                                 c.push(makeAdminMenu(c, onlineScreen));
                             }});
        items.push_back({label(ctx, "platform.casino_account"), [onlineScreen](Context& c) {
                             c.push(makeMyAccountMenu(c, onlineScreen));
                         }});
        items.push_back({label(ctx, "platform.casino_leave"), leave()});
        back = leave();
    }

    void help(Context& ctx) override { online::sayKeyNow(ctx, "platform.casino_help"); }

    void reply(Context& ctx, const net::Reply& r) override {
        if (r.type == "table") {
            // Also reached by a friend's Join, which unwinds the stack to this level before it
            // sends.
            ctx.push(makeTableMenu(ctx, onlineScreen));
        } else if (r.type == "saved_games") {
            if (ctx.online->savedGames().empty())
                online::sayKeyNow(ctx, "platform.saved_none");
            else
                ctx.push(makeSavedTablesMenu(ctx, onlineScreen));
        } else {
            OnlineMenu::reply(ctx, r);
        }
    }

private:
    // Disconnects first: OnlineScreen::enter then finds the state Offline on resuming and pops
    // itself too, instead of reconnecting.
    std::function<void(Context&)> leave() {
        return [screen = onlineScreen](Context& c) {
            c.online->disconnect();
            c.backTo(screen);
        };
    }
};

} // namespace

std::unique_ptr<OnlineMenu> makeCasinoMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<CasinoMenu>(ctx, onlineScreen);
}

} // namespace qbk
