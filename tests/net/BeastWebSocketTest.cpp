// The secure WebSocket against a real TLS WebSocket server on loopback.

#include "net/BeastWebSocket.h"

#include "support/TestFiles.h"
#include "support/WsTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qbk::net {
namespace {

using Kind = Transport::EventKind;
using test::WsServerEvent;
using test::WsTestServer;

// The next event within `seconds`.
std::optional<Transport::Event> next(Transport& transport, double seconds = 10.0) {
    // Measured on the steady clock, so a change of the system time cannot shorten or stretch the
    // wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Transport::Event event;
    // Polls before it looks at the clock, so an event already queued is returned however short the
    // wait is.
    while (!transport.poll(event)) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return event;
}

// True when no event arrives for `seconds`.
bool quietFor(Transport& transport, double seconds) {
    // Success takes the full time, so callers keep it short. An event that does arrive is taken
    // from the queue and lost.
    return !next(transport, seconds);
}

// The kind is printed as its number, and the text is cut to 100 bytes because a message here can
// be a whole mebibyte.
std::string describe(const std::optional<Transport::Event>& event) {
    if (!event) return "no event";
    return std::to_string(static_cast<int>(event->kind)) + " \"" + event->text.substr(0, 100) +
           "\"";
}

class BeastWebSocketTest : public ::testing::Test {
protected:
    // Runs after the members are built, so ws exists before the server has started.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error(); }

    // Connects and waits for Opened and the server's side of it.
    void open(const std::string& path = "/") {
        // The server's count goes on over several connections, so the wait is for one more than
        // before and not for a fixed number. This lets a test call open() again.
        int before = server.connections();
        ws.connect("localhost", server.port(), path);
        auto event = next(ws);
        ASSERT_TRUE(event && event->kind == Kind::Opened) << describe(event);
        ASSERT_TRUE(server.waitForConnections(before + 1));
    }

    // Declared first and so destroyed last: the log folder outlives the client and the server that
    // are used with it.
    test::TempDataFolder data;
    WsTestServer server;
    // Takes the CA file's path from a server that has not started yet. Being declared after the
    // server, the client is destroyed before it.
    BeastWebSocket ws{server.caFile().string()};
};

TEST_F(BeastWebSocketTest, CarriesTextBothWaysAsOneMessageEach) {
    open("/lobby?v=1");
    // The connection itself is the first thing the server reports, with the request's path and
    // user agent.
    auto first = server.events().front();
    EXPECT_EQ(first.path, "/lobby?v=1");
    EXPECT_EQ(first.userAgent, "Quellbeck/1.43");

    ws.send(R"({"t":"hello","name":"Zoë"})");
    EXPECT_TRUE(server.waitForText(R"({"t":"hello","name":"Zoë"})"));

    ASSERT_TRUE(server.send("première"));
    // The receiver must put the fragments together again: one event with the full text, not one
    // for each piece.
    ASSERT_TRUE(server.sendFragments("one two three four five", 4));
    ASSERT_TRUE(server.send(""));
    for (std::string expected : {"première", "one two three four five", ""}) {
        auto event = next(ws);
        ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
        EXPECT_EQ(event->text, expected);
    }
    // A fragment delivered on its own would show up here as an extra event.
    EXPECT_TRUE(quietFor(ws, 0.2));
}

// The limit includes its own value: 1048576 bytes arrive, 1048577 end the connection.
TEST_F(BeastWebSocketTest, TextsUpToOneMebibyteArriveOneMoreEndsTheConnection) {
    for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
        SCOPED_TRACE(size);
        // On the second round the first connection is still open, so connect() also replaces it.
        open();
        ASSERT_TRUE(server.sendText(size));
        auto event = next(ws);
        ASSERT_TRUE(event) << "no event";
        if (size <= 1048576) {
            ASSERT_EQ(event->kind, Kind::Message);
            EXPECT_EQ(event->text.size(), size);
            // The server fills the text with 'x', so finding no other character means that nothing
            // was damaged on the way.
            EXPECT_EQ(event->text.find_first_not_of('x'), std::string::npos);
        } else {
            EXPECT_EQ(event->kind, Kind::Closed);
            EXPECT_EQ(event->text, "message too long");
            EXPECT_TRUE(server.waitForClosed());
            EXPECT_TRUE(quietFor(ws, 0.2));
        }
    }
}

TEST_F(BeastWebSocketTest, BinaryUpTo4096BytesReachesTheReceiverLongerIsDropped) {
    // The handler runs on the receive thread while the test's own thread reads the list, so both
    // take this lock.
    std::mutex lock;
    std::vector<std::string> received;
    ws.setBinaryHandler([&](std::string_view bytes) {
        std::lock_guard guard(lock);
        // Copies the bytes into a string, so the list does not depend on how long the view stays
        // valid.
        received.emplace_back(bytes);
    });
    open();
    // Of these four sizes 4096 and 1 pass, while 4097 and 100000 are dropped, which makes the two
    // entries expected below.
    for (std::size_t size : {4096, 4097, 100000, 1})
        ASSERT_TRUE(server.sendBinary(size)) << server.error();
    // The connection stays open: a text sent after them still arrives.
    ASSERT_TRUE(server.send("after"));
    // Messages keep their order, so once this text is here the handler has been called for every
    // binary message that it will get.
    auto event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
    EXPECT_EQ(event->text, "after");

    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(received[0].size(), 4096u);
    // The server's pattern repeats every 251 bytes, which does not divide a power of two, so a
    // block put at the wrong offset would show. The last byte, 4095, has to be 79.
    for (std::size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(static_cast<unsigned char>(received[0][i]), i % 251) << "byte " << i;
    EXPECT_EQ(received[1], std::string(1, '\0'));
}

TEST_F(BeastWebSocketTest, TheServerEndingTheConnectionIsOneClosedEvent) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*end)(WsTestServer&);
        const char* text; // exact, or the prefix when it ends with a space
    };
    const Case cases[] = {
        {"close frame", [](WsTestServer& s) { return s.closeConnection(1000); },
         "closed by the server"},
        {"close frame with another code", [](WsTestServer& s) { return s.closeConnection(4001); },
         "closed by the server"},
        {"connection dropped", [](WsTestServer& s) { return s.drop(); }, "receive, error "},
    };
    // The same client serves all the cases, so each one also shows that it can connect again after
    // the previous end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_TRUE(c.end(server)) << server.error();
        auto event = next(ws);
        ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
        std::string expected = c.text;
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // error number after the space is left open.
        if (expected.back() == ' ')
            EXPECT_EQ(event->text.rfind(expected, 0), 0u) << event->text;
        else
            EXPECT_EQ(event->text, expected);
        EXPECT_TRUE(quietFor(ws, 0.2));
    }
}

TEST_F(BeastWebSocketTest, AnUpgradeAnsweredWithStatus200IsExactlyOneClosedEvent) {
    ASSERT_TRUE(server.setUpgradeStatus(200));
    // Not open(), which would fail when no Opened event comes.
    ws.connect("localhost", server.port(), "/");
    auto event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    EXPECT_EQ(event->text, "HTTP status 200");
    // Taking down the refused connection must not report a second end.
    EXPECT_TRUE(quietFor(ws, 0.5));
}

TEST_F(BeastWebSocketTest, SendsOutsideAnOpenConnectionDoNothingAndLogNothing) {
    ws.send("before connect");
    ws.sendBinary("before connect");
    // With the upgrade held back, the connection cannot open yet, so the next two sends surely
    // fall between connect() and Opened.
    ASSERT_TRUE(server.holdUpgrades(true));
    ws.connect("localhost", server.port(), "/");
    ws.send("before opened");
    ws.sendBinary("before opened");
    ASSERT_TRUE(server.holdUpgrades(false));
    auto opened = next(ws);
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    ws.send("while open");
    // Once this text has arrived, one dropped too late or delivered by mistake before it would be
    // in the server's list already.
    ASSERT_TRUE(server.waitForText("while open"));

    ASSERT_TRUE(server.closeConnection());
    auto closed = next(ws);
    ASSERT_TRUE(closed && closed->kind == Kind::Closed) << describe(closed);
    ws.send("after the end");
    ws.sendBinary("after the end");
    // close() after the connection has already ended: the send that follows must be dropped like
    // the one before it.
    ws.close();
    ws.send("after close");

    // The single entry shows that texts sent too early are not stored and delivered once the
    // connection opens.
    EXPECT_EQ(server.texts(), std::vector<std::string>{"while open"});
    for (const auto& event : server.events())
        EXPECT_NE(event.kind, WsServerEvent::Kind::Binary);
    for (const auto& line : data.logLines())
        EXPECT_EQ(line.find("send failed"), std::string::npos) << line;
}

TEST_F(BeastWebSocketTest, CloseWhileConnectingLeavesNoEvent) {
    // Right after connect (name resolution), and while the server holds the
    // upgrade request.
    ws.connect("localhost", server.port(), "/");
    ws.close();
    EXPECT_TRUE(quietFor(ws, 0.3));

    ASSERT_TRUE(server.holdUpgrades(true));
    ws.connect("localhost", server.port(), "/");
    // Leaves time for the connection to get as far as the upgrade request, so close() meets a
    // different step than the one above.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ws.close();
    // The server's answer is let go only after close(), so a late success has to be thrown away
    // too.
    ASSERT_TRUE(server.holdUpgrades(false));
    EXPECT_TRUE(quietFor(ws, 0.3));
}

TEST_F(BeastWebSocketTest, ConnectWhileOpenEndsTheOldConnectionAndItsEvents) {
    // Atomic because the handler counts on the receive thread and the test reads the count on its
    // own.
    std::atomic<int> binaries{0};
    ws.setBinaryHandler([&](std::string_view) { ++binaries; });
    open();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(server.send("old " + std::to_string(i)));
    // Let them reach the queue unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The online client's farewell: a last message, then the new connection.
    ws.send("bye");
    ws.connect("localhost", server.port(), "/");
    const int binariesAtConnect = binaries;
    // The first event has to be Opened: the twenty unread texts of the old connection are
    // discarded by connect().
    auto event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Opened) << describe(event);
    EXPECT_TRUE(server.waitForClosed(1));
    // The text sent just before connect() still goes out on the old connection, so connect() must
    // not throw away what waits to be sent.
    EXPECT_EQ(server.texts(1), std::vector<std::string>{"bye"});
    ASSERT_TRUE(server.waitForConnections(2));
    ASSERT_TRUE(server.send("new"));
    event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
    EXPECT_EQ(event->text, "new");
    EXPECT_EQ(binaries, binariesAtConnect);
}

TEST_F(BeastWebSocketTest, SendsFromTwoThreadsAtOnceAllArriveIntact) {
    ASSERT_TRUE(server.setEcho(true));
    open();
    constexpr int kEach = 150;
    // Each text holds its sender, its number and a run of the sender's letter that grows by 7, up
    // to 1043 characters for number 149. Mixed or cut frames would not match any expected text.
    auto sender = [&](char who) {
        for (int i = 0; i < kEach; ++i) {
            ws.send(std::string(1, who) + " " + std::to_string(i) + " " + std::string(i * 7, who));
            // Binary messages go in between, so that both kinds compete for the same connection.
            if (i % 3 == 0) ws.sendBinary(std::string(100, who));
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    // Meanwhile the receive thread takes the echoes.
    std::vector<std::string> echoes;
    // Ends at 300 texts, 150 from each sender.
    while (echoes.size() < 2 * kEach) {
        auto event = next(ws, 30.0);
        ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
        echoes.push_back(event->text);
    }
    a.join();
    b.join();

    // Compared as sets, since the two senders may interleave in any order. All 300 texts differ,
    // so with 300 echoes a set of the same size also rules out doubles.
    std::set<std::string> expected;
    for (char who : {'a', 'b'})
        for (int i = 0; i < kEach; ++i)
            expected.insert(std::string(1, who) + " " + std::to_string(i) + " " +
                            std::string(i * 7, who));
    EXPECT_EQ(std::set<std::string>(echoes.begin(), echoes.end()), expected);
    // The server's reports come on another channel than its echoes.
    const int binariesSent = 2 * ((kEach + 2) / 3);
    // Counts only binary messages of exactly 100 bytes, so one that was cut or joined to another
    // is not counted.
    auto binariesSeen = [&] {
        int count = 0;
        for (const auto& e : server.events())
            count += e.kind == WsServerEvent::Kind::Binary && e.size == 100;
        return count;
    };
    // Waits five seconds at most, 500 times 10 ms. Running out of time is not reported here; the
    // checks below fail instead.
    for (int i = 0;
         i < 500 && (server.texts().size() < expected.size() || binariesSeen() < binariesSent); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto texts = server.texts();
    EXPECT_EQ(texts.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
    // Each sender sends one for 0, 3, 6 and so on up to 147, which is 50, so 100 are expected in
    // all.
    EXPECT_EQ(binariesSeen(), binariesSent);
}

// The handler sends from the receive thread while another thread is sending too. If either waited
// for the receive thread to write, neither could go on.
TEST_F(BeastWebSocketTest, ASendFromTheReceiveThreadIsQueuedLikeAnyOther) {
    open();
    std::atomic<bool> returned{false};
    // Declared outside the handler, which only starts it, so that the test can join it afterwards.
    std::thread other;
    ws.setBinaryHandler([&](std::string_view) {
        // The receive thread is the one that writes: neither send may wait for it.
        other = std::thread([&] { ws.send("from another thread"); });
        // Gives the other thread time to get into its send first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ws.send("from the receive thread");
        // Set as the very last step. When the test sees it, other has been assigned as well and
        // can be joined.
        returned = true;
    });
    ASSERT_TRUE(server.sendBinary(10));
    // Waits ten seconds at most, so a blocked handler ends as a failure and not as a test that
    // hangs.
    for (int i = 0; i < 1000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
        ADD_FAILURE() << "the receive thread is stuck in a send";
        std::_Exit(1); // joining either thread would hang
    }
    other.join();
    EXPECT_TRUE(server.waitForText("from another thread"));
    EXPECT_TRUE(server.waitForText("from the receive thread"));
}

// The window thread answers the server's pings from its tick: a server that
// stops reading must never hold it there.
TEST_F(BeastWebSocketTest, AServerThatStopsReadingNeverHoldsASend) {
    using namespace std::chrono_literals;
    // The long send time-out keeps the paused server from ending the connection during the test.
    // The limits not named keep their defaults.
    BeastWebSocket patient(server.caFile().string(), BeastWebSocket::Timeouts{.send = 120s});
    patient.connect("localhost", server.port(), "/");
    auto opened = next(patient);
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    ASSERT_TRUE(server.pauseReading(true));
    // Far more than the socket buffers hold: a send that waited for its write
    // would wait here until the time-out ended the connection.
    constexpr int kCount = 24;
    // 24 texts of just over one mebibyte. Each starts with its number and has its own letter, so
    // the comparison below also checks the order.
    for (int i = 0; i < kCount; ++i)
        patient.send(std::to_string(i) + " " + std::string(1048576, 'a' + i % 26));
    patient.sendBinary(std::string(100, 'v'));
    // Only now, after every send came back, does the server read again.
    ASSERT_TRUE(server.pauseReading(false));
    // The small binary message was sent last, so its arrival means that the texts before it are
    // through.
    ASSERT_TRUE(server.waitFor(
        [](const WsServerEvent& e) { return e.kind == WsServerEvent::Kind::Binary; }, 60.0));
    auto texts = server.texts();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(texts[i], std::to_string(i) + " " + std::string(1048576, 'a' + i % 26));
    EXPECT_TRUE(quietFor(patient, 0.2));
    EXPECT_FALSE(data.logged("online: send failed"));
}

TEST_F(BeastWebSocketTest, SendsPastTheQueuesBoundEndTheConnectionWithOneLogLine) {
    using namespace std::chrono_literals;
    BeastWebSocket patient(server.caFile().string(), BeastWebSocket::Timeouts{.send = 120s});
    patient.connect("localhost", server.port(), "/");
    auto opened = next(patient);
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    ASSERT_TRUE(server.pauseReading(true));
    const std::string chunk(1048576, 'x');
    // As many mebibytes as the queue may hold, plus 16 for what the sockets take out of it: a
    // bound of N mebibytes gives N + 16 sends.
    const int count = static_cast<int>(Transport::kMaxQueuedBytes / chunk.size()) + 16;
    for (int i = 0; i < count; ++i)
        patient.send(chunk);
    auto event = next(patient);
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    // The queue's bound has its own number, 105, unlike the 110 that the time-outs below report.
    EXPECT_EQ(event->text.rfind("send, error 105", 0), 0u) << event->text;
    int failures = 0;
    for (const auto& line : data.logLines())
        failures += line.rfind("online: send failed", 0) == 0;
    // The loop may go on sending after the queue has overflowed, and those later sends must not
    // add a line each.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(quietFor(patient, 0.2));
    ASSERT_TRUE(server.pauseReading(false));
}

// Each case shortens a single limit and leaves the others at their defaults, so the step named in
// the Closed text shows which limit struck.
TEST_F(BeastWebSocketTest, EachTimeOutEndsTheConnectionNamingItsStep) {
    using namespace std::chrono_literals;
    using Timeouts = BeastWebSocket::Timeouts;
    struct Case {
        const char* name;
        Timeouts timeouts;
        bool holdUpgrade; // the server never answers the upgrade request
        bool stopReading; // the server stops reading; our sends fill the buffers
        const char* text; // the Closed text's beginning
    };
    const Case cases[] = {
        {"upgrade response", Timeouts{.receive = 500ms}, true, false, "response, error 110"},
        {"receive", Timeouts{.receive = 500ms}, false, false, "receive, error 110"},
        {"send", Timeouts{.send = 1000ms}, false, true, "send, error 110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BeastWebSocket quick(server.caFile().string(), c.timeouts);
        // Set to true or false for each case, so the hold of the first one does not last into the
        // next.
        ASSERT_TRUE(server.holdUpgrades(c.holdUpgrade));
        quick.connect("localhost", server.port(), "/");
        // With the upgrade held no Opened event comes, and the first event is already the Closed
        // one.
        if (!c.holdUpgrade) {
            auto opened = next(quick);
            ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
        }
        if (c.stopReading) {
            ASSERT_TRUE(server.pauseReading(true));
            // More than the socket buffers hold, less than the send queue's
            // bound: the write that cannot finish ends the connection.
            const std::string chunk(1048576, 'x');
            for (int i = 0; i < 24; ++i)
                quick.send(chunk);
        }
        auto event = next(quick);
        ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
        // Only the beginning is compared, as more text may follow the error number.
        EXPECT_EQ(event->text.rfind(c.text, 0), 0u) << event->text;
        if (c.stopReading) EXPECT_TRUE(data.logged("online: send failed, error 110"));
        EXPECT_TRUE(quietFor(quick, 0.2));
        // The server is shared by all the cases, so it has to read again before the next one.
        if (c.stopReading) ASSERT_TRUE(server.pauseReading(false));
    }
    ASSERT_TRUE(server.holdUpgrades(false));
}

// Each case starts its own server, since the certificate is chosen when the server is built. That
// is why this test does without the fixture.
TEST(BeastWebSocketTrust, OnlyACertificateForTheHostFromATrustedCaOpens) {
    test::TempDataFolder data;
    struct Case {
        const char* name;
        WsTestServer::Certificate certificate;
        const char* host;
        bool trustOurCa;
        bool throughEnvironment;
        // A part of the reason that the refusal has to mention.
        const char* refusal; // empty when it must open
    };
    const Case cases[] = {
        {"trusted, by name", WsTestServer::Certificate::Trusted, "localhost", true, false, ""},
        {"trusted, by address", WsTestServer::Certificate::Trusted, "127.0.0.1", true, false, ""},
        {"trusted through QBK_CA_FILE", WsTestServer::Certificate::Trusted, "localhost", true, true,
         ""},
        {"CA not added", WsTestServer::Certificate::Trusted, "localhost", false, false,
         "unable to get local issuer certificate"},
        {"for another host", WsTestServer::Certificate::WrongHost, "localhost", true, false,
         "mismatch"},
        {"for another address", WsTestServer::Certificate::WrongHost, "127.0.0.1", true, false,
         "mismatch"},
        {"from an unknown CA", WsTestServer::Certificate::UnknownCa, "localhost", true, false,
         "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server(c.certificate);
        ASSERT_TRUE(server.start()) << server.error();
        if (c.throughEnvironment) ::setenv("QBK_CA_FILE", server.caFile().c_str(), 1);
        // Both branches create the object in place, so ws is built directly and neither copied nor
        // moved.
        BeastWebSocket ws = c.throughEnvironment
                                ? BeastWebSocket()
                                : BeastWebSocket(c.trustOurCa ? server.caFile().string() : "");
        ::unsetenv("QBK_CA_FILE");
        // QBK_CA_FILE is already unset here, so the client must have read it while it was being
        // built.
        ws.connect(c.host, server.port(), "/");
        auto event = next(ws);
        ASSERT_TRUE(event) << "no event";
        if (*c.refusal == '\0') {
            EXPECT_EQ(event->kind, Kind::Opened) << event->text;
            continue;
        }
        ASSERT_EQ(event->kind, Kind::Closed);
        // The text starts with the step that failed, and the reason is looked for in what follows,
        // whatever the error number is.
        EXPECT_EQ(event->text.rfind("secure connection, error ", 0), 0u) << event->text;
        EXPECT_NE(event->text.find(c.refusal), std::string::npos) << event->text;
        EXPECT_TRUE(quietFor(ws, 0.2));
        // The client has to stop at the certificate: the server must not have seen a WebSocket
        // connection.
        EXPECT_EQ(server.connections(), 0);
    }
}

TEST(BeastWebSocketConnect, NobodyListeningEndsWithTheConnectStep) {
    // A port that was free a moment ago.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the system to pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // getsockname needs the buffer's size here and writes back the length used. The port that was
    // picked then stands in address.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);

    BeastWebSocket ws("");
    // The port is in network byte order and has to be turned back. The socket never listened and
    // is closed, so nobody answers there.
    ws.connect("127.0.0.1", ntohs(address.sin_port), "/");
    auto event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    EXPECT_EQ(event->text.rfind("connect, error 111", 0), 0u) << event->text;
}

} // namespace
} // namespace qbk::net
