/*
 * Exercises the menus that deal with other players: the lists of present and of all players, the
 * menu for one player, friend requests, invitations and moderation. Most tests follow one path:
 * choose a line, look at the message sent, feed in the server's answer, then check the speech, the
 * labels and the focus. The menus take their lines from the client's state, so a server message
 * can change an open menu. The fixture logs in with a fixed cast whose relations to the user
 * differ, and the expected labels and actions depend on it.
 */
#include "casino/CasinoFixture.h"
#include "casino/Friends.h"

#include <algorithm>

namespace qbk::test {
namespace {

using friends::Action;

class PlayerMenusTest : public CasinoTest {
protected:
    // Ann has no relation to the user, Mod is an administrator, Pal is a friend seated at table 4,
    // and Req has asked to be a friend. Out was asked by the user and is not among the five
    // players present. Speech is stopped at the end so that the words of the login do not show up
    // in a test's first check.
    void SetUp() override {
        CasinoTest::SetUp();
        login(
            "Me",
            R"({"t":"casino","accounts":9,"players":[{"name":"Me"},{"name":"Ann"},{"name":"Mod","admin":true},{"name":"Pal"},{"name":"Req"}]})");
        server(
            R"({"t":"friends","items":[{"name":"Pal","where":"table","table":4}],"incoming":["Req"],"outgoing":["Out"]})");
        speech.stop();
    }
};

TEST_F(PlayerMenusTest, PlayersAndTheirFriendStatus) {
    choose(text("platform.casino_players", {{"n", 5}}));
    const auto none = text("platform.friend_status_none");
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "Me", "Ann, " + none,
                            text("platform.player_admin", {{"name", "Mod"}}) + ", " + none,
                            "Pal, " + text("platform.friend_status_friend"),
                            "Req, " + text("platform.friend_status_received")}));
    // The user's own line carries no friend status, and choosing it gives a refusal instead of a
    // menu.
    choose("Me");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_not_yourself")});
    // A player leaving keeps the focus on the same name.
    press(qbk::Action::Down);
    // Two steps down from "Me" reach Mod at index 2. When Ann leaves, Mod moves to index 1, and
    // the index must move with him. The rfind call with position 0 tests for a prefix, since the
    // label goes on after the name.
    press(qbk::Action::Down);
    server(R"({"t":"left","name":"Ann"})");
    EXPECT_EQ(labels()[static_cast<MenuScreen*>(ctx.top())->index].rfind("Mod", 0), 0u);
}

// The players menu follows the client a step at a time: after each batch of
// messages (one tick) its lines are those a menu built afresh would have, in
// the same order, the focus on the same player, and nothing is said for it.
TEST_F(PlayerMenusTest, PlayersMenuFollowsEachJoinLeaveAndRename) {
    // The server's order (folded names, sorted) and an unsorted one, which
    // another server might send: both must follow.
    const std::string sorted =
        R"({"t":"casino","players":[{"name":"Ann"},{"name":"Me"},{"name":"mod"},{"name":"Pal"},{"name":"Req"}]})";
    const std::string unsorted =
        R"({"t":"casino","players":[{"name":"Req"},{"name":"Me"},{"name":"Ann"},{"name":"Pal"},{"name":"mod"}]})";
    std::string crowd;
    for (int i = 0; i < 300; ++i) // more steps in one tick than the client keeps
        crowd +=
            R"({"t":"joined","name":"Guest )" + std::to_string(i) + R"(","quiet":true})" + "\n";
    // The rows run in order on one open menu, and later ones need what earlier ones left. Bea
    // joins in the first row and leaves in the fourth; Zoe joins in the fourth, becomes Ada in the
    // seventh and is the focus near the end; Al becomes Zed, whom the last row focuses. Moving or
    // removing a row can break those after it.
    struct Case {
        std::string what;
        std::vector<std::string> messages; // one tick
        std::string focus;                 // the focused line's player
        std::string focusAfter;            // "": the first line
    } cases[] = {
        {"a join before the focus", {R"({"t":"joined","name":"Bea"})"}, "Pal", "Pal"},
        {"a leave before the focus", {R"({"t":"left","name":"Ann"})"}, "Pal", "Pal"},
        {"a join at the focused place", {R"({"t":"joined","name":"Pak"})"}, "Pal", "Pal"},
        {"a join and a leave in one tick",
         {R"({"t":"joined","name":"Zoe"})", R"({"t":"left","name":"Bea"})",
          R"({"t":"joined","name":"Al"})"},
         "Pal",
         "Pal"},
        {"a lobby line", {R"({"t":"said","from":"Req","text":"hi"})"}, "Pal", "Pal"},
        {"the focused player comes again as a moderator",
         {R"({"t":"joined","name":"Pal","admin":true})"},
         "Pal",
         "Pal"},
        {"a rename moves the line", {R"({"t":"renamed","old":"Zoe","name":"Ada"})"}, "Pal", "Pal"},
        {"a new friend restates that line",
         {R"({"t":"friends","items":[{"name":"mod","where":"casino"}],"incoming":["Zed"]})"},
         "Req",
         "Req"},
        {"the focused player leaves", {R"({"t":"left","name":"Req"})"}, "Req", ""},
        {"the focused player is renamed", {R"({"t":"renamed","old":"Al","name":"Zed"})"}, "Al", ""},
        {"a request arrives from a present player",
         {R"({"t":"friends","items":[],"incoming":["Ada"]})"},
         "Ada",
         "Ada"},
        {"a crowd in one tick", {crowd}, "Zed", "Zed"},
    };
    for (const std::string& casino : {sorted, unsorted}) {
        // A new casino message replaces the player list, so the second round starts again from
        // five players, whatever the first one left behind.
        server(casino);
        server(R"({"t":"friends","items":[{"name":"Pal","where":"casino"}],"incoming":["Req"]})");
        choose(text("platform.casino_players", {{"n", 5}}));
        auto* menu = static_cast<MenuScreen*>(ctx.top());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto before = labels();
            // The comma or space after the name keeps a short name such as "Al" from matching a
            // longer one that begins with it. The space covers labels where more words follow the
            // name before the status.
            const auto at = std::find_if(before.begin(), before.end(), [&](const std::string& l) {
                return l.rfind(c.focus + ",", 0) == 0 || l.rfind(c.focus + " ", 0) == 0;
            });
            // This has to stop the test: with no match, the index set below would lie past the
            // last line.
            ASSERT_NE(at, before.end()) << c.focus;
            menu->index = std::size_t(at - before.begin());
            speech.stop();
            for (const auto& m : c.messages)
                transport.receive(m);
            // All messages of the row are handed over before this one update, so the menu has to
            // follow the whole batch at once.
            ctx.update(0);
            // Silence is not required, since a lobby line may well be spoken here. What must not
            // be heard is a label the menu already had, which would mean that the update read a
            // line out again.
            for (const auto& said : lines())
                EXPECT_EQ(std::find(before.begin(), before.end(), said), before.end()) << said;

            // A second menu built from the same client state gives the expected lines. It is
            // entered directly and not pushed, so the menu under test stays on top and labels()
            // still reads that one.
            auto fresh =
                makePlayersMenu(ctx, static_cast<OnlineScreen*>(ctx.topmostOnlineScreen()));
            fresh->enter(ctx, false);
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < fresh->lineCount(); ++i)
                expected.push_back(fresh->lineLabel(i));
            EXPECT_EQ(labels(), expected);
            // Checked first because the label at this index is read below.
            ASSERT_LT(menu->index, menu->lineCount());
            if (c.focusAfter.empty())
                EXPECT_EQ(menu->index, 0u);
            else
                EXPECT_EQ(menu->lineLabel(menu->index).rfind(c.focusAfter, 0), 0u)
                    << menu->lineLabel(menu->index);
            // What is said for the focused line is its label.
            speech.stop();
            // One step away and back has the focused line spoken, which shows that the speech uses
            // the updated label and not one kept from before the batch.
            press(qbk::Action::Down);
            press(qbk::Action::Up);
            EXPECT_EQ(lines().back(), menu->lineLabel(menu->index));
        }
        // Back in the lobby, the next round can open the menu anew with the other order.
        press(qbk::Action::Back);
    }
}

// The order of the actions counts as well as their choice, since whole vectors are compared. Pal
// can be joined because the friends list places him at a table.
TEST_F(PlayerMenusTest, FriendActionsByRelation) {
    struct Case {
        std::string name;
        std::vector<Action> actions;
    } cases[] = {
        {"Pal", {Action::Join, Action::Remove}},
        {"Req", {Action::Accept, Action::Refuse}},
        {"Out", {Action::Cancel}},
        {"Ann", {Action::Request}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friends::friendActions(client, c.name, false), c.actions) << c.name;
    // With true as the last argument, Message comes first and the friend actions follow.
    EXPECT_EQ(friends::friendActions(client, "Ann", true),
              (std::vector<Action>{Action::Message, Action::Request}));
    // Seated at a table whose game does not run: a present friend can be invited.
    server(R"({"t":"table","id":7,"game":"archery","host":"Me","players":["Me"]})");
    // Invite takes its place between Join and Remove; the seat at table 7 does not take away the
    // offer to join Pal at his own.
    EXPECT_EQ(friends::friendActions(client, "Pal", false),
              (std::vector<Action>{Action::Join, Action::Invite, Action::Remove}));
}

TEST_F(PlayerMenusTest, PlayerMenuTellsAndModerates) {
    ctx.push(makePlayerMenu(ctx, onlineScreen(), "Ann", false));
    choose(text("platform.player_tell", {{"name", "Ann"}}));
    // An empty message closes the form without sending anything, and the line can be chosen again
    // right after.
    answer({""});
    EXPECT_TRUE(sent().empty());
    choose(text("platform.player_tell", {{"name", "Ann"}}));
    answer({"hello"});
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "tell");
    EXPECT_EQ(msgs[0]["text"], "hello");
    // Not an administrator: no moderation lines.
    for (const auto& l : labels())
        EXPECT_NE(l, text("platform.player_kick", {{"name", "Ann"}}));
    // A report, and the server's word on it.
    choose(text("platform.player_report", {{"name", "Ann"}}));
    answer({"shouts"});
    msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], (nlohmann::json{{"t", "report"}, {"name", "Ann"}, {"reason", "shouts"}}));
    // Clears what the menu said, so that the next check hears just the server's confirmation.
    speech.stop();
    server(R"({"t":"reported","name":"Ann"})");
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.player_reported", {{"name", "Ann"}})});
    choose(text("platform.friend_request_menu", {{"name", "Ann"}}));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"friend_request"});
}

// Joining a friend from their menu: back to the lobby, which takes the table.
TEST_F(PlayerMenusTest, JoiningAFriendFromTheirMenu) {
    choose(text("platform.casino_players", {{"n", 5}}));
    choose("Pal, " + text("platform.friend_status_friend"));
    choose(text("platform.friend_join_menu", {{"name", "Pal"}}));
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    // The id 4 comes from Pal's entry in the friends list given at setup; the code is sent empty.
    EXPECT_EQ(msgs[0], (nlohmann::json{{"t", "join_table"}, {"id", 4}, {"code", ""}}));
    ASSERT_EQ(ctx.screens.size(), 2u); // the online screen and the lobby
    server(R"({"t":"table","id":4,"game":"archery","host":"Pal","players":["Pal","Me"]})");
    // Pal hosts this table, so there is no start line for the user and the players line comes
    // first.
    EXPECT_EQ(labels().front(), text("platform.table_players", {{"n", 2}}));
}

// The ignore line follows the ignore, with the focus on it, and a friend event
// brings the friends list again so that the lines offer what now applies.
TEST_F(PlayerMenusTest, PlayerMenuLinesFollowTheState) {
    ctx.push(makePlayerMenu(ctx, onlineScreen(), "Ann", false));
    choose(text("platform.player_ignore", {{"name", "Ann"}}));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"ignore"});
    server(R"({"t":"ignored","name":"Ann"})");
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.player_ignored", {{"name", "Ann"}})});
    // The same line now offers the opposite action: the label changed in place and the index still
    // points at it, so Space below sends "unignore" with no move in between.
    auto* menu = static_cast<MenuScreen*>(ctx.top());
    EXPECT_EQ(labels()[menu->index], text("platform.player_unignore", {{"name", "Ann"}}));
    press(qbk::Action::Space);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"unignore"});

    server(R"({"t":"unignored","name":"Ann"})");
    server(R"({"t":"friend_requested","from":"Ann"})");
    // The event itself does not change the lines; it makes the client ask for the friends list,
    // and the answer to that brings the new state.
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"friends"});
    server(R"({"t":"friends","items":[{"name":"Pal","where":"casino"}],"incoming":["Ann"]})");
    auto now = labels();
    // Ann's request turns the offer to ask her into an offer to accept. Both halves are checked,
    // as a menu that merely added the new line would otherwise pass.
    EXPECT_NE(
        std::find(now.begin(), now.end(), text("platform.friend_accept_menu", {{"name", "Ann"}})),
        now.end());
    EXPECT_EQ(
        std::find(now.begin(), now.end(), text("platform.friend_request_menu", {{"name", "Ann"}})),
        now.end());
}

// While a request awaits its answer, neither Enter nor Space chooses again.
TEST_F(PlayerMenusTest, ChoosingKeysWaitForTheAnswer) {
    ctx.push(makePlayerMenu(ctx, onlineScreen(), "Ann", false));
    choose(text("platform.player_ignore", {{"name", "Ann"}}));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"ignore"});
    // The key presses below prove something only while the request is still open, so the test
    // stops here if it is not.
    ASSERT_TRUE(client.busy());
    for (auto key : {qbk::Action::Activate, qbk::Action::Space}) {
        press(key);
        EXPECT_TRUE(sentTypes().empty());
    }
    server(R"({"t":"ignored","name":"Ann"})");
    // The answer ends the wait and has turned the focused line into its opposite, so the same key
    // that did nothing now sends "unignore".
    press(qbk::Action::Space);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"unignore"});
}

// The dialog's closing has the menu line said again; the answer to the form
// waits for it instead of cutting it. An answer to a key cuts as before.
TEST_F(PlayerMenusTest, AFormsAnswerLetsTheMenuLineEnd) {
    ctx.push(makePlayerMenu(ctx, onlineScreen(), "Ann", false));
    choose(text("platform.player_report", {{"name", "Ann"}}));
    answer({"spam"});
    sent();
    speech.stop();
    const std::string line = labels()[static_cast<MenuScreen*>(ctx.top())->index];
    // Puts the menu line into speech by hand, standing for what the closing dialog would have
    // said, so that it is under way when the answer arrives.
    speech.sayItem(line);
    speech.update(0);
    server(R"({"t":"reported","name":"Ann"})");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           line, text("platform.player_reported", {{"name", "Ann"}})}));
    speech.stop();
    choose(text("platform.player_ignore", {{"name", "Ann"}}));
    // The same setup, but the request now comes from a key press without a form. The answer
    // replaces the line, so one text is expected instead of two.
    speech.sayItem(line);
    speech.update(0);
    server(R"({"t":"ignored","name":"Ann"})");
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.player_ignored", {{"name", "Ann"}})});
}

// Kept apart from the class above because its user logs in as an administrator, which the other
// setup does not allow for.
class ModerationTest : public CasinoTest {};

TEST_F(ModerationTest, FormsAreCheckedBeforeSending) {
    login("Boss", R"({"t":"casino","players":[{"name":"Boss","admin":true},{"name":"Ann"}]})",
          true);
    ctx.push(makePlayerMenu(ctx, onlineScreen(), "Ann", false));
    // Minutes must be above zero, and 10081 is too many. Days may be zero, which bans for good,
    // but an empty field is not read as zero and 3651 is refused.
    struct Case {
        const char* line;
        std::string value;
        std::string refusal; // empty: sent with `number`
        std::int64_t number;
    } cases[] = {
        {"platform.player_mute", " 15 ", "", 15},
        {"platform.player_mute", "15a", "platform.minutes_invalid", 0},
        {"platform.player_mute", "0", "platform.minutes_invalid", 0},
        {"platform.player_mute", "10081", "platform.minutes_invalid", 0},
        {"platform.player_ban", "0", "", 0},
        {"platform.player_ban", "3651", "platform.days_invalid", 0},
        {"platform.player_ban", "", "platform.days_invalid", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " '" + c.value + "'");
        choose(text(c.line, {{"name", "Ann"}}));
        answer({c.value});
        auto msgs = sent();
        if (c.refusal.empty()) {
            ASSERT_EQ(msgs.size(), 1u);
            // A mute carries "minutes" and a ban "days", so this reads whichever is there: " 15 "
            // for a mute gives 15, "0" for a ban gives 0. With neither field the result is -1,
            // which matches no row.
            EXPECT_EQ(msgs[0].value("minutes", msgs[0].value("days", -1)), c.number);
            server(R"({"t":"moderated","what":"ban","name":"Ann","days":0})");
            // The answer above speaks of a ban after either kind of request, so its words are
            // checked only when a ban was sent.
            if (msgs[0]["t"] == "ban") {
                EXPECT_EQ(lines(), std::vector<std::string>{
                                       text("platform.moderated_ban_forever", {{"name", "Ann"}})});
            }
        } else {
            // A refused value is stopped before the network: no message goes out, and the reason
            // is spoken.
            EXPECT_TRUE(msgs.empty());
            EXPECT_EQ(lines(), std::vector<std::string>{text(c.refusal)});
        }
    }
    choose(text("platform.player_kick", {{"name", "Ann"}}));
    // A kick has no value to type; it asks for a yes before it is sent.
    choose(text("platform.yes"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"kick"});
}

TEST_F(PlayerMenusTest, InviteKeysAndMenu) {
    press(qbk::Action::Invite);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.invite_not_seated")});
    server(R"({"t":"table","id":7,"game":"archery","host":"Me","players":["Me","Ann"]})");
    press(qbk::Action::Invite);
    // The user and Ann already sit at the table, so three of the five players are left to invite.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Mod", "Pal", "Req"}));
    choose("Pal");
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "invite");
    EXPECT_EQ(msgs[0]["name"], "Pal");
    press(qbk::Action::AcceptInvite);
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.invite_none")});
    server(R"({"t":"invited","from":"Ann","game":"archery","table":12})");
    // Lets the invitation be handled, then clears its announcement, so that the next check hears
    // the words of the join alone.
    ctx.update(0);
    speech.stop();
    press(qbk::Action::AcceptInvite);
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.invite_joining", {{"name", "Ann"}})});
    // Back in the lobby, which opens the table when the server answers.
    ASSERT_EQ(ctx.screens.size(), 2u);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"join_table"});
    server(R"({"t":"table","id":12,"game":"archery","host":"Ann","players":["Ann","Me"]})");
    EXPECT_EQ(labels().front(), text("platform.table_players", {{"n", 2}}));
    // The table's opening does not swallow the words of the join.
    const auto spoken = lines();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.front(), text("platform.invite_joining", {{"name", "Ann"}}));
}

TEST_F(PlayerMenusTest, AllPlayersLoadsThenLists) {
    choose(text("platform.casino_all_players", {{"n", 9}}));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"all_players"});
    EXPECT_EQ(labels(), std::vector<std::string>{text("platform.all_players_loading")});
    // Until the list arrives, the count of the casino.
    EXPECT_EQ(lines().front(), text("platform.all_players_title", {{"n", 9}}));
    speech.stop();
    // Zed is not online, so his label ends after the friend status. The title now counts the two
    // names received instead of the nine accounts given at login.
    server(R"({"t":"all_players","items":[{"name":"Ann","online":true},{"name":"Zed"}]})");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Ann, " + text("platform.friend_status_none") +
                                                      ", " + text("platform.player_online"),
                                                  "Zed, " + text("platform.friend_status_none")}));
    EXPECT_EQ(lines().front(), text("platform.all_players_title", {{"n", 2}}));

    // Opened again: the title once, and the fresh list replaces the old quietly.
    press(qbk::Action::Back);
    speech.stop();
    // The lobby line has taken over the count of the loaded list, so it is found under 2 and no
    // longer under 9.
    choose(text("platform.casino_all_players", {{"n", 2}}));
    server(R"({"t":"all_players","items":[{"name":"Ann","online":true},{"name":"Zed"}]})");
    const auto spoken = lines();
    // Counts the title alone, because other lines may be spoken around it; a second one would mean
    // that the fresh list announced itself again.
    EXPECT_EQ(
        std::count(spoken.begin(), spoken.end(), text("platform.all_players_title", {{"n", 2}})),
        1);
}

// Joining a friend's table while one's own game runs has words of its own.
TEST_F(PlayerMenusTest, JoiningAFriendWaitsForTheGameToEnd) {
    server(R"({"t":"table","id":7,"game":"archery","host":"Me","players":["Me","Ann"]})");
    server(R"({"t":"archery_start","players":["Me","Ann"]})");
    speech.stop();
    // Called directly, without a menu. Pal is at table 4 and could be joined otherwise, so the
    // running game is what holds the message back.
    friends::doFriendAction(ctx, Action::Join, "Pal");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.join_busy")});
    EXPECT_TRUE(sentTypes().empty());
}

} // namespace
} // namespace qbk::test
