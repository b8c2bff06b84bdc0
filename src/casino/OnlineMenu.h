#pragma once
// The base of every casino menu: it speaks the casino's notices while on top,
// hands the server's answers to the top menu and falls back to the online
// screen as soon as the connection is gone. Window thread only.

#include "core/FormField.h"
#include "core/MenuScreen.h"
#include "net/Protocol.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class OnlineScreen;

class OnlineMenu : public MenuScreen {
public:
    using Answer = std::function<void(Context&, std::vector<FormField>)>;

    OnlineMenu(OnlineScreen* onlineScreen, std::function<std::string()> title);
    ~OnlineMenu() override;

    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    // The client's news come with the transport's events, which wake the ticks.
    bool restful() const override { return true; }

    // False keeps notices queued while this menu is on top.
    virtual bool announcesNotices() const { return true; }
    // An answer of the server while this menu is on top.
    virtual void reply(Context& ctx, const net::Reply& reply);

    // Shows a form; `answer` runs only when the user confirms it and this
    // menu still exists. Cancelling says the focused line again.
    void ask(Context& ctx, const std::string& title, std::vector<FormField> fields, Answer answer);

    OnlineScreen* onlineScreen; // not owned; below this menu on the stack
    // A form was just confirmed: its answer waits for the menu's line, which
    // the closing dialog has the reader say again, instead of cutting it.
    bool formAnswered = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// A yes/no question inside the casino, starting on "no".
std::unique_ptr<OnlineMenu> makeOnlineConfirm(Context& ctx, OnlineScreen* onlineScreen,
                                              std::string title,
                                              std::function<void(Context&)> action);

// Back to the online screen, then the account menu saying `text` on entry.
void toAccountMenu(Context& ctx, OnlineScreen* onlineScreen, std::string text);

// The casino's menus, built by the files that hold them.
std::unique_ptr<OnlineMenu> makeCasinoMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeAccountMenu(Context& ctx, OnlineScreen* onlineScreen,
                                            std::string pending);
std::unique_ptr<OnlineMenu> makeRecoveryScreen(Context& ctx, OnlineScreen* onlineScreen,
                                               std::string recoveryKey);
std::unique_ptr<OnlineMenu> makeMyAccountMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeAdminMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeTablesMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeNewTableMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeTableMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeSavedTablesMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makePlayersMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makeAllPlayersMenu(Context& ctx, OnlineScreen* onlineScreen);
std::unique_ptr<OnlineMenu> makePlayerMenu(Context& ctx, OnlineScreen* onlineScreen,
                                           std::string name, bool admin);
std::unique_ptr<OnlineMenu> makeInviteMenu(Context& ctx, OnlineScreen* onlineScreen);

} // namespace qbk
