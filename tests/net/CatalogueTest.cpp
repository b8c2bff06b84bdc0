// The server's messages and what the client makes of them: notices, replies,
// game events and the snapshot; malformed messages.

#include "ClientFixture.h"

#include "net/FoldName.h"
#include "net/TablesScan.h"

// The case tables spell out only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qbk::net::test {
namespace {

using K = NoticeKind;

// Every test here starts with a logged-in client. The server's side is played by server(), which
// feeds one message to the client.
class CatalogueTest : public ClientTest {
protected:
    void SetUp() override { login(); }
};

TEST_F(CatalogueTest, NoticesCarryTheirMembers) {
    // The expected notice is listed by position: the kind, two names, a text, a number and two
    // flags. What a line leaves out keeps its default.
    struct Case {
        std::string message;
        Notice expected;
    } cases[] = {
        {R"({"t":"joined","name":"Ann","admin":true})", {K::PlayerJoined, "Ann"}},
        {R"({"t":"left","name":"Ann"})", {K::PlayerLeft, "Ann"}},
        {R"({"t":"said","from":"Ann","text":"hi","admin":true})",
         {K::Said, "Ann", "", "hi", 0, true}},
        {R"({"t":"said","from":"ME","text":"hi"})", {K::Said, "ME", "", "hi", 0, false, true}},
        {R"({"t":"told","from":"Ann","to":"Me","text":"psst"})", {K::Told, "Ann", "Me", "psst"}},
        {R"({"t":"told","from":"me","to":"Ann","text":"yo"})",
         {K::Told, "me", "Ann", "yo", 0, false, true}},
        {R"({"t":"warned","by":"Mod","name":"Me","text":"calm","minutes":5})",
         {K::Warned, "Mod", "Me", "calm", 5}},
        {R"({"t":"muted","by":"Mod","name":"Ann","text":"x","minutes":60})",
         {K::Muted, "Mod", "Ann", "x", 60}},
        {R"({"t":"report_received","from":"Ann","name":"Bob","reason":"spam","minutes":3})",
         {K::ReportReceived, "Ann", "Bob", "spam", 3}},
        {R"({"t":"table_joined","name":"Me","text":"archery","spectator":true})",
         {K::TableJoined, "Me", "", "archery", 1, false, true}},
        {R"({"t":"table_parted","name":"Ann"})", {K::TableParted, "Ann"}},
        {R"({"t":"table_said","from":"Ann","text":"gg","spectator":true})",
         {K::TableSaid, "Ann", "", "gg", 1}},
        {R"({"t":"invited","from":"Ann","game":"archery","table":3})",
         {K::Invited, "Ann", "", "archery"}},
        {R"({"t":"invite_sent","name":"Bob","game":"archery"})",
         {K::InviteSent, "Bob", "", "archery"}},
        {R"({"t":"friend_requested","from":"Ann","name":"x"})", {K::FriendRequested, "Ann"}},
        {R"({"t":"friend_accepted","name":"Ann"})", {K::FriendAccepted, "Ann"}},
        {R"({"t":"friend_request_sent","name":"Ann"})", {K::FriendRequestSent, "Ann"}},
        {R"({"t":"friend_added","name":"Ann"})", {K::FriendAdded, "Ann"}},
        {R"({"t":"friend_refused","name":"Ann"})", {K::FriendRefused, "Ann"}},
        {R"({"t":"friend_cancelled","name":"Ann"})", {K::FriendCancelled, "Ann"}},
        {R"({"t":"friend_cancelled","name":"Ann","by_them":true})",
         {K::FriendCancelled, "Ann", "", "", 0, true}},
        {R"({"t":"friend_removed","name":"Ann"})", {K::FriendRemoved, "Ann"}},
        {R"({"t":"renamed","old":"Ann","name":"Anna"})", {K::Renamed, "Anna", "Ann"}},
        {R"({"t":"table_away","name":"Ann","seconds":30})", {K::TableAway, "Ann", "", "", 30}},
        {R"({"t":"table_back","name":"Ann","seconds":12})", {K::TableBack, "Ann", "", "", 12}},
        {R"({"t":"table_created","name":"Ann","game":"archery"})",
         {K::TableCreated, "Ann", "", "archery"}},
        {R"({"t":"table_privacy","name":"Ann","private":true})",
         {K::TablePrivacy, "Ann", "", "", 1}},
        {R"({"t":"table_spectator","name":"me","spectator":true,"next":true})",
         {K::TableSpectator, "me", "", "", 1, true, true}},
        {R"({"t":"table_banned","by":"Ann","next":true})",
         {K::TableBanned, "Ann", "", "", 0, true}},
        {R"({"t":"table_host","name":"Me"})", {K::TableHost, "Me", "", "", 0, false, true}},
        {R"({"t":"table_stream","by":"Ann","url":"https://r.test/a"})",
         {K::TableStream, "Ann", "", "https://r.test/a"}},
        {R"({"t":"table_stream_stop","by":"Me"})",
         {K::TableStream, "Me", "", "https://r.test/a", 1, false, true}},
        {R"({"t":"warned"})", {K::Warned}},
        {R"({"t":"table_spectator"})", {K::TableSpectator}},
    };
    // The client is not reset between the cases, and some of them lean on this: table_stream_stop
    // carries no address, so its notice repeats the one that the table_stream before it had set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server(c.message);
        // Expects exactly one notice for each message, so notices() has to hand over only what
        // came since its last call. The second flag marks the user's own doing, whatever the
        // letter case: "ME" and "me" count as "Me".
        EXPECT_EQ(notices(), std::vector<Notice>{c.expected});
    }
    // The stop message has emptied the stream, although its notice still named the old address.
    EXPECT_EQ(client->tableStream(), "");
    // Left over from the "invited" case. The table's number 3 is kept only here, as the notice has
    // no place for it.
    EXPECT_EQ(client->invitation(), (Invitation{"Ann", "archery", 3, true}));
}

// Several members compete for the reply's number: n gives 3, minutes beside it gives 10, and days
// beside both gives 0. So the presence of a member decides, and a zero counts.
TEST_F(CatalogueTest, RepliesTakeTheirMembersAndEndTheWait) {
    struct Case {
        std::string message;
        // Listed by position. The fourth text joins name and names, "x" with ["a","b"] giving "x,
        // a, b", and an element that is not a string is skipped.
        Reply expected;
    } cases[] = {
        {R"({"t":"reported","n":3})", {"reported", "", "", "", "", 3}},
        {R"({"t":"reported","n":3,"minutes":10})", {"reported", "", "", "", "", 10}},
        {R"({"t":"reported","n":3,"minutes":10,"days":0})", {"reported", "", "", "", "", 0}},
        {R"({"t":"moderated","name":"x","names":["a","b"]})", {"moderated", "", "", "x, a, b"}},
        {R"({"t":"moderated","names":["a",1,"b"]})", {"moderated", "", "", "a, b"}},
        {R"({"t":"moderated","name":"x","names":[]})", {"moderated", "", "", "x"}},
        {R"({"t":"account_error","code":"banned","days":4,"what":"w","recovery":"r"})",
         {"account_error", "banned", "r", "", "w", 4}},
        {R"({"t":"saved_deleted"})", {"saved_deleted"}},
        {R"({"t":"ignored","name":"Troll"})", {"ignored", "", "", "Troll"}},
        {R"({"t":"unignored","name":"troll"})", {"unignored", "", "", "troll"}},
        {R"({"t":"reports","items":[]})", {"reports"}},
        {R"({"t":"saved_games"})", {"saved_games"}},
        {R"({"t":"password_changed","token":"t2"})", {"password_changed"}},
        {R"({"t":"table_left"})", {"table_left"}},
        {R"({"t":"logged_out"})", {"logged_out"}},
        {R"({"t":"account_deleted","what":"bye"})", {"account_deleted", "", "", "", "bye"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Asks anew in each round, so that the client is waiting. Any of these replies must end
        // the wait, not only the one for reports.
        client->requestReports();
        ASSERT_TRUE(client->busy());
        server(c.message);
        EXPECT_FALSE(client->busy());
        // The new token of password_changed is not passed on in the reply.
        EXPECT_EQ(replies(), std::vector<Reply>{c.expected});
    }
    EXPECT_TRUE(data.logged("online: account error banned"));
}

// Names are compared and sorted by their folded form. Raw bytes would put "Zoe" before "eve",
// because capitals come first in ASCII. Folded, "eve" comes first, and "Émile" is last since its
// first byte lies above ASCII.
TEST_F(CatalogueTest, JoinedKeepsOneEntryPerNameInFoldedOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        // Only "joined" sorts and merges. The list in a "casino" message is taken as it stands,
        // with its order and with two spellings of a name, and "left" then removes both.
        std::vector<std::string> expected;
    } cases[] = {
        {"sorted insertion",
         {R"({"t":"joined","name":"bob"})", R"({"t":"joined","name":"Ann"})",
          R"({"t":"joined","name":"carl"})"},
         {"Ann", "bob", "carl"}},
        {"a known name in another case is replaced at its place",
         {R"({"t":"casino","players":[{"name":"Ann"},{"name":"Bob"},{"name":"Cid"}]})",
          R"({"t":"joined","name":"BOB"})"},
         {"Ann", "BOB", "Cid"}},
        {"left removes every spelling",
         {R"({"t":"casino","players":[{"name":"Ann"},{"name":"ANN"},{"name":"Bob"}]})",
          R"({"t":"left","name":"ann"})"},
         {"Bob"}},
        {"left of someone absent", {R"({"t":"left","name":"Nobody"})"}, {}},
        {"folded byte order puts Latin-1 after ASCII",
         {"{\"t\":\"joined\",\"name\":\"\u00C9mile\"}", R"({"t":"joined","name":"Zoe"})",
          R"({"t":"joined","name":"eve"})"},
         {"eve", "Zoe", "\u00C9mile"}},
        {"casino keeps the server's order",
         {R"({"t":"casino","players":[{"name":"Zed"},{"name":"Ann"}]})"},
         {"Zed", "Ann"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list, so that no case sees the names of the one before.
        server(R"({"t":"casino","players":[]})");
        for (const auto& m : c.messages)
            server(m);
        EXPECT_EQ(names(), c.expected);
    }

    // Throws away the notices that the cases have piled up, so the checks below see only the quiet
    // ones.
    drain();
    server(R"({"t":"casino","players":[]})");
    // "quiet" holds back the notice, not the change: the player still enters the list, with the
    // admin flag.
    server(R"({"t":"joined","name":"Mod","admin":true,"quiet":true})");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(client->players(), (std::vector<PlayerEntry>{{"Mod", true}}));
    server(R"({"t":"left","name":"Mod","quiet":true})");
    EXPECT_TRUE(notices().empty());
}

TEST_F(CatalogueTest, ChatsKeepTheirLastFiftyLines) {
    auto said = [&](int i) {
        server(R"({"t":"said","from":"Ann","text":")" + std::to_string(i) + R"("})");
    };
    // One line more than the limit: "1" falls out, and "2" to "51" stay.
    for (int i = 1; i <= 51; ++i)
        said(i);
    ASSERT_EQ(client->lobbyChat().size(), 50u);
    EXPECT_EQ(client->lobbyChat().front().text, "2");
    EXPECT_EQ(client->lobbyChat().back().text, "51");

    std::string history;
    // Eighty lines joined by commas, the first without one. Each is marked as coming from an
    // admin.
    for (int i = 1; i <= 80; ++i)
        history += (i > 1 ? "," : "") + std::string(R"({"from":"Ann","text":")") +
                   std::to_string(i) + R"(","admin":true})";
    server(R"({"t":"casino","history":[)" + history + "]}");
    EXPECT_EQ(client->lobbyChat().size(), 80u); // a history is kept whole
    EXPECT_TRUE(client->lobbyChat().front().admin);
    said(81);
    // The limit is applied when a line is added. The 80 lines of the history and the new one make
    // 81, so the first 31 go and "32" leads.
    ASSERT_EQ(client->lobbyChat().size(), 50u);
    EXPECT_EQ(client->lobbyChat().front().text, "32");

    server(R"({"t":"table","id":1,"chat":[)" + history + "]}");
    EXPECT_EQ(client->tableChat().size(), 80u);
    // The table's chat does not take over the admin mark, though the same lines carried it into
    // the lobby's chat.
    EXPECT_FALSE(client->tableChat().front().admin);
    server(R"({"t":"table_said","from":"Ann","text":"81"})");
    ASSERT_EQ(client->tableChat().size(), 50u);
    EXPECT_EQ(client->tableChat().front().text, "32");
    // "#table" and the empty name are the keys under which messages() gives the table's and the
    // lobby's chat.
    EXPECT_EQ(client->messages("#table").back().text, "81");
    EXPECT_EQ(client->messages("").back().text, "81");
}

// The partner is the other person of the message, whichever way it went. A message moves the
// partner to the front, and only one from the partner into a closed conversation adds to the
// unread count.
TEST_F(CatalogueTest, ToldCountsUnreadMessagesOfClosedConversations) {
    struct Case {
        const char* name;
        const char* open; // the open conversation
        std::string message;
        // From Ann with 2 and Bob with 0, a message from Ann makes 3. In the open conversation it
        // stays at 2, but the entry takes the new spelling "ANN".
        std::vector<ConversationEntry> expected;
        std::vector<std::string> sent;
    } cases[] = {
        {"closed: one more unread",
         "",
         R"({"t":"told","from":"Ann","to":"Me","text":"x"})",
         {{"Ann", 3}, {"Bob", 0}},
         {}},
        {"open: not counted, history asked for again",
         "ann",
         R"({"t":"told","from":"ANN","to":"Me","text":"x"})",
         {{"ANN", 2}, {"Bob", 0}},
         {R"({"name":"ANN","t":"conversation"})"}},
        {"sent by the user: never counted",
         "",
         R"({"t":"told","from":"me","to":"Bob","text":"x"})",
         {{"Bob", 0}, {"Ann", 2}},
         {}},
        {"sent by the user into the open one",
         "Ann",
         R"({"t":"told","from":"Me","to":"Ann","text":"x"})",
         {{"Ann", 2}, {"Bob", 0}},
         {}},
        {"a new partner goes first",
         "Ann",
         R"({"t":"told","from":"Cid","to":"Me","text":"x"})",
         {{"Cid", 1}, {"Ann", 2}, {"Bob", 0}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the same list again for each case, so the counts always start from 2 and 0.
        server(R"({"t":"conversations","items":[{"name":"Ann","unread":2},{"name":"Bob"}]})");
        client->openConversation(c.open);
        // Drops what opening the conversation has sent, so that only the effect of the message is
        // compared.
        transport.takeSent();
        server(c.message);
        EXPECT_EQ(client->conversations(), c.expected);
        EXPECT_EQ(transport.takeSent(), c.sent);
        // The open conversation is remembered by its folded name, "Ann" as "ann", and receiving a
        // message does not change it.
        EXPECT_EQ(client->openConversationName(), foldName(c.open));
    }
}

TEST_F(CatalogueTest, ConversationHistoriesAreHeldOnceAskedFor) {
    // The same person in two spellings, to see that both entries are found by the folded name.
    server(
        R"({"t":"conversations","items":[{"name":"Ann","unread":4},{"name":"ANN","unread":1}]})");
    EXPECT_FALSE(client->hasHistory("Ann"));
    server(R"({"t":"told","from":"Ann","to":"Me","text":"not kept"})");
    // Without a history the line is not stored. A conversation holding only the newest lines could
    // be taken for the whole one.
    EXPECT_TRUE(client->messages("Ann").empty());

    std::string lines;
    for (int i = 1; i <= 199; ++i)
        lines += (i > 1 ? "," : "") + std::string(R"({"from":"Ann","text":")") + std::to_string(i) +
                 R"("})";
    // 199 lines, one below the limit of 200, so that the next message fits and the one after it
    // does not.
    server(R"({"t":"conversation","name":"aNN","messages":[)" + lines + "]}");
    EXPECT_TRUE(client->hasHistory("ann"));
    // The lobby and the table need no request, so they count as held even when nothing has been
    // said there.
    EXPECT_TRUE(client->hasHistory(""));
    EXPECT_TRUE(client->hasHistory("#table"));
    EXPECT_FALSE(client->hasHistory("Bob"));
    // Receiving the history marks the conversation as read under both spellings.
    for (const auto& e : client->conversations())
        EXPECT_EQ(e.unread, 0) << e.name;

    server(R"({"t":"told","from":"Me","to":"Ann","text":"200"})");
    ASSERT_EQ(client->messages("ANN").size(), 200u);
    // The 201st line pushes out "1", so "2" leads and "200" stands second to last.
    server(R"({"t":"told","from":"Ann","to":"Me","text":"201"})");
    auto history = client->messages("Ann");
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history.front().text, "2");
    EXPECT_EQ(history.back(), (ChatLine{"Ann", "201", false}));
    // The user's own message is kept under the partner, with the user as its author.
    EXPECT_EQ(history[198], (ChatLine{"Me", "200", false}));
}

// The table's number decides. A new number starts everything afresh, while the same number updates
// the table and leaves its chat and stream alone.
TEST_F(CatalogueTest, TableMessageForTheSameTableKeepsItsChat) {
    // Only here to make the client wait, so that the end of the wait can be seen below.
    client->requestSavedGames();
    // A turn from before the table, which the new table must not inherit.
    server(R"({"t":"archery_turn","player":"Old"})");
    server(
        R"({"t":"table","id":5,"game":"archery","host":"Me","players":["Me","Ann",7],)"
        R"("spectators":["Bob"],"code":"c0","max":4,"private":true,"round":2,"waiting":["Cid"],)"
        R"("stream":{"by":"Ann","url":"https://r.test/s"},"chat":[{"from":"Ann","text":"hi"}]})");
    EXPECT_TRUE(client->atTable());
    // In order: number, game, host, players, spectators, places, private, playing, code, saved,
    // round and waiting. The 7 among the players is skipped.
    TableInfo expected{5,    "archery", "Me", {"Me", "Ann"}, {"Bob"}, 4,
                       true, false,     "c0", false,         2,       {"Cid"}};
    EXPECT_EQ(client->currentTable(), expected);
    EXPECT_EQ(client->tableChat(), (std::vector<ChatLine>{{"Ann", "hi", false}}));
    EXPECT_EQ(client->tableStream(), "https://r.test/s");
    // A stream already running when the user arrives is announced like one that starts later.
    EXPECT_EQ(notices(), (std::vector<Notice>{{K::TableStream, "Ann", "", "https://r.test/s"}}));
    EXPECT_EQ(replies(), std::vector<Reply>{{"table"}});
    GameEvent event;
    EXPECT_FALSE(client->pollGameEvent(event)); // a new table starts without old events
    EXPECT_FALSE(client->busy());

    client->requestSavedGames();
    // Same number as before, but with an empty chat and another stream, neither of which may
    // replace what the client has.
    server(R"({"t":"table","id":5,"game":"archery","host":"Me","players":["Me"],"chat":[],)"
           R"("stream":{"by":"Bob","url":"https://r.test/other"}})");
    EXPECT_EQ(client->currentTable().players, std::vector<std::string>{"Me"});
    // A member left out goes back to its default, here 8, and does not keep the 4 of the message
    // before.
    EXPECT_EQ(client->currentTable().max, 8);
    EXPECT_EQ(client->tableChat().size(), 1u);
    EXPECT_EQ(client->tableStream(), "https://r.test/s");
    EXPECT_TRUE(notices().empty());
    // A reply would tell the menus that a table was entered again, so a repeated table gives none.
    EXPECT_TRUE(replies().empty());
    EXPECT_FALSE(client->busy()); // no menu is left waiting on an answer that never comes

    // Another number without a chat: the old table's lines must not move over to it.
    server(R"({"t":"table","id":6})");
    EXPECT_TRUE(client->tableChat().empty());
    EXPECT_EQ(replies(), std::vector<Reply>{{"table"}});

    // Fills the stream, the turn, the events and the chat, so that table_left has something of
    // each to clear.
    server(R"({"t":"table_stream","by":"Ann","url":"https://r.test/s"})");
    server(R"({"t":"archery_turn","player":"Ann"})");
    server(R"({"t":"table_said","from":"Ann","text":"x"})");
    server(R"({"t":"table_left"})");
    EXPECT_FALSE(client->atTable());
    EXPECT_TRUE(client->tableChat().empty());
    EXPECT_EQ(client->tableStream(), "");
    EXPECT_EQ(client->turnPlayer(), "");
    // The turn event was never polled, and it must go with the table it belonged to.
    EXPECT_FALSE(client->pollGameEvent(event));
}

TEST_F(CatalogueTest, TableListReadsItsItems) {
    server(R"({"t":"tables","items":[{"id":1,"game":"archery","host":"Ann","players":["Ann",null],)"
           R"("spectators":["x"],"code":"secret","playing":true,"saved":true,"round":3},{}]})");
    ASSERT_EQ(client->tables().size(), 2u);
    // The list drops the spectators and the code even when the server sends them, and skips the
    // null among the players.
    EXPECT_EQ(client->tables()[0],
              (TableInfo{1, "archery", "Ann", {"Ann"}, {}, 8, false, true, "", true, 3, {}}));
    // An empty object still makes an entry, with the default in every field.
    EXPECT_EQ(client->tables()[1], TableInfo{});
    // No friends list has been received yet, so the tables message had none to renew.
    EXPECT_FALSE(client->friendsRefreshWanted());
    server(R"({"t":"friends","items":[{"name":"Bob"}]})");
    // Drops earlier requests, so the one expected below can only come from the tables message.
    transport.takeSent();
    server(R"({"t":"tables","items":[]})");
    // Friends' tables may have changed: the friends are asked for again.
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"friends"})"});
    EXPECT_TRUE(client->tables().empty());
}

// A tables list that opens with its type is read without a document; it must
// come out as the document would give it, the same message with its type last.
TEST_F(CatalogueTest, TablesListReadDirectlyAsTheDocumentGivesIt) {
    // Without spaces between members and without escapes, but with names outside ASCII, which the
    // quick reader has to take too.
    const std::string plain =
        R"("items":[{"id":1,"game":"archery","host":"Jérôme","players":["Ann","Zoë 🎯"],"max":8,)"
        R"("private":false,"playing":true,"saved":false,"round":0,"waiting":[]},)"
        R"({"id":2,"private":true,"playing":false,"saved":true,"round":3,"max":2,)"
        R"("waiting":["Zoë"],"game":"","host":"Ann"}])";
    // The same form with each kind of white space that JSON allows: space, tab, carriage return
    // and line feed.
    const std::string spaced = " \"items\" :\t[ {\r\n\"id\" : 7 , \"players\" : [ ] } , { } ] ";
    const std::string escaped = R"("items":[{"host":"A\"B\\C\u00e9\ud83c\udfaf","game":"a\/b"}])";
    // Each text is the message without its type, which is added in front or behind below. Among
    // them are repeated and unknown members, wrong types, and numbers on both sides of the 32-bit
    // limits. Others are no valid JSON, such as a number with leading zeros, or hold broken UTF-8:
    // overlong forms, a surrogate, a value past the last code point and a missing continuation
    // byte.
    const std::string cases[] = {
        R"("items":[{"id":3,"x":{"a":[1,{"b":2}]},"game":"archery","host":"Ann",)"
        R"("players":["Ann",[1],{"z":"y"},"Bob"],"max":4.0,"private":true,"playing":false,)"
        R"("saved":true,"round":2,"waiting":["Cy"],"spectators":["x"],"code":"k"},{}])",
        R"("items":[{"id":"x","id":5,"players":"A","players":["B"]}])",
        R"("items":[{"players":"A"}],"items":[{"id":2}])",
        R"("items":[{"id":2}],"items":{})",
        R"("items":3)",
        R"("items":[1])",
        R"("items":[[],{"id":1}])",
        R"("items":[{"id":1},{"max":1.5}])",
        R"("items":[{"private":1}])",
        R"("items":[{"game":null}])",
        R"("items":[{"round":4294967296}])",
        R"("items":[{"waiting":{}}])",
        R"("other":[[{"items":1}]],"items":[{"host":"Ed"}])",
        R"("items":[])",
        // The plain form servers write, and what is near it.
        plain,
        spaced,
        escaped,
        R"("items":[{"id":2147483647,"max":-2147483648,"round":999999999}])",
        R"("items":[{"id":2147483648}])",
        R"("items":[{"id":-2147483649}])",
        R"("items":[{"id":-0,"max":1e1,"round":10.0}])",
        R"("items":[{"id":0012}])",
        R"("items":[{"id":1,"host":"Ann","host":"Bob"}])",
        R"("items":[{"private":true,"playing":null}])",
        R"("items":[{"players":["Ann",null,"Bob"]}])",
        R"("items":[{"waiting":"Ann"}])",
        R"("items":[{"spectators":["x"],"id":4}])",
        "\"items\":[{\"host\":\"\xC3(\"}]",
        "\"items\":[{\"host\":\"\xED\xA0\x80\"}]",
        "\"items\":[{\"host\":\"\xF4\x90\x80\x80\"}]",
        "\"items\":[{\"host\":\"\xE0\x80\xAF\"}]",
        "\"items\":[{\"host\":\"\xC0\xAF\"}]",
        "\"items\":[{\"host\":\"\xC3\"}]",
        "\"items\":[{\"host\":\"tab\there\"}]",
    };
    auto outcome = [&](const std::string& text) {
        // Puts a known table in place first. If the message is then refused, table 99 is still
        // there, which tells a refusal from an empty list.
        server(R"({"t":"tables","items":[{"id":99}]})");
        data.clearLog();
        server(text);
        std::vector<std::string> log = data.logLines();
        // Cuts the quoted message off the log line, since the two forms differ in the order of
        // their members. A line without "): " stays whole, because find() then gives npos.
        for (auto& line : log)
            line = line.substr(0, line.find("): "));
        return std::make_pair(client->tables(), log);
    };
    for (const auto& rest : cases) {
        SCOPED_TRACE(rest);
        // The type comes first here and last in the next line. Only the position differs, so both
        // must give the same tables and the same log.
        const auto direct = outcome(R"({"t":"tables",)" + rest + "}");
        const auto document = outcome("{" + rest + R"(,"t":"tables"})");
        EXPECT_EQ(direct.first, document.first);
        EXPECT_EQ(direct.second, document.second);
    }
    // The plain form is read by the quick reader, and only the plain form.
    for (const auto& rest : {plain, spaced, std::string(R"("items":[])")})
        EXPECT_TRUE(scanPlainTables(R"({"t":"tables",)" + rest + "}")) << rest;
    // The quick reader declines escapes and leaves them to the document. The comparison above has
    // shown that the result is still right.
    EXPECT_FALSE(scanPlainTables(R"({"t":"tables",)" + escaped + "}"));
    // A type given again is the type: this is a chat line, not a tables list.
    server(R"({"t":"tables","items":[{"id":99}]})");
    server(R"({"t":"tables","items":[],"t":"said","from":"Ann","text":"hi"})");
    // Table 99 is still there: the empty items of the earlier type were not applied.
    ASSERT_EQ(client->tables().size(), 1u);
    ASSERT_FALSE(client->lobbyChat().empty());
    EXPECT_EQ(client->lobbyChat().back().text, "hi");
    // Not JSON at all.
    data.clearLog();
    // Cut off in the middle of the array, so it must be reported as unreadable and not as a list
    // that ends early.
    server(R"({"t":"tables","items":[)");
    EXPECT_EQ(data.logLines(),
              std::vector<std::string>{"online: unreadable message from the server"});
}

// The last request sets the game and the period that are shown, and an answer is taken only when
// both agree with it.
TEST_F(CatalogueTest, LeaderboardAnswersForAnotherChoiceAreDropped) {
    client->requestLeaderboard("archery", "week");
    // The request itself sets the choice and empties the board, before any answer has come.
    EXPECT_EQ(client->leaderboard(), (Leaderboard{"archery", "week", {}, false, {}, false}));
    auto revision = client->revision();
    // Right game but wrong period, then the other way round: one match is not enough.
    server(R"({"t":"leaderboard","game":"archery","period":"all","items":[{"rank":1}]})");
    server(R"({"t":"leaderboard","game":"darts","period":"week","items":[{"rank":1}]})");
    EXPECT_FALSE(client->leaderboard().loaded);
    // Dropped answers must not count as a change, or the screens would be refreshed for nothing.
    EXPECT_EQ(client->revision(), revision);

    // The score does not fit into 32 bits, and the empty row is kept with default values.
    server(
        R"({"t":"leaderboard","game":"archery","period":"week",)"
        R"("items":[{"rank":1,"name":"Ann","score":9000000000},{}],"mine":{"rank":7,"name":"Me","score":5}})");
    Leaderboard expected{"archery", "week", {{1, "Ann", 9000000000}, {}}, true, {7, "Me", 5}, true};
    EXPECT_EQ(client->leaderboard(), expected);
    EXPECT_GT(client->revision(), revision);

    client->requestLeaderboard("archery", "week"); // same choice: kept while asking again
    EXPECT_EQ(client->leaderboard(), expected);
    // "mine" is an array here. That means no place of one's own, and the rest of the message is
    // still applied.
    server(R"({"t":"leaderboard","game":"archery","period":"week","mine":[1]})");
    EXPECT_FALSE(client->leaderboard().hasMine);

    client->disconnect();
    client->requestLeaderboard("darts", "all"); // not connected: nothing at all
    EXPECT_EQ(client->leaderboard().game, "archery");
}

// Every list holds Ann, in differing spellings, and the rename gives a third one. All must be
// found by the folded name.
TEST_F(CatalogueTest, RenamedReachesEveryList) {
    server(
        R"({"t":"casino","players":[{"name":"Ann","admin":true},{"name":"Bob"},{"name":"Zed"}]})");
    server(
        R"({"t":"friends","items":[{"name":"ann"}],"incoming":["ANN","Bob"],"outgoing":["Ann"]})");
    server(R"({"t":"all_players","items":[{"name":"Ann","online":true},{"name":"Bob"}]})");
    server(R"({"t":"conversation","name":"Ann","messages":[{"from":"Ann","text":"hi"}]})");
    server(R"({"t":"conversations","items":[{"name":"ann","unread":1},{"name":"Bob"}]})");
    client->openConversation("Ann");
    // Clears requests and notices left by the setup, so that what follows comes from the rename
    // alone.
    transport.takeSent();
    drain();

    server(R"({"t":"renamed","old":"ANN","name":"Yan"})");
    // The list of those present is sorted again, which moves Yan behind Bob, and the admin flag
    // goes along. The lists checked next keep their places.
    EXPECT_EQ(client->players(),
              (std::vector<PlayerEntry>{{"Bob", false}, {"Yan", true}, {"Zed", false}}));
    EXPECT_EQ(client->friends().friends[0].name, "Yan");
    EXPECT_EQ(client->friends().incoming, (std::vector<std::string>{"Yan", "Bob"}));
    EXPECT_EQ(client->friends().outgoing, std::vector<std::string>{"Yan"});
    EXPECT_EQ(client->allPlayers(), (std::vector<PlayerPresence>{{"Yan", true}, {"Bob", false}}));
    EXPECT_EQ(client->conversations(), (std::vector<ConversationEntry>{{"Yan", 1}, {"Bob", 0}}));
    EXPECT_FALSE(client->hasHistory("Ann"));
    // The history moves to the new name, but its lines keep the author they were written under.
    EXPECT_EQ(client->messages("yan"), (std::vector<ChatLine>{{"Ann", "hi", false}}));
    // The open conversation follows the rename, so new messages from Yan still count as read
    // there.
    EXPECT_EQ(client->openConversationName(), "yan");
    EXPECT_EQ(transport.takeSent(), std::vector<std::string>{R"({"t":"conversations"})"});
    // The old name appears as the server spelled it, not as a list had it.
    EXPECT_EQ(notices(), (std::vector<Notice>{{K::Renamed, "Yan", "ANN"}}));

    // A change of letter case only keeps the history.
    server(R"({"t":"renamed","old":"Yan","name":"YAN"})");
    // Old and new name fold to the same key, so moving the history must not end in deleting it.
    EXPECT_EQ(client->messages("Yan").size(), 1u);
    EXPECT_EQ(client->players()[1].name, "YAN");
}

TEST_F(CatalogueTest, FriendsListAndRequestsWaiting) {
    server(R"({"t":"friends","items":[{"name":"Ann","where":"table","days_ago":0,"table":3,)"
           R"("game":"archery","players":2,"max":4,"private":true},{"name":"Bob"}],)"
           R"("incoming":["Cid",5,"Dan"],"outgoing":["Eve"]})");
    // Two are waiting, Cid and Dan, since the 5 between them is no name.
    EXPECT_EQ(notices(), (std::vector<Notice>{{K::FriendRequestsWaiting, "", "", "", 2}}));
    EXPECT_TRUE(client->friends().loaded);
    EXPECT_TRUE(client->friendsSeen());
    ASSERT_NE(client->findFriend("ANN"), nullptr);
    EXPECT_EQ(*client->findFriend("ann"), (Friend{"Ann", "table", 0, 3, "archery", 2, 4, true}));
    // A friend with only a name is offline, and the -1 tells an unknown number of days from 0,
    // which means today.
    EXPECT_EQ(*client->findFriend("Bob"), (Friend{"Bob", "offline", -1, 0, "", 0, 0, false}));
    // Requests are kept apart from friends: Cid has asked but is not one yet.
    EXPECT_EQ(client->findFriend("Cid"), nullptr);
    EXPECT_TRUE(client->isIncomingRequest("cid"));
    EXPECT_FALSE(client->isIncomingRequest("Eve"));
    EXPECT_TRUE(client->isOutgoingRequest("EVE"));

    server(R"({"t":"friends","incoming":["Cid"]})");
    EXPECT_TRUE(notices().empty()); // only the first list of a connection
    // Members left out mean empty lists, so a friends message replaces everything that was known.
    EXPECT_EQ(client->findFriend("Ann"), nullptr);

    // A new connection makes its first list count again. This one has no requests, so it is the
    // empty list that keeps it quiet.
    login();
    server(R"({"t":"friends"})");
    EXPECT_TRUE(notices().empty()); // no requests waiting: nothing to say
}

TEST_F(CatalogueTest, PrivacyAllPlayersAndAccounts) {
    server(R"({"t":"privacy","messages":-5,"invites":9,"joins":2})");
    // Values are held between 0 and 3, so -5 becomes 0 and 9 becomes 3. The two members left out
    // get 2.
    EXPECT_EQ(client->privacy(), (Privacy{0, 3, 2, 2, 2}));
    EXPECT_TRUE(client->privacyKnown());

    server(R"({"t":"all_players","items":[{"name":"Ann","online":true},{"name":"Bob"}]})");
    EXPECT_TRUE(client->allPlayersLoaded());
    // Without a count from the server, the length of the list is used.
    EXPECT_EQ(client->accounts(), 2u);
    // The largest 64-bit unsigned number, which would come out as -1 if it passed through a signed
    // type. It also goes before the length of the empty list.
    server(R"({"t":"all_players","items":[],"accounts":18446744073709551615})");
    EXPECT_EQ(client->accounts(), 18446744073709551615u);
    server(R"({"t":"casino","accounts":1000})");
    EXPECT_EQ(client->accounts(), 1000u);
    server(R"({"t":"casino"})");
    // A casino message without the count leaves the known one alone.
    EXPECT_EQ(client->accounts(), 1000u);
}

TEST_F(CatalogueTest, ReportsAndSavedGames) {
    server(
        R"({"t":"reports","items":[{"from":"Ann","name":"Bob","reason":"spam","days_ago":2},{}]})");
    EXPECT_EQ(client->reports(), (std::vector<Report>{{"Ann", "Bob", "spam", 2}, {}}));
    // The number is beyond 32 bits, unlike a table's number, which is refused when it is that
    // large.
    server(R"({"t":"saved_games","items":[{"id":9000000000,"game":"archery","round":4,)"
           R"("players":["Me",false,"Ann"],"days_ago":1},{}]})");
    EXPECT_EQ(client->savedGames(),
              (std::vector<SavedGame>{{9000000000, "archery", 4, {"Me", "Ann"}, 1}, {}}));
    // A saved game that does not name its round is in round 1.
    EXPECT_EQ(client->savedGames()[1].round, 1);
}

// Each case also carries members that its type does not use. They must not get into the event,
// because one event structure serves all the types.
TEST_F(CatalogueTest, ArcheryMessagesBecomeGameEvents) {
    using R = GameEvent::Ranked;
    using S = GameEvent::Standing;
    // Starts from an event with default values, so each case names only the fields that its
    // message sets.
    auto event = [](std::string type) {
        GameEvent e;
        e.type = std::move(type);
        return e;
    };
    struct Case {
        std::string message;
        GameEvent expected;
    } cases[] = {
        {R"({"t":"archery_start","players":["Me","Ann",4],"winners":["x"]})",
         [&] {
             auto e = event("archery_start");
             // The names come from a different member for each type: players here, order for a
             // round and winners at the end.
             e.names = {"Me", "Ann"};
             return e;
         }()},
        {R"({"t":"archery_round","order":["Ann"],"players":["x"],"round":2,"requirement":10})",
         [&] {
             auto e = event("archery_round");
             e.names = {"Ann"};
             e.round = 2;
             e.requirement = 10;
             return e;
         }()},
        {R"({"t":"archery_turn","player":"Ann","arrow":3,"start":0.25,"direction":-1})",
         [&] {
             auto e = event("archery_turn");
             e.player = "Ann";
             e.arrow = 3;
             e.start = 0.25;
             e.direction = -1;
             return e;
         }()},
        {R"({"t":"archery_shot","player":"Ann","points":7,"round_score":12,"total":40,"best":5,"timeout":true})",
         [&] {
             auto e = event("archery_shot");
             // The "best" in this message is not copied. Only archery_place fills that field.
             e.player = "Ann";
             e.points = 7;
             e.roundScore = 12;
             e.total = 40;
             e.timeout = true;
             return e;
         }()},
        {R"({"t":"archery_end","winners":["Ann"],"ranking":[{"name":"Ann","total":90},{}],"gave_up":true})",
         [&] {
             auto e = event("archery_end");
             e.names = {"Ann"};
             e.ranking = {R{"Ann", 90}, R{}};
             // The same flag stands for gave_up here, for cancel in archery_saved and for left in
             // archery_progress.
             e.ended = true;
             return e;
         }()},
        {R"({"t":"archery_saved","player":"x","by":"Ann","comic":false,"cancel":true})",
         [&] {
             auto e = event("archery_saved");
             // Taken from "by", although the message has a "player" as well.
             e.player = "Ann";
             e.ended = true;
             return e;
         }()},
        {R"({"t":"archery_place","total":5,"score":77,"best":1,"week":2,"all":3})",
         [&] {
             auto e = event("archery_place");
             // The total is taken from "score", so it is 77 and not the 5 that the message calls
             // total.
             e.total = 77;
             e.best = 1;
             e.week = 2;
             e.all = 3;
             return e;
         }()},
        {R"({"t":"archery_progress","standings":[{"name":"Ann","total":5,"round_score":2},{"alive":false}],"resumed":true,"left":true})",
         [&] {
             auto e = event("archery_progress");
             // Someone whose entry does not say otherwise is alive. Only an explicit false changes
             // that.
             e.standings = {S{"Ann", 5, 2, true}, S{"", 0, 0, false}};
             e.resumed = true;
             e.ended = true;
             return e;
         }()},
        {R"({"t":"archery_"})", event("archery_")},
    };
    // The table starts as not playing, so that the first case shows archery_start switching it on.
    server(R"({"t":"table","id":1,"playing":false})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server(c.message);
        GameEvent got;
        ASSERT_TRUE(client->pollGameEvent(got));
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(client->pollGameEvent(got));
        // The events also change what the client itself reports, without waiting for the next
        // table message.
        if (c.expected.type == "archery_start") {
            EXPECT_TRUE(client->currentTable().playing);
        }
        if (c.expected.type == "archery_turn") {
            EXPECT_EQ(client->turnPlayer(), "Ann");
            EXPECT_EQ(client->currentArrow(), 3);
        }
        // The turn was set to Ann by an earlier case, so the empty player here shows that the end
        // of a game clears it.
        if (c.expected.type == "archery_end" || c.expected.type == "archery_saved") {
            EXPECT_FALSE(client->currentTable().playing);
            EXPECT_EQ(client->turnPlayer(), "");
        }
    }
}

// A member that is missing gets a default, but one of the wrong type makes the client ignore the
// whole message and log the reason.
TEST_F(CatalogueTest, MessagesOfTheWrongShapeAreLoggedAndNotAppliedAtAll) {
    struct Case {
        std::string message;
        std::string error;
    } cases[] = {
        {R"({"t":"said","from":5})", R"("from" is not a string)"},
        {R"({"t":"joined","name":"Ann","admin":"yes"})", R"("admin" is not a boolean)"},
        {R"({"t":"table","id":"7"})", R"("id" is not an integer)"},
        {R"({"t":"table","id":1.5})", R"("id" is not an integer)"},
        {R"({"t":"table","id":4294967296})", R"("id" is out of range)"},
        {R"({"t":"table","id":-2147483649})", R"("id" is out of range)"},
        {R"({"t":"reported","n":9223372036854775808})", R"("n" is out of range)"},
        {R"({"t":"reported","n":null})", R"("n" is not an integer)"},
        {R"({"t":"all_players","accounts":-1})", R"("accounts" is out of range)"},
        {R"({"t":"casino","players":{}})", R"("players" is not an array)"},
        {R"({"t":"casino","players":["Ann"]})", R"(an element of "players" is not an object)"},
        {R"({"t":"tables","items":[{"players":"Ann"}]})", R"("players" is not an array)"},
        {R"({"t":"archery_turn","start":"0"})", R"("start" is not a number)"},
        {R"({"t":"welcome","server":false})", R"("server" is not a string)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The welcome belongs to the start of a connection, so this case opens a new one first.
        if (c.message.find("welcome") != std::string::npos) {
            client->connect("en");
            transport.open();
        }
        data.clearLog();
        server(c.message);
        EXPECT_EQ(data.logLines(), std::vector<std::string>{"online: message ignored (" + c.error +
                                                            "): " + c.message});
        // One bad message is no reason to give up the connection.
        EXPECT_NE(client->state(), ConnectionState::Offline);
    }

    // Integral floating-point numbers are integers; non-strings in name lists are skipped.
    server(R"({"t":"table","id":7.0,"players":["Ann",1,null,"Bob",{}]})");
    EXPECT_EQ(client->currentTable().id, 7);
    EXPECT_EQ(client->currentTable().players, (std::vector<std::string>{"Ann", "Bob"}));

    // Not even what comes before the failing member is applied.
    server(R"({"t":"casino","players":[{"name":"Ann"}],"history":[{"from":1}]})");
    // The players were valid, but the history was not. Had they been applied as they were read,
    // Ann would be in the list.
    EXPECT_TRUE(names().empty());

    // The log keeps at most the first 200 bytes, and one line.
    data.clearLog();
    // The text before the first 'x' is 20 bytes long, so the log line ends after 180 of the 300.
    std::string longText = R"({"t":"said","text":")" + std::string(300, 'x') + R"(","from":1})";
    server(longText);
    EXPECT_EQ(data.logLines(),
              std::vector<std::string>{R"(online: message ignored ("from" is not a string): )" +
                                       longText.substr(0, 200)});
    data.clearLog();
    // Line breaks must not split the log line: the one between two members is dropped, and the one
    // before the value becomes a space.
    server("{\"t\":\"said\",\n\"from\":\n1}");
    EXPECT_EQ(data.logLines(),
              std::vector<std::string>{
                  R"(online: message ignored ("from" is not a string): {"t":"said","from": 1})"});
}

// The secret is cut out of the message text together with its comma, so what is logged still reads
// as an object wherever the member stood.
TEST_F(CatalogueTest, SecretsAreLeftOutOfLoggedMessages) {
    struct Case {
        // Each message has some member of the wrong type, such as "admin":"yes", which is what
        // gets it logged. The secrets come first, in the middle and last, with an escaped quote,
        // as an object, and under a key written with an escape.
        std::string message;
        std::string logged;
    } cases[] = {
        {R"({"t":"logged_in","token":"SECRET","admin":"yes"})",
         R"({"t":"logged_in","admin":"yes"})"},
        {R"({"token":"SECRET","t":"logged_in","admin":"yes"})",
         R"({"t":"logged_in","admin":"yes"})"},
        {R"({"t":"logged_in","admin":"yes","token":"SECRET"})",
         R"({"t":"logged_in","admin":"yes"})"},
        {R"({ "t" : "password_changed" , "token" : "SE\"CRET" , "code" : 1 })",
         R"({"t" : "password_changed","code" : 1})"},
        {R"({"t":"registered","\u0074oken":"SECRET","recovery":"SECRET","name":2})",
         R"({"t":"registered","name":2})"},
        {R"({"t":"logged_in","token":{"a":["SECRET"]},"admin":0})",
         R"({"t":"logged_in","admin":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        data.clearLog();
        server(c.message);
        auto lines = data.logLines();
        // ASSERT, as the next line reads the first entry.
        ASSERT_EQ(lines.size(), 1u);
        // Only the end is compared; the reason for the refusal stands before it.
        EXPECT_TRUE(lines[0].ends_with("): " + c.logged)) << lines[0];
    }
}

TEST_F(CatalogueTest, UnknownAndUnreadableMessages) {
    auto revision = client->revision();
    data.clearLog();
    // Types are compared with their letter case, so "Welcome" and "ARCHERY_x" are unknown. Unknown
    // types are passed over without a log line.
    for (const char* unknown : {R"({"t":"nonsense"})", R"({"t":"Welcome"})", R"({"t":"ARCHERY_x"})",
                                R"({"t":"pong","id":1})", R"({"t":""})"})
        server(unknown);
    EXPECT_TRUE(data.logLines().empty());
    // A message that changes nothing must not look like news to whoever watches the revision.
    EXPECT_EQ(client->revision(), revision);
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(replies().empty());

    // Counts the cases, so the log is expected to hold exactly one line for each.
    int count = 0;
    // Valid JSON is unreadable too when it is no object or has no string as its type. So are text
    // after the object and bytes that are not UTF-8.
    for (std::string unreadable :
         {"not json", "[1]", "{}", R"({"t":5})", "", "\"t\"", R"({"t":"said"} trailing)",
          "{\"t\":\"said\",\"text\":\"\xFF\"}"}) {
        SCOPED_TRACE(unreadable);
        server(unreadable);
        ++count;
    }
    auto lines = data.logLines();
    EXPECT_EQ(lines, std::vector<std::string>(count, "online: unreadable message from the server"));
    EXPECT_EQ(client->state(), ConnectionState::Connected);
}

TEST_F(CatalogueTest, ConversationListPutsEachPersonOnceAndNeverTheUser) {
    // The user is among the players as "ME" and must be left out whatever the spelling.
    server(
        R"({"t":"casino","players":[{"name":"Ann"},{"name":"Bob"},{"name":"Cid"},{"name":"ME"}]})");
    // Besides a second spelling of Bob, the list holds the user and the two names reserved for the
    // lobby and the table. None of these may become an entry of its own.
    server(R"({"t":"conversations","items":[{"name":"Bob","unread":2},{"name":"me"},)"
           R"({"name":"Dan","unread":1},{"name":"bob","unread":5},{"name":"","unread":3},)"
           R"({"name":"#TABLE","unread":1}]})");
    // The lobby comes first, then the conversations in the server's order, then the players
    // present who have none yet. Bob keeps the 2 of his first entry, not the 5 of the second, and
    // the lobby does not take the 3. The last field is false for Dan, who is not among the players
    // present.
    std::vector<ConversationView> expected = {
        {"", 0, true}, {"Bob", 2, true}, {"Dan", 1, false}, {"Ann", 0, true}, {"Cid", 0, true}};
    EXPECT_EQ(client->conversationList(), expected);

    server(R"({"t":"table","id":1})");
    // The table's chat appears only while the user is at a table, right behind the lobby, and the
    // other entries keep their order.
    expected.insert(expected.begin() + 1, {"#table", 0, true});
    EXPECT_EQ(client->conversationList(), expected);
}

} // namespace
} // namespace qbk::net::test
