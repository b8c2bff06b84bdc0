// The online client over the real secure WebSocket, against the scripted
// test server: greeting, keep-alive, the clock limits, reconnection and the
// server's ways of ending a session.

#include "net/AccountFile.h"
#include "net/AesGcmProtection.h"
#include "net/BeastWebSocket.h"
#include "net/KeyFileStore.h"
#include "net/OnlineClient.h"
#include "res/Paths.h"
#include "support/TestFiles.h"
#include "support/WsTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qbk::net {
namespace {

using test::WsTestServer;

constexpr const char* kWelcome = R"({"t":"welcome","server":"test"})";

std::unique_ptr<TokenProtection> keyFileProtection(const std::filesystem::path& file) {
    std::vector<std::unique_ptr<KeyStore>> stores;
    stores.push_back(std::make_unique<KeyFileStore>(file));
    return std::make_unique<AesGcmProtection>(std::move(stores));
}

class OnlineClientServerTest : public ::testing::Test {
protected:
    void startServer(WsTestServer::Certificate certificate = WsTestServer::Certificate::Trusted,
                     BeastWebSocket::Timeouts timeouts = {}) {
        server = std::make_unique<WsTestServer>(certificate);
        ASSERT_TRUE(server->start()) << server->error();
        ASSERT_TRUE(server->setReply("hello", kWelcome)) << server->error();
        socket = std::make_unique<BeastWebSocket>(server->caFile().string(), timeouts);
        ServerAddress address;
        address.host = "localhost";
        address.port = server->port();
        client = std::make_unique<OnlineClient>(*socket, account, address);
    }

    // Ticks with no clock time until `done`; the receive thread needs wall
    // time to deliver, so this waits (generously), it does not measure.
    bool tickUntil(const std::function<bool()>& done, double seconds = 20.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            client->tick(0.0);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool reach(ConnectionState state) {
        return tickUntil([&] { return client->state() == state; });
    }

    // The server pings the client and waits for the answer, which proves the
    // client has handled everything sent before.
    void roundTrip(std::int64_t id) {
        const std::string pong = R"({"id":)" + std::to_string(id) + R"(,"t":"pong"})";
        ASSERT_TRUE(server->send(R"({"t":"ping","id":)" + std::to_string(id) + "}"));
        ASSERT_TRUE(tickUntil([&] {
            for (const auto& text : server->texts())
                if (text == pong) return true;
            return false;
        }));
    }

    test::TempDataFolder data;
    test::TempDir keys;
    std::unique_ptr<TokenProtection> protection = keyFileProtection(keys / "account.key");
    AccountFile account{dataFolder() / "account.json", *protection};
    std::unique_ptr<WsTestServer> server;
    std::unique_ptr<BeastWebSocket> socket;
    std::unique_ptr<OnlineClient> client;
};

TEST_F(OnlineClientServerTest, GreetsAndIsWelcomed) {
    startServer();
    client->connect("fr");
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
    ASSERT_TRUE(reach(ConnectionState::Connected));
    EXPECT_TRUE(data.logged("online: connecting to localhost"));
    EXPECT_TRUE(data.logged("online: connected, server test"));

    // The server reports over its own channel, which may lag behind the welcome.
    ASSERT_TRUE(server->waitFor(
        [](const test::WsServerEvent& e) { return e.kind == test::WsServerEvent::Kind::Text; }));
    auto events = server->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().userAgent, "Quellbeck/1.43");
    EXPECT_EQ(events.front().path, "/");
    ASSERT_FALSE(server->texts().empty());
    EXPECT_EQ(server->texts().front(),
              R"({"client":"1.43","language":"fr","platform":"linux","protocol":1,"t":"hello"})");
}

TEST_F(OnlineClientServerTest, ConnectWhileConnectedSaysByeAndStartsAgain) {
    startServer();
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));
    data.clearLog();

    client->connect("en");
    EXPECT_TRUE(data.logged("online: disconnected by the player"));
    ASSERT_TRUE(server->waitForClosed(1));
    auto first = server->texts(1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), R"({"t":"bye"})");

    ASSERT_TRUE(reach(ConnectionState::Connected));
    EXPECT_TRUE(server->waitForConnections(2));
    EXPECT_EQ(server->connections(), 2);
}

// A server that stops reading: the window thread's requests and the pong its
// tick answers a ping with are queued, not waited for; once the server reads
// again everything arrives, in order, on the same connection.
TEST_F(OnlineClientServerTest, AServerThatStopsReadingNeverHoldsTheWindowThread) {
    // The write time-out has its own test; here the pause lasts as long as
    // queueing 24 MiB takes on a loaded machine, which must not end it.
    BeastWebSocket::Timeouts patient;
    patient.send = std::chrono::minutes(10);
    startServer(WsTestServer::Certificate::Trusted, patient);
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));
    ASSERT_TRUE(server->pauseReading(true));
    constexpr int kLines = 24; // far more than the socket buffers hold
    for (int i = 0; i < kLines; ++i)
        client->say(std::to_string(i) + std::string(1 << 20, 'x'));
    ASSERT_TRUE(server->send(R"({"t":"ping","id":77})"));
    const std::string pong = R"({"id":77,"t":"pong"})";
    // Ticks meanwhile take the ping and answer it into the same queue.
    tickUntil([] { return false; }, 0.5);
    ASSERT_EQ(client->state(), ConnectionState::Connected);
    ASSERT_TRUE(server->pauseReading(false));
    // Looked for without copying what came: 24 MiB copied under the server's
    // lock every tick would hold up the very reader it waits for.
    ASSERT_TRUE(tickUntil([&] { return server->waitForText(pong, 0.0); }));
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    auto texts = server->texts();
    ASSERT_GE(texts.size(), static_cast<std::size_t>(kLines + 1));
    for (int i = 0; i < kLines; ++i) {
        const auto said = nlohmann::json::parse(texts[texts.size() - kLines - 1 + i]);
        EXPECT_EQ(said.value("t", ""), "say");
        EXPECT_EQ(said.value("text", "").substr(0, std::to_string(i).size() + 1),
                  std::to_string(i) + "x");
    }
}

TEST_F(OnlineClientServerTest, NoWelcomeWithinFifteenSecondsOfClockFails) {
    startServer();
    ASSERT_TRUE(server->setReply("hello", ""));
    client->connect("en");
    ASSERT_TRUE(tickUntil([&] { return !server->texts().empty(); }));

    client->tick(14.9);
    EXPECT_EQ(client->state(), ConnectionState::Connecting);
    client->tick(0.2);
    EXPECT_EQ(client->state(), ConnectionState::Failed);
    EXPECT_TRUE(data.logged("online: failed (no welcome in time)"));
    EXPECT_TRUE(server->waitForClosed(1));
}

TEST_F(OnlineClientServerTest, StaysWhileAliveIsLostWhenSilentPingIdsContinue) {
    startServer();
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));

    // Five minutes of clock with the server showing life after every ping.
    for (int n = 1; n <= 15; ++n) {
        client->tick(20.0);
        ASSERT_EQ(client->state(), ConnectionState::Connected) << "after ping " << n;
        roundTrip(1000 + n);
    }
    client->tick(59.0); // also sends ping 16
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    client->tick(1.5);
    EXPECT_EQ(client->state(), ConnectionState::Lost);
    EXPECT_TRUE(data.logged("online: lost (server silent)"));

    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));
    client->tick(20.0);
    ASSERT_TRUE(tickUntil([&] { return server->pings().size() == 17; }));
    std::vector<std::int64_t> expected;
    for (int id = 1; id <= 17; ++id)
        expected.push_back(id);
    EXPECT_EQ(server->pings(), expected);
}

TEST_F(OnlineClientServerTest, ServerClosingAConnectedSessionIsALoss) {
    startServer();
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));
    ASSERT_TRUE(server->closeConnection());
    ASSERT_TRUE(reach(ConnectionState::Lost));
    EXPECT_TRUE(data.logged("online: lost (closed by the server)"));
}

TEST_F(OnlineClientServerTest, UpdateRequiredEndsTheSession) {
    startServer();
    ASSERT_TRUE(server->setReply("hello", R"({"t":"update_required","minimum":"1.50"})"));
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::UpdateRequired));
    EXPECT_TRUE(data.logged("online: update required (server wants 1.50)"));
    EXPECT_TRUE(server->waitForClosed(1));
}

TEST_F(OnlineClientServerTest, BannedForgetsTheRememberedAccount) {
    startServer();
    account.write("Robin", "session-token-1", "localhost:" + std::to_string(server->port()));
    ASSERT_TRUE(account.exists());
    client->connect("en");
    EXPECT_TRUE(client->hasToken());
    EXPECT_TRUE(client->remember());
    ASSERT_TRUE(reach(ConnectionState::Connected));

    ASSERT_TRUE(server->send(R"({"t":"kicked","reason":"banned","days":3})"));
    ASSERT_TRUE(reach(ConnectionState::Kicked));
    EXPECT_EQ(client->kickReason(), "banned");
    EXPECT_EQ(client->banDays(), 3);
    EXPECT_FALSE(client->hasToken());
    EXPECT_FALSE(account.exists());
    EXPECT_TRUE(data.logged("online: kicked (banned)"));
}

TEST_F(OnlineClientServerTest, KickedWithoutBanKeepsTheAccount) {
    startServer();
    account.write("Robin", "session-token-1", "localhost:" + std::to_string(server->port()));
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Connected));
    ASSERT_TRUE(server->send(R"({"t":"kicked","reason":"kicked"})"));
    ASSERT_TRUE(reach(ConnectionState::Kicked));
    EXPECT_TRUE(client->hasToken());
    EXPECT_TRUE(account.exists());
}

TEST_F(OnlineClientServerTest, CertificateForAnotherHostIsRefused) {
    startServer(WsTestServer::Certificate::WrongHost);
    client->connect("en");
    ASSERT_TRUE(reach(ConnectionState::Failed));
    EXPECT_TRUE(data.logged("online: failed ("));
    EXPECT_TRUE(server->texts().empty());
}

} // namespace
} // namespace qbk::net
