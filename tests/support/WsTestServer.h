#pragma once
// A real secure WebSocket server for tests (tests/support/ws_test_server.py
// on Debian's python3-websockets), on 127.0.0.1 with a certificate from a CA
// made for this server alone. The test scripts it: send texts, fragments,
// binary messages, close frames, refuse upgrades, answer greetings on its
// own; and reads what it received.
//
// Point a BeastWebSocket at it with BeastWebSocket(server.caFile()) and
// connect to "localhost" or "127.0.0.1" on port(). Nothing runs before
// start(); everything started ends on destruction.

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbk::test {

// One thing the server saw.
struct WsServerEvent {
    enum class Kind { Connected, Text, Binary, Closed };
    Kind kind = Kind::Connected;
    int conn = 0;          // connection number, 1 upwards in order of arrival
    std::string text;      // Text: the message
    std::size_t size = 0;  // Text, Binary: bytes
    std::string path;      // Connected: the request's path
    std::string userAgent; // Connected: its User-Agent
    int code = 0;          // Closed: the close code (1006 when none)
};

class WsTestServer {
public:
    // Trusted: the certificate names localhost and 127.0.0.1, from caFile()'s
    // CA. WrongHost: from that CA, for another host name. UnknownCa: right
    // names, from a CA no client is told about.
    enum class Certificate { Trusted, WrongHost, UnknownCa };

    explicit WsTestServer(Certificate certificate = Certificate::Trusted);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    // Makes the certificates, starts the server and waits (at most
    // `seconds`) for its control channel. False, with error(), when it cannot.
    bool start(double seconds = 30.0);
    std::uint16_t port() const { return serverPort; }
    // The CA a client must trust (PEM).
    std::filesystem::path caFile() const { return dir / "ca.pem"; }
    const std::string& error() const { return why; }

    // Orders; each returns once the server has carried it out (false, with
    // error(), when it could not). `conn` 0 is the newest open connection.
    bool send(const std::string& text, int conn = 0);
    bool sendFragments(const std::string& text, int parts, int conn = 0);
    // A text of `size` bytes, all "x".
    bool sendText(std::size_t size, int conn = 0);
    // A binary message of `size` bytes; byte i is i % 251.
    bool sendBinary(std::size_t size, int conn = 0);
    // A close frame; returns when the closing handshake is over.
    bool closeConnection(int code = 1000, int conn = 0);
    // Ends the TCP connection without a close frame.
    bool drop(int conn = 0);
    // Stops (or resumes) reading from the connection: the client's sends
    // fill the socket buffers and then block.
    bool pauseReading(bool on, int conn = 0);
    // Answers later upgrade requests with `status` instead of 101; 0 accepts.
    bool setUpgradeStatus(int status);
    // Keeps later upgrade requests waiting until released.
    bool holdUpgrades(bool on);
    // Auto mode: answers a text {"t":<type>,...} with `message` (a JSON
    // object, which gets the request's "id" if it has one and the message
    // none); an empty `message` removes the rule. For example
    // setReply("hello", R"({"t":"welcome","server":"test"})").
    bool setReply(const std::string& type, const std::string& message);
    // Sends every text received straight back.
    bool setEcho(bool on);
    // Answers nothing at all (auto replies and echo off) while on.
    bool setSilent(bool on);

    // What the server saw so far, in order.
    std::vector<WsServerEvent> events() const;
    // The texts it received (on connection `conn`, or on all for 0).
    std::vector<std::string> texts(int conn = 0) const;
    // The ids of the {"t":"ping","id":N} messages it received.
    std::vector<std::int64_t> pings() const;
    // How many connections were accepted so far.
    int connections() const;
    // Waits until an event matches; false after `seconds`.
    bool waitFor(const std::function<bool(const WsServerEvent&)>& match,
                 double seconds = 10.0) const;
    bool waitForText(const std::string& text, double seconds = 10.0) const;
    // Until `count` connections were accepted.
    bool waitForConnections(int count, double seconds = 10.0) const;
    // Until connection `conn` (0: the newest) has closed.
    bool waitForClosed(int conn = 0, double seconds = 10.0) const;
    // Forgets the events so far.
    void clearEvents();

private:
    bool makeCertificates();
    bool order(const std::string& json);
    void readControl();

    Certificate certificate;
    TempDir dir;
    ChildProcess process;
    std::string why;
    std::uint16_t serverPort = 0;
    int control = -1;
    std::thread reader;
    std::mutex writeLock; // one order at a time

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<WsServerEvent> seen;
    int accepted = 0;
    std::map<std::int64_t, std::string> done; // order id -> error ("" when done)
    std::int64_t nextId = 1;
    bool controlEnded = false;
};

} // namespace qbk::test
