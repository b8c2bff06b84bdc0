#pragma once
// The secure WebSocket test server (tests/support/ws_test_server.py) for a
// Windows test under Wine. Wine cannot run the Linux server as a child with
// pipes, so ctest starts tests/support/win_test_servers.py once (a fixture
// that writes its port to the file QBK_WIN_TEST_SERVERS names) and each
// server is asked of it over loopback TCP; the orders and reports are those
// of the Linux tests' WsTestServer, over the same control lines.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbk::test {

// One thing the server saw.
struct WinWsServerEvent {
    enum class Kind { Connected, Text, Binary, Closed };
    Kind kind = Kind::Connected;
    int conn = 0;          // connection number, 1 upwards in order of arrival
    std::string text;      // Text: the message
    std::size_t size = 0;  // Text, Binary: bytes
    std::string path;      // Connected: the request's path
    std::string userAgent; // Connected: its User-Agent
    int code = 0;          // Closed: the close code (1006 when none)
};

class WinWsTestServer {
public:
    // Trusted: the certificate names localhost and 127.0.0.1, from caFile()'s
    // CA. WrongHost: from that CA, for another host name. UnknownCa: right
    // names, from a CA no client is told about.
    enum class Certificate { Trusted, WrongHost, UnknownCa };

    explicit WinWsTestServer(Certificate certificate = Certificate::Trusted);
    // The repository's game server (server/main.py) on a fresh data folder
    // instead, with a certificate like Trusted's; it takes no orders.
    struct GameServer {};
    explicit WinWsTestServer(GameServer);
    ~WinWsTestServer();
    WinWsTestServer(const WinWsTestServer&) = delete;
    WinWsTestServer& operator=(const WinWsTestServer&) = delete;

    // False, with error(), when the server cannot be had within `seconds`.
    bool start(double seconds = 30.0);
    std::uint16_t port() const { return serverPort; }
    // The CA a client must trust (PEM), written to a file of this test's own.
    const std::string& caFile() const { return caPath; }
    const std::string& error() const { return why; }

    // Orders, as WsTestServer's: each returns once the server carried it out.
    bool send(const std::string& text, int conn = 0);
    bool sendFragments(const std::string& text, int parts, int conn = 0);
    bool sendText(std::size_t size, int conn = 0);
    bool sendBinary(std::size_t size, int conn = 0);
    bool closeConnection(int code = 1000, int conn = 0);
    bool drop(int conn = 0);
    bool pauseReading(bool on, int conn = 0);
    bool setUpgradeStatus(int status);
    bool holdUpgrades(bool on);
    bool setEcho(bool on);

    std::vector<WinWsServerEvent> events() const;
    std::vector<std::string> texts(int conn = 0) const;
    int connections() const;
    bool waitFor(const std::function<bool(const WinWsServerEvent&)>& match,
                 double seconds = 10.0) const;
    bool waitForText(const std::string& text, double seconds = 10.0) const;
    bool waitForConnections(int count, double seconds = 10.0) const;
    // Until connection `conn` (0: the newest) has closed.
    bool waitForClosed(int conn = 0, double seconds = 10.0) const;

private:
    bool order(const std::string& json);
    bool writeLine(const std::string& line);
    void readControl();

    Certificate certificate;
    bool gameServer = false;
    std::string why;
    std::uint16_t serverPort = 0;
    std::string caPath;
    std::uintptr_t control; // a SOCKET
    std::thread reader;
    std::mutex writeLock;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<WinWsServerEvent> seen;
    int accepted = 0;
    std::string caPem;
    bool caSeen = false;
    std::map<std::int64_t, std::string> done;
    std::int64_t nextId = 1;
    bool controlEnded = false;
};

} // namespace qbk::test
