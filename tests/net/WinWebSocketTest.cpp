// The WinHTTP WebSocket under Wine against the real TLS WebSocket test server
// on the Linux side of loopback.

#include "net/WinWebSocket.h"

#include "res/Paths.h"
#include "support/WinWsTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

// winsock2.h before windows.h, which would bring the old one.
#include <winsock2.h>

#include <windows.h>

namespace qbk::win {
namespace {

using Kind = net::Transport::EventKind;
using test::WinWsServerEvent;
using test::WinWsTestServer;

// The next event within `seconds`: a bound on a hang, not a measure. Each
// Wine process loads the system's root certificates at its first chain
// (half a second of work when idle), which on a loaded machine takes a
// connection past ten seconds.
std::optional<net::Transport::Event> next(net::Transport& transport, double seconds = 30.0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    net::Transport::Event event;
    // Polls before looking at the clock, so an event already waiting is returned even with a bound
    // of zero. The steady clock keeps the bound right when the system time is changed.
    while (!transport.poll(event)) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return event;
}

// Success costs the full time, which is why callers pass fractions of a second. An event that does
// arrive is consumed and lost to the caller.
bool quietFor(net::Transport& transport, double seconds) {
    return !next(transport, seconds);
}

// The kind is printed as its number. The text is cut at 100 characters, so that a failure with a
// message of a mebibyte stays readable.
std::string describe(const std::optional<net::Transport::Event>& event) {
    if (!event) return "no event";
    return std::to_string(static_cast<int>(event->kind)) + " \"" + event->text.substr(0, 100) +
           "\"";
}

// A private data folder for the debug log.
class LogFolder {
public:
    // The variable must be set before initPaths() and the log opened after it, so that debug.txt
    // lands in this folder. The process id in the name keeps test processes that run side by side
    // apart.
    LogFolder() {
        wchar_t temp[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        // length leaves out the terminating zero, so the string ends where the path does.
        dir = std::filesystem::path(std::wstring(temp, length)) /
              ("qbk-ws-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(dir);
        SetEnvironmentVariableW(L"QBK_DATA_DIR", dir.c_str());
        initPaths();
        openLog();
    }
    // A null value deletes the variable; the paths are then worked out again without it.
    ~LogFolder() {
        SetEnvironmentVariableW(L"QBK_DATA_DIR", nullptr);
        initPaths();
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    // Counts lines, not occurrences: a line holding the text twice adds one. A log that cannot be
    // opened counts as 0.
    int count(const std::string& text) const {
        std::ifstream in(dir / "debug.txt");
        int found = 0;
        for (std::string line; std::getline(in, line);)
            found += line.find(text) != std::string::npos;
        return found;
    }

private:
    std::filesystem::path dir;
};

class WinWebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        // Comes after the start because the client is given the CA file of the running server,
        // without which it would refuse the certificate.
        socket = std::make_unique<WinWebSocket>(server.caFile());
    }

    // Connects and waits for Opened and the server's side of it.
    void open(const std::string& path = "/") {
        // Read before connecting, since the server's count goes on growing over a test that opens
        // several connections: with one behind it, the wait is for the second.
        int before = server.connections();
        ws().connect("localhost", server.port(), path);
        auto event = next(ws());
        ASSERT_TRUE(event && event->kind == Kind::Opened) << describe(event);
        ASSERT_TRUE(server.waitForConnections(before + 1));
    }
    WinWebSocket& ws() { return *socket; }

    // Members are destroyed in reverse order: the socket goes first, while the server still runs,
    // and the log folder last.
    LogFolder log;
    WinWsTestServer server;
    std::unique_ptr<WinWebSocket> socket;
};

TEST_F(WinWebSocketTest, CarriesTextBothWaysWholeFragmentsReassembled) {
    open("/lobby?v=1");
    // open() has waited until the server reported the connection, so the list is not empty here.
    auto first = server.events().front();
    EXPECT_EQ(first.path, "/lobby?v=1");
    EXPECT_EQ(first.userAgent, "Quellbeck/1.43");

    ws().send(R"({"t":"hello","name":"Zoë"})");
    EXPECT_TRUE(server.waitForText(R"({"t":"hello","name":"Zoë"})"));

    const std::string longer(5000, 'f'); // more than one 4096-byte receive
    ASSERT_TRUE(server.send("première"));
    ASSERT_TRUE(server.sendFragments("one two three four five", 4));
    ASSERT_TRUE(server.sendFragments(longer, 3));
    // An empty text is still a message and must give an event of its own.
    ASSERT_TRUE(server.send(""));
    // The events must come in the order of sending, with the fragments joined into one text each.
    for (const std::string& expected :
         {std::string("première"), std::string("one two three four five"), longer, std::string()}) {
        auto event = next(ws());
        ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
        EXPECT_EQ(event->text, expected);
    }
    EXPECT_TRUE(quietFor(ws(), 0.2));
}

TEST_F(WinWebSocketTest, TextsUpToOneMebibyteArriveOneMoreEndsTheConnection) {
    // 1048576 is 1024 * 1024, the longest text accepted; the second size is one byte over. Each
    // pass opens a connection of its own, as the second one ends with an error.
    for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
        SCOPED_TRACE(size);
        open();
        ASSERT_TRUE(server.sendText(size));
        auto event = next(ws());
        ASSERT_TRUE(event) << "no event";
        if (size <= 1048576) {
            ASSERT_EQ(event->kind, Kind::Message);
            EXPECT_EQ(event->text.size(), size);
            // The server fills the text with 'x', so this looks at each byte and would catch a
            // damaged or misplaced piece.
            EXPECT_EQ(event->text.find_first_not_of('x'), std::string::npos);
        } else {
            EXPECT_EQ(event->kind, Kind::Closed);
            EXPECT_EQ(event->text, "message too long");
            EXPECT_TRUE(server.waitForClosed());
            // The rest of the text that was too long must not turn up as a message, nor the end of
            // the connection as a second Closed.
            EXPECT_TRUE(quietFor(ws(), 0.2));
        }
    }
}

TEST_F(WinWebSocketTest, BinaryUpTo4096BytesReachesTheReceiverLongerIsDropped) {
    // The handler runs on the socket's receive thread while the test reads the list on its own.
    std::mutex lock;
    std::vector<std::string> received;
    ws().setBinaryHandler([&](std::string_view bytes) {
        std::lock_guard guard(lock);
        received.emplace_back(bytes);
    });
    open();
    // The longest allowed, one byte over, one that needs many receives, and a single byte. The
    // last shows that dropping stops at the end of a message and does not swallow the next one.
    for (std::size_t size : {4096, 4097, 100000, 1})
        ASSERT_TRUE(server.sendBinary(size)) << server.error();
    // Marks the end of the binaries: a connection delivers in order, so once this text is out the
    // handler has seen what came before it, and the list can be checked without waiting.
    ASSERT_TRUE(server.send("after"));
    auto event = next(ws());
    ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
    EXPECT_EQ(event->text, "after");

    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(received[0].size(), 4096u);
    // The server numbers the bytes modulo 251, which does not divide a power of two. A block
    // shifted by 256 bytes is noticed, because byte 256 must be 5 and not 0.
    for (std::size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(static_cast<unsigned char>(received[0][i]), i % 251) << "byte " << i;
    // The one-byte message starts the same pattern, and 0 % 251 is 0.
    EXPECT_EQ(received[1], std::string(1, '\0'));
}

TEST_F(WinWebSocketTest, TheServerEndingTheConnectionIsOneClosedEvent) {
    // The ways to end are lambdas without captures, so they convert to plain function pointers.
    struct Case {
        const char* name;
        bool (*end)(WinWsTestServer&);
        const char* text; // exact, or the prefix when it ends with a space
    };
    const Case cases[] = {
        {"close frame", [](WinWsTestServer& s) { return s.closeConnection(1000); },
         "closed by the server"},
        {"close frame with another code",
         [](WinWsTestServer& s) { return s.closeConnection(4001); }, "closed by the server"},
        {"connection dropped", [](WinWsTestServer& s) { return s.drop(); }, "receive, error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_TRUE(c.end(server)) << server.error();
        auto event = next(ws());
        ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
        std::string expected = c.text;
        // The number after "receive, error " is not fixed, so only the beginning is compared.
        // rfind with position 0 can match nowhere but at the start, so 0 means "begins with". The
        // other texts must match entirely.
        if (expected.back() == ' ')
            EXPECT_EQ(event->text.rfind(expected, 0), 0u) << event->text;
        else
            EXPECT_EQ(event->text, expected);
        EXPECT_TRUE(quietFor(ws(), 0.2));
    }
}

// Status 200 is a complete and valid HTTP answer, but not the 101 that switches to WebSocket. The
// request itself succeeds, so the client has to look at the status to avoid reporting Opened.
TEST_F(WinWebSocketTest, AnUpgradeAnsweredWithStatus200IsExactlyOneClosedEvent) {
    ASSERT_TRUE(server.setUpgradeStatus(200));
    ws().connect("localhost", server.port(), "/");
    auto event = next(ws());
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    EXPECT_EQ(event->text, "HTTP status 200");
    EXPECT_TRUE(quietFor(ws(), 0.5));
}

// A receive blocked in WinHTTP is not cut short by closing its handle on
// every system: close() must not wait for it, and nothing of the old
// connection may follow. A hang here is caught by a watchdog, not by timing.
TEST_F(WinWebSocketTest, CloseWhileAReceiveIsBlockedReturnsAtOnceAndTheServerHearsIt) {
    using namespace std::chrono_literals;
    // The receive may block for ten minutes, far longer than the watchdog's 3000 * 10 ms = 30 s. A
    // close() that waits for it can therefore not pass by the receive timing out.
    WinWebSocket patient(server.caFile(), WinWebSocket::Timeouts{.receive = 600s});
    // The second round connects the same object again after its close(), while the first receive
    // may still be blocked.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        patient.connect("localhost", server.port(), "/");
        auto opened = next(patient);
        ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
        ASSERT_TRUE(server.waitForConnections(round));
        // Let the receive thread settle into its receive.
        std::this_thread::sleep_for(200ms);
        std::atomic<bool> returned{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !returned; ++i)
                std::this_thread::sleep_for(10ms);
            // The main thread is stuck in close() at this point, so the failure is recorded and
            // the process ended without destructors, which could wait for the same receive.
            if (!returned) {
                ADD_FAILURE() << "close() waits for the blocked receive";
                std::_Exit(1);
            }
        });
        patient.close();
        // Must come before the join, otherwise the watchdog would run its full time and then end
        // the process.
        returned = true;
        watchdog.join();
        // Words the server sends now reach nobody.
        server.send("too late");
        EXPECT_TRUE(server.waitForClosed(round)) << "the server never heard the close";
        // Neither the late text nor a Closed may show up: a connection ended by its own side gives
        // no event.
        EXPECT_TRUE(quietFor(patient, 0.3));
    }
}

TEST_F(WinWebSocketTest, CloseWhileConnectingLeavesNoEvent) {
    ws().connect("localhost", server.port(), "/");
    // Follows connect() at once, so the attempt is caught at whatever early step it has reached.
    ws().close();
    EXPECT_TRUE(quietFor(ws(), 0.3));

    // The server now takes the request but holds back its answer. After 300 ms the client should
    // be waiting for it, so this close() meets a later step than the one above.
    ASSERT_TRUE(server.holdUpgrades(true));
    ws().connect("localhost", server.port(), "/");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ws().close();
    // Lets the held answer go. Arriving after close(), it must not be reported as Opened.
    ASSERT_TRUE(server.holdUpgrades(false));
    EXPECT_TRUE(quietFor(ws(), 0.3));
}

TEST_F(WinWebSocketTest, ConnectWhileOpenEndsTheOldConnectionAndItsEvents) {
    open();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(server.send("old " + std::to_string(i)));
    // Gives the twenty texts time to arrive and wait unread in the client. connect() has to throw
    // them away, for the next event must be Opened and not "old 0".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The online client's farewell: a last message, then the new connection.
    ws().send("bye");
    ws().connect("localhost", server.port(), "/");
    auto event = next(ws());
    ASSERT_TRUE(event && event->kind == Kind::Opened) << describe(event);
    // Once the first connection has closed, its list of texts is final and can be compared. "bye"
    // must be in it although connect() followed the send immediately.
    EXPECT_TRUE(server.waitForClosed(1));
    EXPECT_EQ(server.texts(1), std::vector<std::string>{"bye"});
    ASSERT_TRUE(server.waitForConnections(2));
    ASSERT_TRUE(server.send("new"));
    event = next(ws());
    ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
    EXPECT_EQ(event->text, "new");
}

TEST_F(WinWebSocketTest, SendsOutsideAnOpenConnectionDoNothingAndLogNothing) {
    ws().send("before connect");
    // Keeps the connection from opening, so that the two sends below surely happen while it is
    // still being made.
    ASSERT_TRUE(server.holdUpgrades(true));
    ws().connect("localhost", server.port(), "/");
    ws().send("before opened");
    ws().sendBinary("before opened");
    ASSERT_TRUE(server.holdUpgrades(false));
    auto opened = next(ws());
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    ws().send("while open");
    ASSERT_TRUE(server.waitForText("while open"));
    ASSERT_TRUE(server.closeConnection());
    auto closed = next(ws());
    ASSERT_TRUE(closed && closed->kind == Kind::Closed) << describe(closed);
    ws().send("after the end");
    ws().close();
    ws().send("after close");
    // Of the five texts sent only the one from the open connection may arrive. The early ones must
    // not be kept and delivered after Opened either.
    EXPECT_EQ(server.texts(), std::vector<std::string>{"while open"});
    for (const auto& event : server.events())
        EXPECT_NE(event.kind, WinWsServerEvent::Kind::Binary);
    // A send without a connection is ignored, not failed, so it must not write the line that a
    // real failure does.
    EXPECT_FALSE(log.logged("send failed"));
}

TEST_F(WinWebSocketTest, SendsFromTwoThreadsWhileReceivingAllArriveIntact) {
    ASSERT_TRUE(server.setEcho(true));
    open();
    constexpr int kEach = 150;
    auto sender = [&](char who) {
        // The text names its thread and number, so each is unique, and grows by seven letters a
        // round, from none to 149 * 7 = 1043. Every third round adds a binary, to mix both kinds
        // in the queue.
        for (int i = 0; i < kEach; ++i) {
            ws().send(std::string(1, who) + " " + std::to_string(i) + " " +
                      std::string(i * 7, who));
            if (i % 3 == 0) ws().sendBinary(std::string(100, who));
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    std::vector<std::string> echoes;
    // Counts echoes instead of naming them, because the order between the two threads is not
    // fixed; the sets below compare the contents.
    while (echoes.size() < 2 * kEach) {
        auto event = next(ws(), 30.0);
        ASSERT_TRUE(event && event->kind == Kind::Message) << describe(event);
        echoes.push_back(event->text);
    }
    a.join();
    b.join();
    std::set<std::string> expected;
    for (char who : {'a', 'b'})
        for (int i = 0; i < kEach; ++i)
            expected.insert(std::string(1, who) + " " + std::to_string(i) + " " +
                            std::string(i * 7, who));
    EXPECT_EQ(std::set<std::string>(echoes.begin(), echoes.end()), expected);
    // Rounds 0, 3, 6 and so on send a binary. The division rounds up: (150 + 2) / 3 = 50 for each
    // thread, 100 in all.
    const int binariesSent = 2 * ((kEach + 2) / 3);
    auto binariesSeen = [&] {
        int count = 0;
        for (const auto& e : server.events())
            count += e.kind == WinWsServerEvent::Kind::Binary && e.size == 100;
        return count;
    };
    // The server's reports come on another channel than its echoes.
    for (int i = 0;
         i < 1000 && (server.texts().size() < expected.size() || binariesSeen() < binariesSent);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reached when the counts are complete or after 1000 waits of 10 ms, about ten seconds, so a
    // lost report fails here and does not hang.
    EXPECT_EQ(binariesSeen(), binariesSent);
    auto texts = server.texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
}

TEST_F(WinWebSocketTest, ASendFromTheReceiveThreadIsQueuedLikeAnyOther) {
    open();
    std::atomic<bool> returned{false};
    std::thread other;
    ws().setBinaryHandler([&](std::string_view) {
        // The binary receiver holds back the receive thread: neither send may
        // wait for it.
        other = std::thread([&] { ws().send("from another thread"); });
        // Time for the other thread to get into its send first, so that this one meets it there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ws().send("from the receive thread");
        returned = true;
    });
    ASSERT_TRUE(server.sendBinary(10));
    // Up to 30 s for the handler to come back from its send.
    for (int i = 0; i < 3000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
        ADD_FAILURE() << "the receive thread is stuck in a send";
        std::_Exit(1); // joining either thread would hang
    }
    // The handler assigned the thread before it set returned. Having read true from that atomic,
    // this thread sees the assignment and may join.
    other.join();
    EXPECT_TRUE(server.waitForText("from another thread"));
    EXPECT_TRUE(server.waitForText("from the receive thread"));
}

// A server that stops reading: sends still return at once, and past the
// queue's bound the connection ends, with one log line.
TEST_F(WinWebSocketTest, SendsPastTheQueuesBoundEndTheConnectionWithOneLogLine) {
    using namespace std::chrono_literals;
    // One send may take two minutes, so the connection should end because the queue is full and
    // not because a blocked send timed out.
    WinWebSocket patient(server.caFile(), WinWebSocket::Timeouts{.send = 120s});
    patient.connect("localhost", server.port(), "/");
    auto opened = next(patient);
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    // Must precede the sends: a server that reads would empty the queue and the bound might not be
    // reached.
    ASSERT_TRUE(server.pauseReading(true));
    const std::string chunk(1048576, 'x');
    // The chunks that fill the queue, and 16 more for the bytes that leave it into the network
    // buffers before the server's silence is felt.
    const int count = static_cast<int>(net::Transport::kMaxQueuedBytes / chunk.size()) + 16;
    for (int i = 0; i < count; ++i)
        patient.send(chunk);
    auto event = next(patient);
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    // 10055 is WSAENOBUFS, Winsock's code for no buffer space.
    EXPECT_EQ(event->text, "send, error 10055");
    // Several chunks are sent past the bound, yet only the one that ends the connection may write
    // a line.
    EXPECT_EQ(log.count("online: send failed"), 1);
    EXPECT_TRUE(quietFor(patient, 0.2));
    ASSERT_TRUE(server.pauseReading(false));
}

TEST(WinWebSocketTrust, OnlyACertificateForTheHostFromATrustedCaOpens) {
    LogFolder log;
    using Certificate = WinWsTestServer::Certificate;
    // trustOurCa decides whether the CA file is handed to the constructor; with throughEnvironment
    // the constructor gets no argument and has to find the file through the variable.
    struct Case {
        const char* name;
        Certificate certificate;
        const char* host;
        bool trustOurCa;
        bool throughEnvironment;
        const char* refusal; // empty when it must open
    };
    const Case cases[] = {
        {"trusted, by name", Certificate::Trusted, "localhost", true, false, ""},
        {"trusted through QBK_CA_FILE", Certificate::Trusted, "localhost", true, true, ""},
        {"CA not added", Certificate::Trusted, "localhost", false, false,
         "unable to get local issuer certificate"},
        {"for another host", Certificate::WrongHost, "localhost", true, false, "mismatch"},
        {"from an unknown CA", Certificate::UnknownCa, "localhost", true, false,
         "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WinWsTestServer server(c.certificate);
        ASSERT_TRUE(server.start()) << server.error();
        // The file name is UTF-8. Going through u8string converts it correctly to wide characters,
        // where a path made from the narrow string would be read in the system's code page.
        if (c.throughEnvironment)
            SetEnvironmentVariableW(
                L"QBK_CA_FILE",
                std::filesystem::path(std::u8string(server.caFile().begin(), server.caFile().end()))
                    .wstring()
                    .c_str());
        auto ws = c.throughEnvironment
                      ? std::make_unique<WinWebSocket>()
                      : std::make_unique<WinWebSocket>(c.trustOurCa ? server.caFile() : "");
        // Cleared before connect(), so the constructor must already have read it, and the next
        // case does not inherit it.
        SetEnvironmentVariableW(L"QBK_CA_FILE", nullptr);
        ws->connect(c.host, server.port(), "/");
        auto event = next(*ws);
        ASSERT_TRUE(event) << "no event";
        if (*c.refusal == '\0') {
            EXPECT_EQ(event->kind, Kind::Opened) << event->text;
            continue;
        }
        ASSERT_EQ(event->kind, Kind::Closed);
        // The beginning names the step that failed. The reason is searched for anywhere behind it,
        // since the error number comes in between.
        EXPECT_EQ(event->text.rfind("secure connection, error ", 0), 0u) << event->text;
        EXPECT_NE(event->text.find(c.refusal), std::string::npos) << event->text;
        EXPECT_TRUE(quietFor(*ws, 0.2));
        // Refused before a byte of the answer was read: the client hangs up
        // at once on whatever the server may have taken for a WebSocket.
        if (server.connections() > 0) {
            EXPECT_TRUE(server.waitForClosed(1));
        }
        // Whatever the server made of the connection, no text may have gone out to a host that was
        // refused.
        EXPECT_TRUE(server.texts().empty());
    }
}

TEST(WinWebSocketConnect, NobodyListeningEndsWithTheConnectStep) {
    // A port that was free a moment ago.
    WSADATA data;
    // The test calls the socket functions itself, which need Winsock started in this process.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0 from the initialisation, so bind() lets the system choose a free one and
    // getsockname() tells which. The socket never listens, and is closed before the client tries
    // the port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(s);

    WinWebSocket ws("");
    // sin_port is in network byte order, while connect() takes the plain number.
    ws.connect("127.0.0.1", ntohs(address.sin_port), "/");
    auto event = next(ws);
    ASSERT_TRUE(event && event->kind == Kind::Closed) << describe(event);
    EXPECT_EQ(event->text.rfind("connect, error ", 0), 0u) << event->text;
}

// The repository's own game server, as the online client meets it: the
// greeting answered, a ping's answer, and the server's farewell.
TEST(WinWebSocketGameServer, GreetsTheReferenceServerAndIsAnswered) {
    LogFolder log;
    WinWsTestServer server{WinWsTestServer::GameServer{}};
    ASSERT_TRUE(server.start(90.0)) << server.error();
    WinWebSocket ws(server.caFile());
    ws.connect("localhost", server.port(), "/");
    auto opened = next(ws);
    ASSERT_TRUE(opened && opened->kind == Kind::Opened) << describe(opened);
    // Each request is sent only after the event before it was read, so every next() below belongs
    // to one known request.
    ws.send(
        R"({"t":"hello","protocol":1,"client":"Quellbeck/1.43","platform":"windows","language":"fr"})");
    auto welcome = next(ws);
    ASSERT_TRUE(welcome && welcome->kind == Kind::Message) << describe(welcome);
    EXPECT_NE(welcome->text.find(R"("t":"welcome")"), std::string::npos) << welcome->text;
    ws.send(R"({"t":"ping","id":7})");
    auto pong = next(ws);
    ASSERT_TRUE(pong && pong->kind == Kind::Message) << describe(pong);
    EXPECT_NE(pong->text.find(R"("t":"pong")"), std::string::npos) << pong->text;
    // The answer must carry the id of the ping, which is how a client can tell which ping it
    // belongs to.
    EXPECT_NE(pong->text.find(R"("id":7)"), std::string::npos) << pong->text;
    // Leaving: the server ends the connection with a close frame.
    ws.send(R"({"t":"bye"})");
    auto closed = next(ws);
    ASSERT_TRUE(closed && closed->kind == Kind::Closed) << describe(closed);
    // The same text as for a close frame in the test of server endings, and not a receive error,
    // so the farewell ended in an orderly close.
    EXPECT_EQ(closed->text, "closed by the server");
    EXPECT_TRUE(quietFor(ws, 0.2));
}

} // namespace
} // namespace qbk::win
