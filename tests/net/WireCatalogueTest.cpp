// The client against the wire catalogue the game server's tests hold their
// messages to: every member the server may send is read with its type, and
// every request the client writes fits it.

#include "ClientFixture.h"
#include "WireCatalogueCheck.h"

#include <functional>

namespace qbk::net::test {
namespace {

using qbk::test::wireCatalogue;
using qbk::test::wireProblems;
using qbk::test::wireSample;

class WireCatalogueTest : public ClientTest {};

// Builds a full sample of each server type from the catalogue, feeds it to a newly made and
// logged-in client, and judges the reading by the client's log alone. What the client does with
// the values is not checked here.
TEST_F(WireCatalogueTest, EveryServerMessageIsReadWithAllItsMembers) {
    const auto& types = wireCatalogue()["server"];
    // A nearly empty section would let the loop pass having checked little, so at least 51 types
    // are required.
    ASSERT_GT(types.size(), 50u);
    for (const auto& [type, members] : types.items()) {
        SCOPED_TRACE(type);
        makeClient();
        login();
        nlohmann::json message = wireSample(members);
        // Added after sampling because wireProblems refuses a message without a string "t".
        message["t"] = type;
        // Shows that the sample itself fits the catalogue, so a failure further down points at the
        // client's reading.
        ASSERT_EQ(wireProblems(message, "server"), std::vector<std::string>{});
        // Lines logged while making the client and logging in lie below this index and are left
        // out of the search.
        const std::size_t before = data.logLines().size();
        server(message.dump());
        // A member read with another type abandons the message with a log line.
        auto lines = data.logLines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            // The two searches depend on the wording of the client's log lines; if that wording
            // changes, they must change with it or they will match nothing.
            EXPECT_EQ(lines[i].find("message ignored"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("unreadable"), std::string::npos) << lines[i];
        }
        client->disconnect();
    }
}

// Runs each request on one logged-in client and checks what reaches the transport. As wireProblems
// does not report absent members, this catches unknown types, extra members and wrong values, but
// not a member left out.
TEST_F(WireCatalogueTest, EveryRequestTheClientWritesFitsIt) {
    login();
    // The order matters: the same client runs through the whole list, so each entry starts from
    // the state the earlier ones left. That is why logout stands after the requests of a logged-in
    // player and before login, registration and recovery.
    std::vector<std::function<void(OnlineClient&)>> requests = {
        [](OnlineClient& c) { c.rename("Anna"); },
        [](OnlineClient& c) { c.setPrivacy({}); },
        [](OnlineClient& c) { c.say("hi"); },
        [](OnlineClient& c) { c.tell("Ann", "hi"); },
        [](OnlineClient& c) { c.openConversation("Ann"); },
        [](OnlineClient& c) { c.requestFriends(); },
        [](OnlineClient& c) {
            for (auto t : {"friend_request", "friend_accept", "friend_refuse", "friend_cancel",
                           "friend_remove"})
                c.sendNamed(t, "Ann");
        },
        [](OnlineClient& c) { c.requestAllPlayers(); },
        [](OnlineClient& c) { c.ignore("Ann", true); },
        [](OnlineClient& c) { c.ignore("Ann", false); },
        [](OnlineClient& c) { c.report("Ann", "spam"); },
        [](OnlineClient& c) { c.invite("Ann"); },
        [](OnlineClient& c) { c.createTable("archery", 4, true); },
        [](OnlineClient& c) { c.joinTable(3, "ABCD"); },
        [](OnlineClient& c) { c.leaveTable(); },
        [](OnlineClient& c) {
            c.startTable();
            c.tableSay("gg");
            c.toggleSpectator();
            c.setTablePrivate(true);
            c.banFromTable("Ann");
            c.addBot();
            c.removeBot();
            c.callTester();
            c.shareStream("https://radio.test/live");
            c.stopTableStream();
            c.saveGame();
        },
        [](OnlineClient& c) { c.requestSavedGames(); },
        [](OnlineClient& c) { c.openSaved(7); },
        [](OnlineClient& c) { c.deleteSaved(7); },
        [](OnlineClient& c) {
            c.requestLeaderboard("archery", "week");
            c.requestLeaderboard("archery", "all");
            c.archeryAim();
            c.archeryDraw(false);
            c.archeryDraw(true);
            c.archeryShoot(1.25);
            c.archeryQuit();
        },
        [](OnlineClient& c) { c.requestReports(); },
        [](OnlineClient& c) { c.warn("Ann", "calm"); },
        [](OnlineClient& c) { c.mute("Ann", 5); },
        [](OnlineClient& c) { c.kick("Ann"); },
        [](OnlineClient& c) { c.ban("Ann", 2); },
        [](OnlineClient& c) { c.unban("Ann"); },
        [](OnlineClient& c) { c.changePassword("old", "new"); },
        [](OnlineClient& c) { c.logout(); },
        [](OnlineClient& c) { c.login("Ann", "pw", false); },
        [](OnlineClient& c) { c.registerAccount("Ann", "pw", false); },
        [](OnlineClient& c) { c.recover("Ann", "KEY", "pw", false); },
        [](OnlineClient& c) { c.resume(); },
        [](OnlineClient& c) { c.deleteAccount("pw"); },
    };
    // Counts messages, not entries, as one entry may write several.
    std::size_t sent = 0;
    for (auto& request : requests) {
        request(*client);
        for (const auto& text : transport.takeSent()) {
            SCOPED_TRACE(text);
            ++sent;
            // This parse throws on malformed text, which also fails the test.
            EXPECT_EQ(wireProblems(nlohmann::json::parse(text), "client"),
                      std::vector<std::string>{});
        }
        server(R"({"t":"reported"})"); // ends whatever wait a request began
        drain();
    }
    // Without this, a client that wrote nothing would pass, since the inner loop would have
    // nothing to check. The bound is on the total, so an entry with several calls, such as the
    // five friend messages, adds more than one to it.
    EXPECT_GE(sent, requests.size());
    client->disconnect();
    // Disconnecting may write messages of its own; those must fit too, though they are not
    // counted.
    for (const auto& text : transport.takeSent())
        EXPECT_EQ(wireProblems(nlohmann::json::parse(text), "client"), std::vector<std::string>{})
            << text;
}

} // namespace
} // namespace qbk::net::test
