/*
 * Drives the online screen through connecting, failing, being kicked, reconnecting and leaving.
 * The tests play the network by hand: they open or drop the transport, feed in server messages,
 * and advance time with update, then look at the connect count, the spoken lines and the screen
 * stack. A dropped connection is noticed in the next update, so the checks on it come after a
 * tick.
 */
#include "casino/CasinoFixture.h"

#include <algorithm>

namespace qbk::test {
namespace {

using net::ConnectionState;

class OnlineScreenTest : public CasinoTest {
protected:
    // Logged in with a token, the connection drops and comes back at once.
    void loseAndReconnect() {
        // The order matters: update(0) lets the screen notice the loss, and the 0.05 s tick starts
        // the second connection. Opening the transport before that would leave no new attempt to
        // open.
        login("Me");
        transport.drop("reset");
        ctx.update(0);
        ctx.update(0.05);
        transport.open();
        server(R"({"t":"welcome"})");
    }
};

TEST_F(OnlineScreenTest, ConnectsAndOpensTheAccountMenuWithoutAToken) {
    ctx.push(std::make_unique<OnlineScreen>());
    EXPECT_EQ(transport.connects, 1);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_connecting")});
    transport.open();
    server(R"({"t":"welcome"})");
    // With no token to resume, the account menu goes on top of the online screen, which stays
    // below it.
    ASSERT_EQ(ctx.screens.size(), 2u);
    EXPECT_EQ(lines().front(), text("platform.account_menu"));
}

TEST_F(OnlineScreenTest, FailureWordsAndRetry) {
    ctx.push(std::make_unique<OnlineScreen>());
    transport.drop("refused");
    ctx.update(0);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_failed")});
    press(Action::Help);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_help_retry")});
    press(Action::Activate);
    EXPECT_EQ(transport.connects, 2);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_connecting")});
}

// Zero days means banned for good, a positive count is put into the words, and a reason the screen
// does not know falls back to the administrator's text.
TEST_F(OnlineScreenTest, KickTexts) {
    struct Case {
        std::string message;
        std::string kick;
    } cases[] = {
        {R"({"t":"kicked","reason":"banned","days":0})", text("platform.kicked_banned_forever")},
        {R"({"t":"kicked","reason":"banned","days":3})",
         text("platform.kicked_banned_days", {{"n", 3}})},
        {R"({"t":"kicked","reason":"elsewhere"})", text("platform.kicked_elsewhere")},
        {R"({"t":"kicked","reason":"whatever"})", text("platform.kicked_admin")},
    };
    for (const auto& c : cases) {
        connect();
        server(c.message);
        ASSERT_EQ(ctx.top(), onlineScreen());
        EXPECT_EQ(lines(),
                  std::vector<std::string>{c.kick + " " + text("platform.online_help_retry")});
        // Back empties the stack, so the next row connects from a clean start.
        press(Action::Back);
        EXPECT_TRUE(ctx.screens.empty());
    }
}

// A loss while logged in retries every 5 s for 60 s, then gives up.
TEST_F(OnlineScreenTest, ReconnectsWithinTheBudgetThenGivesUp) {
    login("Me");
    transport.drop("reset");
    ctx.update(0);
    ASSERT_EQ(ctx.top(), onlineScreen());
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_reconnecting")});
    ctx.update(0.05);
    EXPECT_EQ(transport.connects, 2);
    press(Action::Activate); // does nothing while the reconnection runs
    EXPECT_EQ(transport.connects, 2);
    // Each attempt fails at once; time passes in ticks of 0.1 s.
    for (int i = 0; i < 700; ++i) {
        // 700 ticks of 0.1 s make 70 s, ten more than the budget. The drop is limited to the
        // connecting state, so the waits between attempts run their full length.
        if (client.state() == ConnectionState::Connecting) transport.drop("refused");
        ctx.update(0.1);
    }
    EXPECT_FALSE(onlineScreen()->reconnecting);
    // One connection from the login plus about 60 / 5 = 12 attempts gives 13; the range leaves
    // room for one either way at the edges of the budget.
    EXPECT_GE(transport.connects, 12);
    EXPECT_LE(transport.connects, 14);
    // Every 15 s the user hears that it goes on; the loss is said once, with
    // the way to retry, and not followed by the words of the last failed attempt.
    auto still = [&](int n) { return text("platform.online_still_reconnecting", {{"n", n}}); };
    EXPECT_EQ(out.texts("showLine"),
              (std::vector<std::string>{
                  text("platform.online_connecting"), text("platform.online_reconnecting"),
                  still(45), still(30), still(15),
                  text("platform.online_lost") + " " + text("platform.online_help_retry")}));
    // The exact count may vary within the range above, so the manual retry is measured against it.
    // Activate, ignored earlier, works again after giving up.
    const int attempts = transport.connects;
    press(Action::Activate);
    EXPECT_EQ(transport.connects, attempts + 1);
}

TEST_F(OnlineScreenTest, ReconnectResumesByTokenIntoTheCasino) {
    loseAndReconnect();
    EXPECT_EQ(sentTypes().back(), "resume");
    server(R"({"t":"logged_in","name":"Me","token":"tok2"})");
    server(R"({"t":"casino","players":[{"name":"Me"}]})");
    // The online screen and the lobby: a successful resume does not leave the account menu in
    // between.
    ASSERT_EQ(ctx.screens.size(), 2u);
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));
}

TEST_F(OnlineScreenTest, FailedResumeSaysWhyInTheAccountMenu) {
    loseAndReconnect();
    server(R"({"t":"account_error","code":"session_expired"})");
    ASSERT_EQ(ctx.screens.size(), 2u);
    EXPECT_EQ(lines().front(), text("platform.account_session_expired"));
    EXPECT_EQ(labels().front(), text("platform.login"));
}

TEST_F(OnlineScreenTest, LeavingTheCasinoClosesTheOnlineScreen) {
    login("Me");
    choose(text("platform.casino_leave"));
    EXPECT_EQ(client.state(), ConnectionState::Offline);
    EXPECT_TRUE(ctx.screens.empty());
}

TEST_F(OnlineScreenTest, WithoutAClientOnlyBackWorks) {
    // The client has to be gone before the push, because the screen speaks as soon as it opens.
    ctx.online = nullptr;
    ctx.push(std::make_unique<OnlineScreen>());
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_unavailable")});
    press(Action::Back);
    EXPECT_TRUE(ctx.screens.empty());
}

} // namespace
} // namespace qbk::test
