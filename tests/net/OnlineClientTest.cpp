// The client's connection state machine on its own clock, its requests and
// their conditions, and the remembered account.

#include "ClientFixture.h"

// The case tables spell out only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "support/TestFiles.h"

#include <functional>

namespace qbk::net::test {
namespace {

using json = nlohmann::json;

// The expected texts list their keys alphabetically because nlohmann's json object keeps its keys
// sorted. The comparison is byte for byte, so a key added to a message must be put into its sorted
// place in these strings.
TEST_F(ClientTest, ConnectGreetsTheServerAndWaitsForItsWelcome) {
    client->connect("fr");
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
    EXPECT_TRUE(data.logged("online: connecting to casino.test"));
    EXPECT_EQ(transport.host, "casino.test");
    EXPECT_EQ(transport.port, 443);
    EXPECT_EQ(transport.path, "/");

    // Nothing is sent by connect() itself. The greeting is looked for after the transport has
    // opened and a tick has run, since the client takes up the transport's events in its tick.
    transport.open();
    client->tick(0.1);
    EXPECT_EQ(
        transport.takeSent(),
        std::vector<std::string>{
            R"({"client":"1.43","language":"fr","platform":"linux","protocol":1,"t":"hello"})"});

    // A welcome without a server name is still a welcome: the state changes, and the log puts a
    // question mark where the name would stand.
    server(R"({"t":"welcome"})");
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    EXPECT_TRUE(data.logged("online: connected, server ?"));
}

// Ten seconds before the second welcome and ten after it make the 20 s at which the first ping is
// due. Had the second welcome restarted the ping time, only 10 s would have passed and nothing
// would have been sent.
TEST_F(ClientTest, WelcomeWhileConnectedIsIgnored) {
    connect();
    client->tick(10);
    server(R"({"t":"welcome","server":"second"})");
    EXPECT_FALSE(loggedContaining("server second"));
    client->tick(10); // the first welcome's ping time stands
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"id":1,"t":"ping"})"});
}

TEST_F(ClientTest, NoWelcomeInFifteenSecondsFails) {
    client->connect("en");
    transport.open();
    // The limit itself still counts as in time: at exactly 15.0 s the client goes on waiting, and
    // only the next hundredth of a second makes it fail.
    client->tick(15.0);
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
    client->tick(0.01);
    EXPECT_EQ(client->state(), ConnectionState::Failed);
    EXPECT_TRUE(data.logged("online: failed (no welcome in time)"));
}

TEST_F(ClientTest, AnsweredPingsKeepTheConnectionAndSilenceLosesIt) {
    connect();
    // A ping falls due every 20 s, so 300 ticks of one second give 300 / 20 = 15 of them. The last
    // is sent and answered in the final round, which puts the start of the silence measured below
    // exactly at the end of this loop.
    for (int second = 0; second < 300; ++second) {
        client->tick(1.0);
        for (const auto& sent : transport.takeSent()) {
            json ping = json::parse(sent);
            ASSERT_EQ(ping["t"], "ping");
            server(R"({"t":"pong","id":)" + ping["id"].dump() + "}");
        }
        ASSERT_EQ(client->state(), ConnectionState::Connected) << second;
    }
    EXPECT_EQ(client->pingCounter(), 15u);

    // From the last message on, nothing: lost once more than 60 s have passed.
    client->tick(19.0); // a ping goes out but is not answered
    // The three ticks add up to 19 + 20 + 21 = 60 s of silence, which is still allowed. The half
    // second after them makes it 60.5 s and loses the connection.
    client->tick(20.0);
    client->tick(21.0);
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    client->tick(0.5);
    EXPECT_EQ(client->state(), ConnectionState::Lost);
    EXPECT_TRUE(data.logged("online: lost (server silent)"));
}

// The ping counter belongs to the client and not to the connection. Three connections with two
// ticks of 20 s each send two pings apiece, so the ids must run from 1 to 6 without starting over.
TEST_F(ClientTest, PingIdsContinueAcrossConnections) {
    std::vector<std::string> pings;
    for (int connection = 0; connection < 3; ++connection) {
        connect();
        client->tick(20);
        client->tick(20);
        // The filter keeps anything else sent around a reconnection, such as a goodbye, out of the
        // comparison.
        for (auto& s : transport.takeSent())
            if (s.find("\"ping\"") != std::string::npos) pings.push_back(s);
    }
    std::vector<std::string> expected;
    for (int id = 1; id <= 6; ++id)
        expected.push_back(R"({"id":)" + std::to_string(id) + R"(,"t":"ping"})");
    EXPECT_EQ(pings, expected);
}

// Connecting again ends the running connection in the same way as a disconnect by the player, log
// line included. The goodbye is the one message expected here, because the new connection has not
// opened yet and its greeting is still to come.
TEST_F(ClientTest, ConnectWhileConnectedSaysByeFirst) {
    connect();
    client->connect("en");
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"bye"})"});
    EXPECT_TRUE(data.logged("online: disconnected by the player"));
    EXPECT_EQ(transport.connects, 2);
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
}

// With no connection there is nobody to say goodbye to, so neither a message nor a log line may
// appear.
TEST_F(ClientTest, DisconnectWhenOfflineSaysNothing) {
    client->disconnect();
    EXPECT_TRUE(transport.takeSent().empty());
    EXPECT_FALSE(data.logged("online: disconnected by the player"));
}

TEST_F(ClientTest, TransportClosedFailsBeforeTheWelcomeAndLosesAfter) {
    client->connect("en");
    // The same event from the transport leads to two end states: Failed as long as no welcome has
    // come, Lost once one has. The transport's own text is passed on into the log as the reason.
    transport.drop("connect, error 111");
    client->tick(0);
    EXPECT_EQ(client->state(), ConnectionState::Failed);
    EXPECT_TRUE(data.logged("online: failed (connect, error 111)"));

    // Failed is not final; the same client can connect again from it.
    connect();
    transport.drop("closed by the server");
    // The message is queued behind the closing and both are taken up by the same tick, which tests
    // that the client stops at the closing and does not work through the rest of the queue.
    transport.receive(R"({"t":"said","from":"Ann","text":"late"})");
    client->tick(0);
    EXPECT_EQ(client->state(), ConnectionState::Lost);
    EXPECT_TRUE(data.logged("online: lost (closed by the server)"));
    EXPECT_TRUE(client->lobbyChat().empty()); // nothing after the end is handled
}

// Each message ends a connected session with its own state and log line. Without a minimum version
// the log falls back to a general wording. The loop reconnects from the end state of the case
// before, so it also shows that these states can be left again.
TEST_F(ClientTest, EndStatesFromTheServer) {
    struct Case {
        const char* message;
        ConnectionState state;
        const char* log;
    } cases[] = {
        {R"({"t":"update_required"})", ConnectionState::UpdateRequired,
         "online: update required (server wants a newer protocol)"},
        {R"({"t":"update_required","minimum":"1.50"})", ConnectionState::UpdateRequired,
         "online: update required (server wants 1.50)"},
        {R"({"t":"kicked","reason":"spam"})", ConnectionState::Kicked, "online: kicked (spam)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // An empty log makes sure that the line found below was written by this case and not by an
        // earlier one.
        data.clearLog();
        connect();
        server(c.message);
        EXPECT_EQ(client->state(), c.state);
        EXPECT_TRUE(data.logged(c.log));
    }
    // update_required can also come instead of the welcome.
    client->connect("en");
    server(R"({"t":"update_required"})");
    EXPECT_EQ(client->state(), ConnectionState::UpdateRequired);
}

// Being kicked ends the connection but normally leaves the account for the next log-in. The reason
// "banned" is the exception: the token in memory, the choice to remember and the account file all
// go together, and the number of days is kept for display.
TEST_F(ClientTest, KickedKeepsTheAccountUnlessBanned) {
    login("Me", true);
    server(R"({"t":"kicked","reason":"spam"})");
    EXPECT_EQ(client->kickReason(), "spam");
    EXPECT_TRUE(client->hasToken());
    EXPECT_TRUE(account.exists());

    // The first kick ended the session, so a new log-in is needed before the second can be tested,
    // and it writes the account file anew.
    login("Me", true);
    server(R"({"t":"kicked","reason":"banned","days":30})");
    EXPECT_EQ(client->state(), ConnectionState::Kicked);
    EXPECT_EQ(client->banDays(), 30);
    EXPECT_FALSE(client->hasToken());
    EXPECT_FALSE(client->remember());
    EXPECT_FALSE(account.exists());
}

// The answer carries the id of the server's ping so that the two can be matched. A ping without an
// id is answered too, with id 0.
TEST_F(ClientTest, ServerPingIsAnswered) {
    connect();
    server(R"({"t":"ping"})");
    server(R"({"t":"ping","id":77})");
    EXPECT_EQ(transport.takeSent(),
              (std::vector<std::string>{R"({"id":0,"t":"pong"})", R"({"id":77,"t":"pong"})"}));
}

// The revision must stand still here: an error from the server changes nothing that the client
// holds, so whoever watches the revision has no cause to refresh. A missing code is logged as a
// question mark.
TEST_F(ClientTest, ServerErrorIsOnlyLogged) {
    connect();
    auto revision = client->revision();
    server(R"({"t":"error","code":"bad_request"})");
    server(R"({"t":"error"})");
    EXPECT_TRUE(data.logged("online: server error bad_request"));
    EXPECT_TRUE(data.logged("online: server error ?"));
    EXPECT_EQ(client->revision(), revision);
    EXPECT_EQ(client->state(), ConnectionState::Connected);
}

// Losing the connection clears what the server told about the session and must raise the revision,
// so that the change can be noticed. What belongs to the player rather than to the session stays.
TEST_F(ClientTest, ResetKeepsWhatOutlivesASession) {
    login();
    server(R"({"t":"ignored","name":"Troll"})");
    server(R"({"t":"invited","from":"Ann","game":"archery","table":4})");
    server(R"({"t":"said","from":"Ann","text":"hi"})");
    // The value received here outlives the connection while privacyKnown() goes back to false. The
    // two must be read together: after a reset the number is the last one known and not confirmed
    // by the new session.
    server(R"({"t":"privacy","messages":0})");
    auto revision = client->revision();
    transport.drop("receive, error 5");
    client->tick(0);
    EXPECT_GT(client->revision(), revision);
    EXPECT_FALSE(client->loggedIn());
    EXPECT_FALSE(client->privacyKnown());
    EXPECT_TRUE(client->players().empty());
    EXPECT_TRUE(client->lobbyChat().empty());
    Notice notice;
    EXPECT_FALSE(client->pollNotice(notice));
    // These survive.
    EXPECT_TRUE(client->isIgnored("troll"));
    EXPECT_TRUE(client->invitation().valid);
    EXPECT_EQ(client->name(), "Me");
    EXPECT_TRUE(client->hasToken());
    EXPECT_EQ(client->privacy().messages, 0);
}

// Two things happen at different times. The log-in message ends the waiting and sets the account's
// data at once, but the reply for the screen is held back until the casino message has come, so
// that whoever takes the reply finds the list of players already filled.
TEST_F(ClientTest, LoginReplyWaitsForTheCasino) {
    connect();
    client->login("Me", "pw", false);
    EXPECT_TRUE(client->busy());
    // The number among the ignored names does not spoil the message: the name beside it is still
    // taken, and the log-in goes through.
    server(
        R"({"t":"logged_in","name":"Me","login":"me1","admin":true,"token":"t","ignored":["TROLL",3]})");
    EXPECT_FALSE(client->busy());
    EXPECT_TRUE(client->loggedIn());
    EXPECT_TRUE(client->admin());
    EXPECT_EQ(client->loginName(), "me1");
    EXPECT_TRUE(client->isIgnored("troll"));
    EXPECT_TRUE(data.logged("online: logged_in as Me"));
    EXPECT_TRUE(replies().empty());
    server(R"({"t":"casino","players":[]})");
    auto got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "logged_in");
    server(R"({"t":"casino","players":[]})");
    EXPECT_TRUE(replies().empty()); // queued once

    server(R"({"t":"registered","name":"New","recovery":"ABCD1234"})");
    EXPECT_EQ(client->loginName(), "New"); // the login name defaults to the name
    // A casino message without a list of players releases the held reply just the same, and the
    // recovery key has been kept with it in the meantime.
    server(R"({"t":"casino"})");
    got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].recovery, "ABCD1234");
}

// Someone on the friends list coming or going makes the client ask for the list again, but a busy
// casino must not cause a flood of requests. The first one goes out at once; one that comes too
// early is remembered as wanted and sent by a later tick.
TEST_F(ClientTest, FriendsAreAskedForAgainAtMostEveryTwoSeconds) {
    login();
    server(R"({"t":"friends","items":[{"name":"Bob"}]})");
    // The list says "Bob" and this message says "bob": the friend is recognised in spite of the
    // case.
    server(R"({"t":"joined","name":"bob"})"); // none asked for yet: at once
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"friends"})"});
    EXPECT_FALSE(client->friendsRefreshWanted());

    client->tick(1.0);
    server(R"({"t":"left","name":"Bob"})");
    EXPECT_TRUE(client->friendsRefreshWanted());
    // The steps 1.0, 0.75 and 0.25 are exact in binary, so their sum is exactly 2.0 and the limit
    // can be tested without rounding. At 1.75 s the request still waits.
    client->tick(0.75);
    EXPECT_TRUE(transport.takeSent().empty());
    client->tick(0.25); // exactly 2 s after the last request
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"friends"})"});
    EXPECT_FALSE(client->friendsRefreshWanted());

    // A player who is not on the friends list gives no reason to ask for it.
    server(R"({"t":"joined","name":"Stranger"})");
    EXPECT_FALSE(client->friendsRefreshWanted());
}

// --- Requests -----------------------------------------------------------------

struct RequestCase {
    // Used only in the trace of a failing case.
    const char* name;
    std::function<void(OnlineClient&)> call;
    const char* sent; // null: never sent
    // Whether the request, once sent, makes the client wait for a reply. It has no effect in
    // phases where the request is dropped.
    bool busy;
    // True for requests that a connected guest may not send either; the others need only a
    // welcomed connection.
    bool loggedInOnly;
};

// One row for each request, with extra rows for special input. A stray byte 0xFF in a chat text
// goes out as the replacement character, bytes EF BF BD, so the message stays valid UTF-8. A saved
// game's id of 9000000000 does not fit into 32 bits and must arrive whole. A null text marks calls
// that are dropped in every phase, such as a conversation with an empty name or sendNamed() with a
// type that is no friend request.
const std::vector<RequestCase>& requestCases() {
    // Built at the first call and then shared, since the test below goes through the same rows
    // once for each phase.
    static const std::vector<RequestCase> cases = {
        {"login", [](OnlineClient& c) { c.login("Ann", "pw", false); },
         R"({"name":"Ann","password":"pw","t":"login"})", true, false},
        {"register", [](OnlineClient& c) { c.registerAccount("Ann", "pw", false); },
         R"({"name":"Ann","password":"pw","t":"register"})", true, false},
        {"recover", [](OnlineClient& c) { c.recover("Ann", "KEY", "pw", false); },
         R"({"name":"Ann","password":"pw","recovery":"KEY","t":"recover"})", true, false},
        {"logout", [](OnlineClient& c) { c.logout(); }, R"({"t":"logout"})", true, false},
        {"change password", [](OnlineClient& c) { c.changePassword("a", "b"); },
         R"({"new":"b","old":"a","t":"change_password"})", true, false},
        {"delete account", [](OnlineClient& c) { c.deleteAccount("pw"); },
         R"({"password":"pw","t":"delete_account"})", true, false},
        {"rename", [](OnlineClient& c) { c.rename("Zed"); }, R"({"name":"Zed","t":"rename"})",
         false, false},
        {"privacy",
         [](OnlineClient& c) {
             // The values 1, 2 and 3 differ so that invites, joins and presence can be told apart
             // in the message; messages and tables are both 0.
             c.setPrivacy({0, 1, 2, 3, 0});
         },
         R"({"invites":1,"joins":2,"messages":0,"presence":3,"t":"set_privacy","tables":0})", false,
         true},
        {"say", [](OnlineClient& c) { c.say("h\u00E9 \u2713"); },
         "{\"t\":\"say\",\"text\":\"h\u00E9 \u2713\"}", false, false},
        {"say broken UTF-8", [](OnlineClient& c) { c.say("a\xFF"); },
         "{\"t\":\"say\",\"text\":\"a\xEF\xBF\xBD\"}", false, false},
        {"say quotes", [](OnlineClient& c) { c.say("\"\\\n"); }, R"({"t":"say","text":"\"\\\n"})",
         false, false},
        {"tell", [](OnlineClient& c) { c.tell("Ann", "hi"); },
         R"({"name":"Ann","t":"tell","text":"hi"})", false, false},
        {"conversation", [](OnlineClient& c) { c.openConversation("Ann"); },
         R"({"name":"Ann","t":"conversation"})", false, false},
        {"lobby conversation", [](OnlineClient& c) { c.openConversation(""); }, nullptr, false,
         false},
        {"table conversation", [](OnlineClient& c) { c.openConversation("#table"); }, nullptr,
         false, false},
        {"friends", [](OnlineClient& c) { c.requestFriends(); }, R"({"t":"friends"})", false, true},
        {"friend request", [](OnlineClient& c) { c.sendNamed("friend_request", "Ann"); },
         R"({"name":"Ann","t":"friend_request"})", false, false},
        {"friend accept", [](OnlineClient& c) { c.sendNamed("friend_accept", "Ann"); },
         R"({"name":"Ann","t":"friend_accept"})", false, false},
        {"friend refuse", [](OnlineClient& c) { c.sendNamed("friend_refuse", "Ann"); },
         R"({"name":"Ann","t":"friend_refuse"})", false, false},
        {"friend cancel", [](OnlineClient& c) { c.sendNamed("friend_cancel", "Ann"); },
         R"({"name":"Ann","t":"friend_cancel"})", false, false},
        {"friend remove", [](OnlineClient& c) { c.sendNamed("friend_remove", "Ann"); },
         R"({"name":"Ann","t":"friend_remove"})", false, false},
        {"not a friend type", [](OnlineClient& c) { c.sendNamed("kick", "Ann"); }, nullptr, false,
         false},
        {"all players", [](OnlineClient& c) { c.requestAllPlayers(); }, R"({"t":"all_players"})",
         false, false},
        {"ignore", [](OnlineClient& c) { c.ignore("Ann", true); }, R"({"name":"Ann","t":"ignore"})",
         true, false},
        {"unignore", [](OnlineClient& c) { c.ignore("Ann", false); },
         R"({"name":"Ann","t":"unignore"})", true, false},
        {"report", [](OnlineClient& c) { c.report("Ann", "spam"); },
         R"({"name":"Ann","reason":"spam","t":"report"})", true, false},
        {"invite", [](OnlineClient& c) { c.invite("Ann"); }, R"({"name":"Ann","t":"invite"})",
         false, false},
        {"create table", [](OnlineClient& c) { c.createTable("archery", 4, true); },
         R"({"game":"archery","max":4,"private":true,"t":"create_table"})", true, false},
        {"join table", [](OnlineClient& c) { c.joinTable(7, "c0de"); },
         R"({"code":"c0de","id":7,"t":"join_table"})", true, false},
        {"leave table", [](OnlineClient& c) { c.leaveTable(); }, R"({"t":"leave_table"})", true,
         false},
        {"start table", [](OnlineClient& c) { c.startTable(); }, R"({"t":"start_table"})", false,
         false},
        {"table say", [](OnlineClient& c) { c.tableSay("gg"); }, R"({"t":"table_say","text":"gg"})",
         false, false},
        {"toggle spectator", [](OnlineClient& c) { c.toggleSpectator(); },
         R"({"t":"toggle_spectator"})", false, true},
        {"table private", [](OnlineClient& c) { c.setTablePrivate(false); },
         R"({"private":false,"t":"set_table_private"})", false, true},
        {"ban from table", [](OnlineClient& c) { c.banFromTable("Ann"); },
         R"({"name":"Ann","t":"ban_from_table"})", false, true},
        {"add bot", [](OnlineClient& c) { c.addBot(); }, R"({"t":"add_bot"})", false, false},
        {"remove bot", [](OnlineClient& c) { c.removeBot(); }, R"({"t":"remove_bot"})", false,
         false},
        {"call tester", [](OnlineClient& c) { c.callTester(); }, R"({"t":"call_tester"})", false,
         false},
        {"share stream", [](OnlineClient& c) { c.shareStream("https://radio.test/a"); },
         R"({"t":"table_stream","url":"https://radio.test/a"})", false, true},
        {"stop stream", [](OnlineClient& c) { c.stopTableStream(); },
         R"({"t":"table_stream_stop"})", false, true},
        {"save game", [](OnlineClient& c) { c.saveGame(); }, R"({"t":"save_game"})", false, false},
        {"saved games", [](OnlineClient& c) { c.requestSavedGames(); }, R"({"t":"saved_games"})",
         true, false},
        {"open saved", [](OnlineClient& c) { c.openSaved(9000000000); },
         R"({"id":9000000000,"t":"open_saved"})", true, false},
        {"delete saved", [](OnlineClient& c) { c.deleteSaved(3); },
         R"({"id":3,"t":"delete_saved"})", true, false},
        {"leaderboard", [](OnlineClient& c) { c.requestLeaderboard("archery", "week"); },
         R"({"game":"archery","period":"week","t":"leaderboard"})", false, false},
        {"aim", [](OnlineClient& c) { c.archeryAim(); }, R"({"t":"archery_aim"})", false, false},
        {"draw", [](OnlineClient& c) { c.archeryDraw(false); }, R"({"t":"archery_draw"})", false,
         false},
        {"cancel", [](OnlineClient& c) { c.archeryDraw(true); }, R"({"t":"archery_cancel"})", false,
         false},
        {"shoot", [](OnlineClient& c) { c.archeryShoot(1.25); },
         R"({"elapsed":1.25,"t":"archery_shoot"})", false, false},
        {"quit", [](OnlineClient& c) { c.archeryQuit(); }, R"({"t":"archery_quit"})", false, false},
        {"reports", [](OnlineClient& c) { c.requestReports(); }, R"({"t":"reports"})", true, false},
        {"warn", [](OnlineClient& c) { c.warn("Ann", "stop"); },
         R"({"name":"Ann","t":"warn","text":"stop"})", true, false},
        {"mute", [](OnlineClient& c) { c.mute("Ann", 10); },
         R"({"minutes":10,"name":"Ann","t":"mute"})", true, false},
        {"kick", [](OnlineClient& c) { c.kick("Ann"); }, R"({"name":"Ann","t":"kick"})", true,
         false},
        {"ban", [](OnlineClient& c) { c.ban("Ann", 3); }, R"({"days":3,"name":"Ann","t":"ban"})",
         true, false},
        {"unban", [](OnlineClient& c) { c.unban("Ann"); }, R"({"name":"Ann","t":"unban"})", true,
         false},
    };
    return cases;
}

TEST_F(ClientTest, RequestsAreSentOnlyWhenTheirConditionsHold) {
    // The order matters: the test compares with phase >= Guest to mean that the server has
    // welcomed the client.
    enum Phase { Offline, Connecting, Guest, LoggedIn };
    for (Phase phase : {Offline, Connecting, Guest, LoggedIn}) {
        // Every phase is built up from the offline state, so nothing of the phase before is
        // carried over.
        client->disconnect();
        if (phase == Connecting) client->connect("en");
        if (phase == Guest) connect();
        if (phase == LoggedIn) login();
        // Throws away what reaching the phase has sent, such as a goodbye, so that each row sees
        // its own message alone.
        transport.takeSent();
        for (const auto& c : requestCases()) {
            SCOPED_TRACE(std::string(c.name) + " in phase " + std::to_string(phase));
            c.call(*client);
            // For example, "say" is expected from Guest on, "friends" only in LoggedIn, and a row
            // with a null text in no phase. A request whose condition fails must leave no trace:
            // nothing sent and no waiting.
            bool sent = c.sent && phase >= Guest && (!c.loggedInOnly || phase == LoggedIn);
            std::vector<std::string> expected;
            if (sent) expected.push_back(c.sent);
            EXPECT_EQ(transport.takeSent(), expected);
            EXPECT_EQ(client->busy(), sent && c.busy);
            // Without this the waiting would run on into the next row and spoil its check. The
            // message changes neither connection nor log-in, so the phase holds for the remaining
            // rows. Sending "logout" does not end the log-in either: "privacy" comes after it in
            // the table and is still expected to go out.
            if (client->busy()) server(R"({"t":"reported"})"); // any reply ends the wait
            drain();
            // Fatal on purpose, because a client that still waits would make the following rows
            // fail for a reason that is not theirs.
            ASSERT_FALSE(client->busy());
        }
    }
}

// The choice to remember comes from the account file at the first connect. A log-in that is
// dropped must leave it alone, otherwise a request the server has not seen would change what is
// done with the account.
TEST_F(ClientTest, RememberIsTakenOnlyFromARequestThatIsSent) {
    account.write("Me", "tok-9", "casino.test:443");
    client->connect("en");
    EXPECT_TRUE(client->remember());
    client->login("Me", "pw", false); // not connected yet: dropped, choice not taken
    EXPECT_TRUE(client->remember());
    transport.open();
    server(R"({"t":"welcome"})");
    client->login("Me", "pw", false);
    EXPECT_FALSE(client->remember());
}

// Accepting sends an ordinary request to join with an empty code and the invitation's table, here
// 12, and it can be done once. The second call returns false and sends nothing.
TEST_F(ClientTest, AcceptInvitationJoinsOnce) {
    connect();
    EXPECT_FALSE(client->acceptInvitation());
    server(R"({"t":"invited","from":"Ann","game":"archery","table":12})");
    EXPECT_TRUE(client->acceptInvitation());
    EXPECT_EQ(transport.takeSent(),
              std::vector<std::string>{R"({"code":"","id":12,"t":"join_table"})"});
    EXPECT_TRUE(client->busy());
    EXPECT_FALSE(client->acceptInvitation());
    EXPECT_TRUE(transport.takeSent().empty());

    // A new invitation replaces the used one. Disconnecting does not remove it, but accepting it
    // needs a connection, so the call is refused while the invitation stays valid.
    server(R"({"t":"invited","from":"Ann","game":"archery","table":13})");
    client->disconnect();
    EXPECT_FALSE(client->acceptInvitation()); // kept, but only accepted when connected
    EXPECT_TRUE(client->invitation().valid);
}

// --- The remembered account -----------------------------------------------------

json accountJson(const std::filesystem::path& file) {
    // With exceptions switched off, text that is not JSON gives a discarded value instead of
    // throwing, so the checks on it fail as ordinary expectations.
    return json::parse(qbk::test::readFile(file), nullptr, false);
}

TEST_F(ClientTest, LogInWritesTheAccountOnlyWhenRemembered) {
    login("Me", true);
    json file = accountJson(account.path());
    EXPECT_EQ(file["name"], "Me");
    EXPECT_TRUE(file.contains("protectedToken"));
    EXPECT_FALSE(file.contains("token"));
    // The whole text of the file is searched, so the plain token would be found under any key, not
    // just under "token". Reading through the AccountFile below must give it back.
    EXPECT_EQ(qbk::test::readFile(account.path()).find("tok-123"), std::string::npos);
    ASSERT_TRUE(account.read());
    EXPECT_EQ(account.read()->token, "tok-123");

    // Logging in without remembering removes the file left by the earlier log-in, so the choice
    // works backwards too.
    login("Me", false);
    EXPECT_FALSE(account.exists());
    EXPECT_TRUE(client->hasToken()); // kept for this run's reconnections
}

// The file is read at the first connect and not when the client is made. From then on the client
// trusts its own copy: a token written to the file by someone else between two connections is not
// noticed until a new client starts.
TEST_F(ClientTest, AccountIsReadOnceAtTheFirstConnect) {
    account.write("Ann", "tok-9", "casino.test:443");
    EXPECT_FALSE(client->hasToken());
    connect();
    EXPECT_TRUE(client->hasToken());
    EXPECT_TRUE(client->remember());
    EXPECT_EQ(client->name(), "Ann");
    // The request is the way to see which token the client holds, since hasToken() only tells that
    // there is one.
    client->resume();
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"resume","token":"tok-9"})"});

    account.write("Ann", "tok-10", "casino.test:443");
    connect();
    client->resume();
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"resume","token":"tok-9"})"});

    makeClient(); // a new client reads it again
    connect();
    client->resume();
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"resume","token":"tok-10"})"});
}

TEST_F(ClientTest, AccountIsForgottenWhenTheServerSaysSo) {
    struct Case {
        const char* message;
        // Forgetting means three things at once, checked together below: the file, the token in
        // memory and the choice to remember. The code "session_expired" causes it in several kinds
        // of reply, but not in password_changed, and other codes leave the account alone.
        bool forgotten;
    } cases[] = {
        {R"({"t":"logged_out"})", true},
        {R"({"t":"account_deleted"})", true},
        {R"({"t":"account_error","code":"session_expired"})", true},
        {R"({"t":"account_error","code":"wrong_credentials"})", false},
        {R"({"t":"reported","code":"session_expired"})", true},
        {R"({"t":"saved_games","code":"session_expired"})", true},
        {R"({"t":"ignored","code":"session_expired","name":"x"})", true},
        {R"({"t":"moderated"})", false},
        {R"({"t":"password_changed","code":"session_expired","token":"new"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Logs in afresh for each case, which restores whatever the case before has made the
        // client forget.
        login("Me", true);
        server(c.message);
        EXPECT_EQ(account.exists(), !c.forgotten);
        EXPECT_EQ(client->hasToken(), !c.forgotten);
        EXPECT_EQ(client->remember(), !c.forgotten);
    }
}

// Changing the password brings a new token, which must replace the old one wherever that is kept:
// in memory in both halves of the test, in the file only when the account is remembered.
TEST_F(ClientTest, NewPasswordTokenIsWrittenWhenRemembered) {
    login("Me", true);
    server(R"({"t":"password_changed","token":"tok-456"})");
    EXPECT_EQ(account.read()->token, "tok-456");

    login("Me", false);
    server(R"({"t":"password_changed","token":"tok-789"})");
    EXPECT_FALSE(account.exists());
    // Nothing was written to the file, so the resume request shows that the new token has reached
    // the client's memory.
    client->resume();
    EXPECT_EQ(transport.takeSent(),
              std::vector<std::string>{R"({"t":"resume","token":"tok-789"})"});
}

// A new name given by the server is carried into the file while the token there stays the same.
// When no file exists, the rename must not create one, as that would remember an account against
// the player's choice.
TEST_F(ClientTest, RenamedSelfRewritesOnlyAnExistingAccountFile) {
    login("Me", true);
    server(R"({"t":"renamed_self","name":"Myself"})");
    EXPECT_EQ(client->name(), "Myself");
    EXPECT_EQ(account.read()->name, "Myself");
    EXPECT_EQ(account.read()->token, "tok-123");
    auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, NoticeKind::RenamedSelf);
    EXPECT_EQ(got[0].who, "Myself");

    login("Me", false);
    server(R"({"t":"renamed_self","name":"Other"})");
    EXPECT_EQ(client->name(), "Other");
    EXPECT_FALSE(account.exists());
    server(R"({"t":"renamed_self"})");
    EXPECT_EQ(client->name(), "Other"); // defaults to the current name
}

// Replies that carry secrets are sent with one field of the wrong type, for example a number as
// the code or a list as the name. The client ignores such a message and logs it, and that log line
// is where a secret could slip through.
TEST_F(ClientTest, TheTokenNeverReachesTheLog) {
    const std::string token = "TOKEN-0123456789-abcdefghijklmnopqrstuvwxyz";
    const std::string key = "RECOVERY-KEY-98765";
    account.write("Me", token, "casino.test:443");
    connect();
    client->resume();
    server(R"({"t":"logged_in","name":"Me","token":")" + token + R"("})");
    server(R"({"t":"password_changed","token":")" + token + R"(","code":5})");
    server(R"({"t":"logged_in","admin":"yes","token":")" + token + R"("})");
    // Blanks around the colons and commas are legal JSON, so hiding the token must not depend on
    // the exact spelling of the message.
    server(R"({ "t" : "registered" ,"recovery":")" + key + R"(", "token" : ")" + token +
           R"(" , "name" : 7 })");
    server(R"({"t":"logged_in","\u0074oken":")" + token + R"(","name":[]})");
    // The 200-byte cut falling inside the token.
    server(R"({"t":"logged_in","what":")" + std::string(170, 'w') + R"(","token":")" + token +
           R"(","name":{}})");
    server(R"({"t":"password_changed","token":")" + token + R"(","name":1})");
    transport.drop("closed by the server");
    client->tick(0);
    auto lines = data.logLines();
    // Shows that the six malformed messages really were logged. Without this check the search
    // below would also pass on a log that says nothing.
    EXPECT_GE(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.starts_with("online: message ignored"); }),
              6);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // Looks for every piece of eight characters, so a token that was cut or partly hidden is
        // found too. The token has 43 characters, which makes 43 - 8 + 1 = 36 pieces.
        for (std::size_t at = 0; at + 8 <= token.size(); ++at)
            EXPECT_EQ(line.find(token.substr(at, 8)), std::string::npos);
        EXPECT_EQ(line.find(key), std::string::npos);
    }
}

} // namespace
} // namespace qbk::net::test
