// What a hostile or broken server cannot do to the client: apply half a
// message, grow the queues, histories and lists without end, stall the window
// with a backlog, or get the remembered token of another server.

#include "ClientFixture.h"

#include <gtest/gtest.h>

namespace qbk::net::test {
namespace {

using json = nlohmann::json;

// In each case a well-formed part comes before the bad member, such as a valid id, a first player
// or a first list item. A client that applied members as it read them would therefore leave a
// trace, and one of the checks below would see it.
TEST_F(ClientTest, AMessageWithABadMemberChangesNothingAtAll) {
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"table, bad chat", R"({"t":"table","id":7,"game":"archery","chat":[{"from":"A"},3]})"},
        {"table, bad stream", R"({"t":"table","id":7,"stream":{"url":5}})"},
        {"kicked, bad days", R"({"t":"kicked","reason":"banned","days":"three"})"},
        {"casino, bad history",
         R"({"t":"casino","players":[{"name":"X"}],"accounts":9,"history":[{"text":1}]})"},
        {"tables, bad item", R"({"t":"tables","items":[{"id":1},{"id":"two"}]})"},
        {"privacy, bad member", R"({"t":"privacy","messages":2,"invites":"all"})"},
        {"conversation, bad line",
         R"({"t":"conversation","name":"Ann","messages":[{"text":"hi"},{"text":[]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round logs in afresh, because the round before ended with a disconnect. The log is
        // then cleared so that the "message ignored" line found below can only come from this
        // round's message.
        login();
        data.clearLog();
        // Taken after the login, so only a change made by the bad message can show up as a
        // difference.
        auto revision = client->revision();
        auto privacy = client->privacy();
        server(c.message);
        // A message that can't be read is dropped on its own; the connection outlives it.
        EXPECT_EQ(client->state(), ConnectionState::Connected);
        EXPECT_EQ(client->revision(), revision);
        EXPECT_FALSE(client->atTable());
        // The casino case would have replaced this list with "X" had its valid players been
        // applied before the bad history was met.
        EXPECT_EQ(names(), std::vector<std::string>{"Me"});
        EXPECT_TRUE(client->tables().empty());
        EXPECT_EQ(client->privacy(), privacy);
        EXPECT_FALSE(client->privacyKnown());
        EXPECT_FALSE(client->hasHistory("Ann"));
        EXPECT_TRUE(notices().empty());
        EXPECT_TRUE(replies().empty());
        EXPECT_TRUE(loggedContaining("online: message ignored"));
        client->disconnect();
    }
}

// The rejected message must not leave the client half seated. Only the second message may give a
// reply, and the chat holds its one line with nothing left over from the first.
TEST_F(ClientTest, AGoodTableAfterABadOneStillOpensIt) {
    login();
    server(R"({"t":"table","id":7,"chat":[5]})");
    server(R"({"t":"table","id":7,"chat":[{"from":"A","text":"hi"}]})");
    auto got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "table");
    EXPECT_TRUE(client->atTable());
    EXPECT_EQ(client->tableChat().size(), 1u);
}

TEST_F(ClientTest, AFloodPastTheQueueBoundsIsCutOffWithAReason) {
    struct Case {
        const char* name;
        std::size_t count;
        // Counts the padding alone. The second case sends floor(bound / 1 MiB) + 1 messages of 1
        // MiB padding, which is always more than the byte bound: a bound of 8 MiB would give 9
        // messages.
        std::size_t bytes;
    } cases[] = {
        {"many small", Transport::kMaxQueuedEvents + 1, 10},
        {"few large", Transport::kMaxQueuedBytes / (1u << 20) + 1, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        const std::string text = R"({"t":"x","pad":")" + std::string(c.bytes, 'p') + "\"}";
        // The window is held up: nothing is taken while the server sends.
        for (std::size_t i = 0; i < c.count; ++i)
            transport.receive(text);
        // The loss only shows once the client ticks, so the loop runs until the state changes. The
        // cap of 2000 makes a client that is never cut off fail the check below instead of hanging
        // the test.
        for (int tick = 0; tick < 2000 && client->state() == ConnectionState::Connected; ++tick)
            client->tick(0);
        EXPECT_EQ(client->state(), ConnectionState::Lost);
        EXPECT_TRUE(data.logged("online: lost (too many messages waiting)"));
        data.clearLog();
    }
}

TEST_F(ClientTest, ABacklogIsSpreadOverTicksAndTheQueuesKeepTheirNewest) {
    connect();
    // Enough to overflow the notices by 100, yet the backlog has to stay within the transport's
    // own bounds, or the connection would be lost as in the flood test above.
    const std::size_t sent = OnlineClient::kMaxNotices + 100;
    for (std::size_t i = 0; i < sent; ++i)
        transport.receive(R"({"t":"said","from":"A","text":")" + std::to_string(i) + "\"}");
    client->tick(0);
    // The texts count up from 0, so after one tick the last line handled is number kEventsPerTick
    // - 1.
    EXPECT_EQ(client->lobbyChat().back().text, std::to_string(OnlineClient::kEventsPerTick - 1))
        << "one tick handles a bounded number";
    for (int tick = 0; tick < 100; ++tick)
        client->tick(0);
    auto got = notices();
    ASSERT_EQ(got.size(), OnlineClient::kMaxNotices);
    // Of the notices numbered from 0, the first 100 (0 to 99) were dropped, so the oldest one left
    // is "100".
    EXPECT_EQ(got.front().text, std::to_string(sent - OnlineClient::kMaxNotices));
    EXPECT_EQ(got.back().text, std::to_string(sent - 1));
    EXPECT_TRUE(data.logged("online: too many notices waiting, the oldest dropped"));
}

TEST_F(ClientTest, ConversationsAreBoundedInNumberAndLengthTheLeastUsedGoingFirst) {
    login();
    // One history far longer than kept: the newest lines stay.
    json lines = json::array();
    // The text of each line is its index, so the first and last kept lines show which end was cut.
    // If 200 lines were kept, they would be 800 to 999.
    for (int i = 0; i < 1000; ++i)
        lines.push_back({{"from", "Ann"}, {"text", std::to_string(i)}});
    server(json{{"t", "conversation"}, {"name", "Ann"}, {"messages", lines}}.dump());
    auto kept = client->messages("Ann");
    ASSERT_EQ(kept.size(), OnlineClient::kHistoryLines);
    EXPECT_EQ(kept.front().text, std::to_string(1000 - OnlineClient::kHistoryLines));
    EXPECT_EQ(kept.back().text, "999");
    // Long lines: the bytes bound cuts sooner (three of these fit, not four).
    json longLines = json::array();
    // Each text is one byte more than a quarter of the bound, rounded down, so four together
    // always pass it.
    for (int i = 0; i < 5; ++i)
        longLines.push_back({{"text", std::string(OnlineClient::kHistoryBytes / 4 + 1, 'b')}});
    server(json{{"t", "conversation"}, {"name", "Bob"}, {"messages", longLines}}.dump());
    EXPECT_EQ(client->messages("Bob").size(), 3u);

    // More histories than kept: the least recently used go.
    server(R"({"t":"told","from":"Ann","to":"Me","text":"still here"})"); // Ann used again
    // Adds one history fewer than the limit. With Ann and Bob that makes one too many, so exactly
    // one has to go: Bob, since Ann was used after him. P0 still being there shows that no more
    // than one was dropped.
    for (std::size_t i = 0; i + 1 < OnlineClient::kHistoriesKept; ++i)
        server(R"({"t":"conversation","name":"P)" + std::to_string(i) + R"(","messages":[]})");
    EXPECT_FALSE(client->hasHistory("Bob"));
    EXPECT_TRUE(client->hasHistory("Ann"));
    EXPECT_EQ(client->messages("Ann").back().text, "still here");
    EXPECT_TRUE(client->hasHistory("P0"));

    // Senders without end: the list keeps the most recent.
    const std::size_t senders = OnlineClient::kConversationsListed + 50;
    for (std::size_t i = 0; i < senders; ++i)
        server(R"({"t":"told","from":"S)" + std::to_string(i) + R"(","to":"Me","text":"x"})");
    // Differs from the earlier "S100" only in case. That entry is still listed, as only S0 to S49
    // have been pushed out, so it is found again and moved to the front instead of being added.
    server(R"({"t":"told","from":"s100","to":"Me","text":"again"})");
    const auto& list = client->conversations();
    ASSERT_EQ(list.size(), OnlineClient::kConversationsListed);
    EXPECT_EQ(list[0].name, "s100");
    EXPECT_EQ(list[0].unread, 2) << "the same folded name, moved up";
    EXPECT_EQ(list[1].name, "S" + std::to_string(senders - 1));
    // Moving an entry up pushes nobody off the end, so the last one is still S50.
    EXPECT_EQ(list.back().name, "S" + std::to_string(senders - OnlineClient::kConversationsListed));
}

// A token is used only when the stored server equals the key of the one being connected to. Host
// and port both count: a token stored for port 443 isn't used on 8443 of the same host.
TEST_F(ClientTest, TheRememberedTokenGoesOnlyToTheServerThatIssuedIt) {
    struct Case {
        const char* stored;
        ServerAddress server;
        bool resumes;
    } cases[] = {
        {"casino.test:443", {"casino.test", 443, "/"}, true},
        {"casino.test:443", {"casino.test", 8443, "/"}, false},
        {"other.example:443", {"casino.test", 443, "/"}, false},
        {"", {"casino.test", 443, "/"}, false}, // a file from before servers were recorded
        {"", ServerAddress{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " at " + c.server.key());
        // Written before the client is built, so that the new client finds this account and
        // nothing is carried over from the round before.
        account.write("Me", "tok-1", c.stored);
        client.reset();
        client.emplace(transport, account, c.server);
        client->connect("en");
        EXPECT_EQ(client->hasToken(), c.resumes);
        EXPECT_TRUE(account.exists()) << "another server's account stays for it";
        client.reset();
    }
    // A log-in writes the server it was made on.
    makeClient();
    login("Me", true);
    EXPECT_EQ(account.read()->server, "casino.test:443");
}

} // namespace
} // namespace qbk::net::test
