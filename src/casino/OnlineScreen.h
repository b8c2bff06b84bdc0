#pragma once
// The entry of the casino: a plain spoken screen at the bottom of the casino's
// part of the stack. It connects, says what the connection does, reconnects
// after a loss within a 60-second budget, resumes with the remembered token
// and opens the account or casino menu. Window thread only.

#include "core/Screen.h"
#include "net/Protocol.h"

#include <functional>
#include <memory>

namespace qbk {

class OnlineScreen;

// Screens the casino opens but does not own the code of.
struct CasinoLinks {
    // The online game screen, pushed above the table menu with the game event
    // that opened it; the screen takes the following events from the client
    // and falls back to `home` when the connection goes.
    // Empty: game events are logged and dropped.
    std::function<std::unique_ptr<Screen>(Context&, OnlineScreen& home, net::GameEvent first)>
        gameScreen;
};

// The links of the real program: online archery, announcing notices as the
// casino does.
CasinoLinks casinoLinks();

class OnlineScreen : public Screen {
public:
    static constexpr double kReconnectBudget = 60.0; // seconds after a loss
    static constexpr double kRetrySpacing = 5.0;     // seconds between attempts
    static constexpr double kProgressSpacing = 15.0; // between words while reconnecting

    explicit OnlineScreen(CasinoLinks links = {});

    void enter(Context& ctx, bool resumed) override;
    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    void help(Context& ctx) override;
    std::string title(Context& ctx) override;
    std::string music() override;

    CasinoLinks links;
    net::ConnectionState lastState = net::ConnectionState::Offline;
    double reconnectLeft = 0.0;
    double retryIn = 0.0;
    double progressIn = 0.0; // until the next "still reconnecting"
    bool reconnecting = false;
    bool awaitingResume = false;

private:
    void announceState(Context& ctx);
    void startReconnect(Context& ctx);
};

// Makes the online screen known to the Context's invitation rules and opens
// the invite menu for them; the main window calls it once.
void installCasino(Context& ctx);

} // namespace qbk
