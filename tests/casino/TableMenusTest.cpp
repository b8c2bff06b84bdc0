#include "casino/CasinoFixture.h"

#include <algorithm>

namespace qbk::test {
namespace {

class TableMenusTest : public CasinoTest {
protected:
    void SetUp() override {
        CasinoTest::SetUp();
        login("Me", R"({"t":"casino","players":[{"name":"Me"},{"name":"Ann"},{"name":"Bob"}]})");
    }
    // The table the user sits at, hosted by `host`.
    std::string table(const std::string& host, const std::string& players,
                      const std::string& extra = "") {
        return R"({"t":"table","id":7,"game":"archery","host":")" + host + R"(","players":)" +
               players + extra + "}";
    }
};

TEST_F(TableMenusTest, TablesListJoinAndFocusAcrossChanges) {
    server(
        R"({"t":"tables","items":[{"id":3,"game":"archery","host":"Ann","players":["Ann"],"max":4,"private":true},{"id":5,"game":"archery","host":"Bob","players":["Bob","Cy"],"max":8,"playing":true}]})");
    choose(text("platform.casino_tables", {{"n", 2}}));
    const std::string game = lang.get("archery.name");
    EXPECT_EQ(
        labels(),
        (std::vector<std::string>{
            text("platform.table_line", {{"name", "Ann"}, {"game", game}, {"n", 1}, {"max", 4}}) +
                ", " + text("platform.table_private"),
            text("platform.table_line", {{"name", "Bob"}, {"game", game}, {"n", 2}, {"max", 8}}) +
                ", " + text("platform.table_playing")}));
    press(Action::Down);
    // A new table in front keeps the focus on Bob's; Bob's gone puts it first.
    server(
        R"({"t":"tables","items":[{"id":9,"game":"archery","host":"Cy","players":["Cy"]},{"id":3,"game":"archery","host":"Ann","players":["Ann"]},{"id":5,"game":"archery","host":"Bob","players":["Bob"]}]})");
    EXPECT_EQ(static_cast<MenuScreen*>(ctx.top())->index, 2u);
    server(R"({"t":"tables","items":[{"id":9,"game":"archery","host":"Cy","players":["Cy"]}]})");
    EXPECT_EQ(static_cast<MenuScreen*>(ctx.top())->index, 0u);
    press(Action::Activate);
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "join_table");
    EXPECT_EQ(msgs[0]["id"], 9);
    // While the join awaits its answer, Enter does nothing.
    press(Action::Activate);
    EXPECT_TRUE(sent().empty());
    server(table("Cy", R"(["Cy","Me"])"));
    EXPECT_EQ(labels(), (std::vector<std::string>{text("platform.table_players", {{"n", 2}}),
                                                  text("platform.table_leave")}));
    press(Action::Back); // the tables menu was replaced: Back from the table leaves it
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"leave_table"});
    server(R"({"t":"table_left"})");
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));
}

// French counts its players in the singular for one (and none).
TEST_F(TableMenusTest, FrenchTableLinesAgreeWithTheCount) {
    ASSERT_TRUE(lang.load("fr"));
    server(
        R"({"t":"tables","items":[{"id":3,"game":"archery","host":"Ann","players":["Ann"],"max":8},{"id":5,"game":"archery","host":"Bob","players":["Bob","Cy"],"max":8}]})");
    choose(text("platform.casino_tables", {{"n", 2}}));
    const std::string game = lang.get("archery.name");
    EXPECT_EQ(labels(), (std::vector<std::string>{game + " animée par Ann, 1 joueur sur 8",
                                                  game + " animée par Bob, 2 joueurs sur 8"}));
    press(Action::Activate);
    server(table("Ann", R"(["Ann","Me"])"));
    server(table("Ann", R"(["Ann"])", R"(,"max":8)"));
    EXPECT_EQ(static_cast<MenuScreen*>(ctx.top())->menuTitle(),
              "Table de " + game + " animée par Ann, 1 joueur sur 8.");
}

TEST_F(TableMenusTest, APrivateTableAsksForItsCode) {
    server(
        R"({"t":"tables","items":[{"id":3,"game":"archery","host":"Ann","players":["Ann"],"private":true}]})");
    choose(text("platform.casino_tables", {{"n", 1}}));
    press(Action::Activate);
    EXPECT_TRUE(sent().empty()); // nothing goes before the code is given
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->title, text("platform.table_code_title"));
    answer({"K7"});
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "join_table");
    EXPECT_EQ(msgs[0]["id"], 3);
    EXPECT_EQ(msgs[0]["code"], "K7");
    server(R"({"t":"account_error","code":"wrong_code"})");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_wrong_code")});
}

TEST_F(TableMenusTest, NoTables) {
    server(R"({"t":"tables","items":[]})");
    choose(text("platform.casino_tables", {{"n", 0}}));
    EXPECT_EQ(labels(), std::vector<std::string>{text("platform.tables_none")});
}

TEST_F(TableMenusTest, CreateHostAddBotsAndHandOver) {
    choose(text("platform.table_create"));
    choose(lang.get("archery.name"));
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "create_table");
    EXPECT_EQ(msgs[0]["private"], false);
    server(table("Me", R"(["Me"])", R"(,"code":"K7")"));
    EXPECT_EQ(labels(), (std::vector<std::string>{text("platform.table_start"),
                                                  text("platform.table_players", {{"n", 1}}),
                                                  text("platform.table_leave")}));
    auto* menu = static_cast<MenuScreen*>(ctx.top());
    EXPECT_EQ(menu->index, 0u); // a host opens on the start line
    EXPECT_NE(menu->menuTitle().find(text("platform.table_code", {{"code", "K7"}})),
              std::string::npos);
    // Digits are said one by one, so the code can be typed back.
    server(table("Me", R"(["Me"])", R"(,"code":"04821390")"));
    EXPECT_NE(menu->menuTitle().find(text("platform.table_code", {{"code", "0 4 8 2 1 3 9 0"}})),
              std::string::npos);
    press(Action::AddBot);
    press(Action::RemoveBot);
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"add_bot", "remove_bot"}));
    press(Action::Score);
    EXPECT_EQ(lines().front(), text("platform.table_no_game"));
    // On "players"; the host line goes and the focus stays on "players".
    menu->index = 1;
    server(table("Ann", R"(["Me","Ann"])"));
    EXPECT_EQ(labels().size(), 2u);
    EXPECT_EQ(menu->index, 0u);
    server(table("Me", R"(["Me","Ann"])"));
    EXPECT_EQ(menu->index, 1u);
    choose(text("platform.table_start"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"start_table"});
}

TEST_F(TableMenusTest, TablePlayersOfferBansToTheHostOnly) {
    server(table("Me", R"(["Me","Ann","Bot Tom"])", R"(,"spectators":["Bob"])"));
    choose(text("platform.table_players", {{"n", 3}}));
    auto* menu = static_cast<MenuScreen*>(ctx.top());
    ASSERT_EQ(menu->items.size(), 4u);
    EXPECT_FALSE(menu->items[0].action); // me
    EXPECT_TRUE(menu->items[1].action);  // Ann
    EXPECT_FALSE(menu->items[2].action); // a bot
    EXPECT_EQ(menu->items[3].label(), text("platform.table_spectator_line", {{"name", "Bob"}}));
    choose("Ann");
    EXPECT_EQ(labels(), (std::vector<std::string>{text("platform.yes"), text("platform.no")}));
    choose(text("platform.yes"));
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "ban_from_table");
    EXPECT_EQ(msgs[0]["name"], "Ann");

    // Someone else hosts now: no line of the list bans.
    press(Action::Back);
    server(table("Ann", R"(["Me","Ann"])", R"(,"spectators":["Bob"])"));
    choose(text("platform.table_players", {{"n", 2}}));
    menu = static_cast<MenuScreen*>(ctx.top());
    ASSERT_EQ(menu->items.size(), 3u);
    for (const auto& item : menu->items)
        EXPECT_FALSE(item.action) << item.label();
}

// Behind the players list or the ban question, the match start, the end of
// the seat and the loss of the connection still reach the user.
TEST_F(TableMenusTest, MenusAboveTheTableGiveWayToWhatHappensThere) {
    std::vector<std::string> opened;
    onlineScreen()->links.gameScreen = [&](Context& c, OnlineScreen&, net::GameEvent first) {
        opened.push_back(first.type);
        return makeOnlineConfirm(c, onlineScreen(), "game", {});
    };
    server(table("Me", R"(["Me","Ann"])"));
    Screen* tableMenu = ctx.top();
    choose(text("platform.table_players", {{"n", 2}}));
    choose("Ann");
    server(R"({"t":"archery_start","players":["Me","Ann"]})");
    ctx.update(0); // the table menu, on top again, opens the game in its next tick
    EXPECT_EQ(opened, std::vector<std::string>{"archery_start"});
    ASSERT_EQ(ctx.screens.size(), 4u); // online screen, lobby, table, game
    EXPECT_EQ(ctx.screens[2].get(), tableMenu);

    ctx.backTo(tableMenu);
    server(R"({"t":"archery_end","winners":["Me"]})");
    ctx.backTo(tableMenu);
    choose(text("platform.table_players", {{"n", 2}}));
    server(R"({"t":"table_left"})");
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));

    server(table("Me", R"(["Me","Ann"])"));
    choose(text("platform.table_players", {{"n", 2}}));
    choose("Ann");
    transport.drop("reset");
    ctx.update(0);
    EXPECT_EQ(ctx.top(), onlineScreen());
}

// Seated as a spectator at a full table: the table's title says so.
TEST_F(TableMenusTest, JoiningAsASpectatorIsSaid) {
    server(table("Ann", R"(["Ann","Bob"])", R"(,"max":2,"spectators":["Me"])"));
    const auto spoken = lines();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.front(),
              text("platform.table_title",
                   {{"name", "Ann"}, {"game", lang.get("archery.name")}, {"n", 2}, {"max", 2}}) +
                  " " + text("platform.spectator_me"));
}

TEST_F(TableMenusTest, LosingTheConnectionAtATableReturnsToTheOnlineScreen) {
    server(table("Me", R"(["Me"])"));
    ASSERT_GT(ctx.screens.size(), 2u);
    transport.drop("reset");
    ctx.update(0);
    EXPECT_EQ(ctx.top(), onlineScreen());
}

// With no online client at all the table menu falls back without touching one.
TEST_F(TableMenusTest, TheTableMenuWithoutAClientFallsBack) {
    server(table("Me", R"(["Me"])"));
    ctx.online = nullptr;
    ctx.update(0);
    EXPECT_EQ(ctx.top(), onlineScreen());
    ctx.online = &client;
}

TEST_F(TableMenusTest, GameEventsOpenTheGameScreenOrAreDropped) {
    std::vector<std::string> opened;
    onlineScreen()->links.gameScreen = [&](Context& c, OnlineScreen&, net::GameEvent first) {
        opened.push_back(first.type);
        return makeOnlineConfirm(c, onlineScreen(), "game", {});
    };
    server(table("Me", R"(["Me","Ann"])"));
    server(R"({"t":"archery_start","players":["Me","Ann"]})");
    EXPECT_EQ(opened, std::vector<std::string>{"archery_start"});

    // No game screen to open: the event is dropped with a log line, and the
    // place on the leaderboard is said by the table menu itself.
    ctx.pop();
    onlineScreen()->links.gameScreen = nullptr;
    server(R"({"t":"archery_turn","player":"Ann","arrow":1})");
    EXPECT_EQ(labels().back(), text("platform.table_leave"));
    const auto log = data.logLines();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("online: no game screen for the event archery_turn") !=
                                      std::string::npos;
                           }),
              log.end());
    net::GameEvent left;
    EXPECT_FALSE(client.pollGameEvent(left));
    speech.stop();
    server(R"({"t":"archery_place","score":30,"best":40,"week":2,"all":5})");
    EXPECT_EQ(lines(), std::vector<std::string>{
                           text("platform.leaderboard_place",
                                {{"score", 30}, {"best", 40}, {"week", 2}, {"all", 5}})});
}

TEST_F(TableMenusTest, SavedGames) {
    choose(text("platform.saved_title"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"saved_games"});
    server(R"({"t":"saved_games","items":[]})");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.saved_none")});
    choose(text("platform.saved_title"));
    server(
        R"({"t":"saved_games","items":[{"id":41,"game":"archery","round":3,"players":["Me","Ann"],"days_ago":0}]})");
    ASSERT_EQ(labels().size(), 2u);
    sent();
    press(Action::End);
    press(Action::Delete); // the back line: nothing
    EXPECT_EQ(labels().size(), 2u);
    press(Action::Home);
    press(Action::Delete);
    choose(text("platform.yes"));
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "delete_saved");
    EXPECT_EQ(msgs[0]["id"], 41);

    // The answer asks for the list again; the deletion is heard whole before it.
    server(R"({"t":"saved_deleted","n":41})");
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"saved_games"});
    server(
        R"({"t":"saved_games","items":[{"id":42,"game":"archery","round":2,"players":["Me"],"days_ago":1}]})");
    auto spoken = lines();
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[0], text("platform.saved_deleted"));
    EXPECT_EQ(spoken[1], labels()[0]);
    // The last one gone: the deletion, then that none are left, in the lobby.
    press(Action::Delete);
    choose(text("platform.yes"));
    server(R"({"t":"saved_deleted","n":42})");
    server(R"({"t":"saved_games","items":[]})");
    EXPECT_EQ(lines(), (std::vector<std::string>{text("platform.saved_deleted") + " " +
                                                     text("platform.saved_none"),
                                                 text("platform.saved_title")}));
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));
}

} // namespace
} // namespace qbk::test
