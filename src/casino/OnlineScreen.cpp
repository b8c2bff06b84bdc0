/*
 * Drives the connection to the casino as a state machine stepped by update. enter connects, or on
 * resuming decides between leaving, staying silent and reconnecting. update compares the client's
 * state with lastState and acts on a change: it announces it, starts the reconnection loop,
 * resumes with the token or opens the account menu. After a resume request, awaitingResume marks
 * that the next answer decides between casino and account menu. The last functions supply the
 * links and hooks through which the game screen and the invite menu are made.
 */
#include "casino/OnlineScreen.h"

#include <cmath>

#include "casino/Announcer.h"
#include "casino/OnlineMenu.h"
#include "core/Context.h"
#include "games/ArcheryOnline.h"
#include "net/AccountErrors.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "speech/Speech.h"

namespace qbk {
namespace {

using net::ConnectionState;

void sayNow(Context& ctx, const std::string& text) {
    if (ctx.speech) ctx.speech->sayNow(text);
}

std::string kickText(Context& ctx) {
    const Lang& lang = *ctx.lang;
    const net::OnlineClient& client = *ctx.online;
    if (client.kickReason() == "banned") {
        // Fewer than 1 day means a ban without end, in line with the ban of number 0 in
        // OnlineMenu::reply.
        if (client.banDays() < 1) return lang.get("platform.kicked_banned_forever");
        return lang.format("platform.kicked_banned_days", {{"n", client.banDays()}});
    }
    if (client.kickReason() == "elsewhere") return lang.get("platform.kicked_elsewhere");
    // A reason not tested above ends here too.
    return lang.get("platform.kicked_admin");
}

bool retryable(ConnectionState state) {
    return state == ConnectionState::Failed || state == ConnectionState::Lost ||
           state == ConnectionState::Kicked;
}

} // namespace

OnlineScreen::OnlineScreen(CasinoLinks links) : links(std::move(links)) {}

void OnlineScreen::announceState(Context& ctx) {
    if (!ctx.lang) return;
    switch (lastState) {
    case ConnectionState::Connecting:
        return sayNow(ctx, ctx.lang->get("platform.online_connecting"));
    case ConnectionState::Failed:
        return sayNow(ctx, ctx.lang->get("platform.online_failed"));
    case ConnectionState::Lost:
        return sayNow(ctx, ctx.lang->get("platform.online_lost") + " " +
                               ctx.lang->get("platform.online_help_retry"));
    case ConnectionState::UpdateRequired:
        return sayNow(ctx, ctx.lang->get("platform.online_update"));
    case ConnectionState::Kicked:
        return sayNow(ctx, kickText(ctx) + " " + ctx.lang->get("platform.online_help_retry"));
    case ConnectionState::Offline:
    case ConnectionState::Connected:
        return;
    }
}

void OnlineScreen::startReconnect(Context& ctx) {
    reconnecting = true;
    reconnectLeft = kReconnectBudget;
    // 0 makes the first attempt due on the next update, without the 5-second wait.
    retryIn = 0.0;
    progressIn = kProgressSpacing;
    log("online: reconnecting");
    if (ctx.lang) sayNow(ctx, ctx.lang->get("platform.online_reconnecting"));
}

void OnlineScreen::enter(Context& ctx, bool resumed) {
    if (!ctx.online) {
        if (ctx.lang) sayNow(ctx, ctx.lang->get("platform.online_unavailable"));
        return;
    }
    net::OnlineClient& client = *ctx.online;
    if (resumed) {
        // Offline: the user left the casino from a menu above.
        if (client.state() == ConnectionState::Offline) return ctx.pop();
        // toAccountMenu passes through here before it pushes, so nothing is said that its menu
        // would talk over.
        if (client.state() == ConnectionState::Connected) return;
    } else {
        client.connect(ctx.lang ? ctx.lang->code : std::string("en"));
    }
    // Read after connect, so update acts on later changes only.
    lastState = client.state();
    awaitingResume = false;
    if (lastState == ConnectionState::Lost && client.hasToken()) {
        startReconnect(ctx);
    } else {
        reconnecting = false;
        announceState(ctx);
    }
}

void OnlineScreen::update(Context& ctx, double seconds) {
    if (!ctx.online) return;
    net::OnlineClient& client = *ctx.online;
    if (reconnecting) {
        reconnectLeft -= seconds;
        retryIn -= seconds;
        progressIn -= seconds;
        // Silence for a minute would sound like a hang.
        if (progressIn <= 0.0 && reconnectLeft >= 1.0) {
            // The seconds left are rounded up: 44.3 is spoken as 45. Under 1 second nothing is
            // said.
            progressIn = kProgressSpacing;
            if (ctx.speech && ctx.lang)
                ctx.speech->say(
                    ctx.lang->format("platform.online_still_reconnecting",
                                     {{"n", static_cast<std::int64_t>(std::ceil(reconnectLeft))}}));
        }
        switch (client.state()) {
        case ConnectionState::Connecting:
            // An attempt under way may outlast the budget; its end is awaited here, and if it
            // fails the case below gives up.
            lastState = ConnectionState::Connecting;
            return;
        case ConnectionState::Failed:
        case ConnectionState::Lost:
            if (reconnectLeft <= 0.0) {
                reconnecting = false;
                lastState = ConnectionState::Lost;
                log("online: reconnection given up");
                announceState(ctx);
                // The last attempt may have ended as Failed: taken as seen, so
                // its words do not follow the loss on the next tick.
                lastState = client.state();
                return;
            }
            if (retryIn <= 0.0) {
                // retryIn also runs down during an attempt: one that fails after 3 seconds is
                // followed by the next 2 seconds later, one that took 6 at once.
                retryIn = kRetrySpacing;
                client.connect(client.language());
            }
            lastState = client.state();
            return;
        default:
            // A state such as Connected leaves the loop and, as lastState still holds an earlier
            // one, is handled as a change below.
            reconnecting = false;
            break;
        }
    }
    const ConnectionState state = client.state();
    if (state == lastState) {
        net::Reply reply;
        // One answer settles the resume: logged_in opens the casino menu, another type the account
        // menu with the reason.
        if (awaitingResume && client.pollReply(reply)) {
            awaitingResume = false;
            if (reply.type == "logged_in") {
                ctx.push(makeCasinoMenu(ctx, this));
            } else {
                std::string why =
                    ctx.lang ? net::accountErrorText(*ctx.lang, reply, false) : std::string();
                ctx.push(makeAccountMenu(ctx, this, std::move(why)));
            }
        }
        return;
    }
    // Stored before acting, so a change is handled once.
    lastState = state;
    if (state == ConnectionState::Lost && client.hasToken()) {
        startReconnect(ctx);
    } else if (state != ConnectionState::Connected) {
        announceState(ctx);
    } else if (client.hasToken()) {
        awaitingResume = true;
        client.resume();
    } else {
        ctx.push(makeAccountMenu(ctx, this, {}));
    }
}

void OnlineScreen::input(Context& ctx, const Input& in) {
    if (!in.down || in.repeat) return;
    if (in.action == Action::Back) {
        if (ctx.online) ctx.online->disconnect();
        if (ctx.speech) ctx.speech->stop();
        ctx.pop();
        return;
    }
    // While the loop runs it makes its own attempts, so the key adds none.
    if (in.action == Action::Activate && ctx.online && retryable(lastState) && !reconnecting) {
        ctx.online->connect(ctx.online->language());
        // Taken at once, so the new state is announced here and not a second time by update.
        lastState = ctx.online->state();
        announceState(ctx);
    }
}

void OnlineScreen::help(Context& ctx) {
    if (!ctx.lang) return;
    sayNow(ctx, ctx.lang->get(retryable(lastState) ? "platform.online_help_retry"
                                                   : "platform.online_help"));
}

std::string OnlineScreen::title(Context&) {
    return {};
}

std::string OnlineScreen::music() {
    return "Menus/menu_music";
}

CasinoLinks casinoLinks() {
    CasinoLinks links;
    links.gameScreen = [](Context& ctx, OnlineScreen& home,
                          net::GameEvent first) -> std::unique_ptr<Screen> {
        return std::make_unique<ArcheryOnline>(ctx, &home, std::move(first), announceNotice);
    };
    return links;
}

void installCasino(Context& ctx) {
    // The Context sees screens by their base type; the cast tells whether one is an OnlineScreen.
    ctx.isOnlineScreen = [](const Screen& screen) {
        return dynamic_cast<const OnlineScreen*>(&screen) != nullptr;
    };
    ctx.makeInviteMenu = [](Context& c, Screen& onlineScreen) -> std::unique_ptr<Screen> {
        // This cast checks nothing, so the caller must pass an OnlineScreen.
        return makeInviteMenu(c, static_cast<OnlineScreen*>(&onlineScreen));
    };
}

} // namespace qbk
