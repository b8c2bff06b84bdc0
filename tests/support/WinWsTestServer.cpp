/*
 * Runs one secure WebSocket server through the broker and keeps a record of what it reports.
 * start() sends the request and then starts a thread that runs readControl(), the sole reader of
 * the socket. That thread sorts each line into the port, the CA, the answers to orders or the list
 * of events, and wakes whoever waits on changed. order() writes a numbered command and sleeps
 * until the answer with its number is in done; the waitFor methods sleep on the same condition
 * over the events. lock guards the state shared with the reader, and writeLock lets one order run
 * at a time.
 */
#include "support/WinWsTestServer.h"

#include "support/WinTestBroker.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// winsock2.h before windows.h, which would bring the old one.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

namespace qbk::test {

namespace {

using Clock = std::chrono::steady_clock;

// The cast is needed because a duration in double does not turn into the clock's integer ticks by
// itself. With nanosecond ticks, 0.5 becomes 500000000.
Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

WinWsTestServer::WinWsTestServer(Certificate certificate)
    : certificate(certificate), control(INVALID_SOCKET) {}

// The certificate is set only to give the member a value: start() leaves it out of the request for
// a game server.
WinWsTestServer::WinWsTestServer(GameServer)
    : certificate(Certificate::Trusted), gameServer(true), control(INVALID_SOCKET) {}

WinWsTestServer::~WinWsTestServer() {
    if (control != INVALID_SOCKET) {
        // The broker sees the end, and the server ends with it.
        ::shutdown(static_cast<SOCKET>(control), SD_BOTH);
        // shutdown() makes the reader's blocked recv() return, so the join can finish. Closing the
        // socket comes after the join, or the reader could still be using a handle that is no
        // longer its own.
        if (reader.joinable()) reader.join();
        ::closesocket(static_cast<SOCKET>(control));
    }
    if (!caPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(std::u8string(caPath.begin(), caPath.end())),
                                ignored);
    }
}

bool WinWsTestServer::start(double seconds) {
    if (control != INVALID_SOCKET) return true;
    const std::uintptr_t s = connectToWinTestBroker(why);
    if (s == static_cast<std::uintptr_t>(INVALID_SOCKET)) return false;
    // Set before the thread starts, since the reader takes the socket from this member.
    control = s;
    const char* kind = certificate == Certificate::WrongHost   ? "wrongHost"
                       : certificate == Certificate::UnknownCa ? "unknownCa"
                                                               : "trusted";
    const auto request = gameServer ? nlohmann::json{{"server", "game"}}
                                    : nlohmann::json{{"server", "ws"}, {"certificate", kind}};
    if (!writeLine(request.dump() + "\n")) return false;
    // The lambda holds this, so the object must outlive the thread; the destructor's join sees to
    // that. Starting it only after the request went out leaves the socket to this thread until
    // then.
    reader = std::thread([this] { readControl(); });
    std::unique_lock guard(lock);
    // The port and the CA may come in either order, and both are needed. The end of the channel
    // also stops the wait, so a server that dies early does not cost the full time; serverPort
    // then tells the two outcomes apart.
    if (!changed.wait_until(guard, after(seconds),
                            [this] { return (serverPort != 0 && caSeen) || controlEnded; }) ||
        serverPort == 0) {
        // The reader may already have stored the broker's own reason, which says more than this
        // general one.
        if (why.empty()) why = "the test server did not report its port";
        return false;
    }
    // The guard is still held here, so caPem cannot change while it is written out.
    auto file = freshTempFile("qbk-test-ca-", ".pem");
    std::ofstream out(file, std::ios::binary);
    out << caPem;
    if (!out) {
        why = "cannot write " + file.string();
        return false;
    }
    auto utf8 = file.u8string();
    caPath.assign(utf8.begin(), utf8.end());
    return true;
}

// Repeats send() until the whole line is out, as one call may take only part. order() holds
// writeLock around it, so the pieces of two orders cannot mix.
bool WinWsTestServer::writeLine(const std::string& line) {
    for (std::size_t sent = 0; sent < line.size();) {
        int n = ::send(static_cast<SOCKET>(control), line.data() + sent,
                       static_cast<int>(line.size() - sent), 0);
        if (n <= 0) {
            why = "the test server's control channel is gone";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs on the reader thread until the channel ends. TCP keeps no line borders, so bytes collect in
// pending and only complete lines are parsed; a piece without its newline waits for the next
// recv().
void WinWsTestServer::readControl() {
    std::string pending;
    std::vector<char> chunk(65536);
    for (;;) {
        int n =
            ::recv(static_cast<SOCKET>(control), chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0) break;
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // start moves past each finished line, and the erase after the loop drops them all at
        // once. After "A\nB\nC" the lines A and B are handled and C stays.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            auto line = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                              pending.begin() + static_cast<std::ptrdiff_t>(end),
                                              nullptr, false);
            // A line that is not a JSON object is passed over, and the reader goes on with the
            // next.
            if (!line.is_object()) continue;
            const std::string kind = line.value("event", "");
            std::lock_guard guard(lock);
            if (kind == "ca") {
                caPem = line.value("pem", "");
                caSeen = true;
            } else if (kind == "error") {
                why = "the broker: " + line.value("error", "");
            } else if (kind == "ready") {
                serverPort = line.value("port", std::uint16_t{0});
            } else if (kind == "done") {
                // An empty error means the order was carried out. A missing id becomes 0, which no
                // order waits for, as ids start at 1.
                done[line.value("id", std::int64_t{0})] = line.value("error", "");
            } else {
                WinWsServerEvent event;
                event.conn = line.value("conn", 0);
                if (kind == "connected") {
                    event.kind = WinWsServerEvent::Kind::Connected;
                    event.path = line.value("path", "");
                    event.userAgent = line.value("userAgent", "");
                    ++accepted;
                } else if (kind == "text") {
                    event.kind = WinWsServerEvent::Kind::Text;
                    event.text = line.value("text", "");
                    event.size = line.value("size", std::size_t{0});
                } else if (kind == "binary") {
                    event.kind = WinWsServerEvent::Kind::Binary;
                    event.size = line.value("size", std::size_t{0});
                } else if (kind == "closed") {
                    event.kind = WinWsServerEvent::Kind::Closed;
                    // Looking up a missing key with [] adds a null, so an absent code and a null
                    // one both fail the number test and give 1006.
                    event.code = line["code"].is_number() ? line["code"].get<int>() : 1006;
                } else {
                    // An unknown kind adds no event and wakes nobody; the guard is released as the
                    // turn of the loop ends.
                    continue;
                }
                seen.push_back(std::move(event));
            }
            // All waiters share this condition but test different things, so waking just one could
            // wake the wrong one and leave the right one asleep.
            changed.notify_all();
        }
        pending.erase(0, start);
    }
    std::lock_guard guard(lock);
    // Releases start() and order() from waits that no further line could satisfy.
    controlEnded = true;
    changed.notify_all();
}

// Sends one command and blocks until its "done" line arrives, for at most 30 seconds. json has to
// be a valid JSON object, because this parse throws on bad text and the id is added as a key.
bool WinWsTestServer::order(const std::string& json) {
    if (control == INVALID_SOCKET) {
        why = "the test server is not running";
        return false;
    }
    // Held until the answer is in, so a second thread's order is not even sent before this one is
    // finished. lock is taken only briefly beside it, as the reader needs it to store the answer.
    std::lock_guard serial(writeLock);
    std::int64_t id;
    {
        std::lock_guard guard(lock);
        id = nextId++;
    }
    auto message = nlohmann::json::parse(json);
    message["id"] = id;
    if (!writeLine(message.dump() + "\n")) return false;
    std::unique_lock guard(lock);
    // The answer is looked for once more after the wait: it may have arrived just before the
    // channel ended, and then it still counts.
    if (!changed.wait_until(guard, after(30.0), [&] { return done.count(id) || controlEnded; }) ||
        !done.count(id)) {
        why = "the test server did not carry out " + json.substr(0, 200);
        return false;
    }
    std::string error = done[id];
    // Keeps done from growing. An answer that comes after a time-out stays there unread, but its
    // number is not given out again.
    done.erase(id);
    if (!error.empty()) {
        why = "the test server could not carry out " + json.substr(0, 200) + ": " + error;
        return false;
    }
    return true;
}

// text has to be valid UTF-8, since dump() throws on anything else.
bool WinWsTestServer::send(const std::string& text, int conn) {
    return order(nlohmann::json{{"cmd", "send"}, {"text", text}, {"conn", conn}}.dump());
}

bool WinWsTestServer::sendFragments(const std::string& text, int parts, int conn) {
    return order(
        nlohmann::json{{"cmd", "sendFragments"}, {"text", text}, {"parts", parts}, {"conn", conn}}
            .dump());
}

// Only the size crosses the control channel, so a huge message costs a short order.
bool WinWsTestServer::sendText(std::size_t size, int conn) {
    return order(nlohmann::json{{"cmd", "sendText"}, {"size", size}, {"conn", conn}}.dump());
}

bool WinWsTestServer::sendBinary(std::size_t size, int conn) {
    return order(nlohmann::json{{"cmd", "sendBinary"}, {"size", size}, {"conn", conn}}.dump());
}

bool WinWsTestServer::closeConnection(int code, int conn) {
    return order(nlohmann::json{{"cmd", "close"}, {"code", code}, {"conn", conn}}.dump());
}

bool WinWsTestServer::drop(int conn) {
    return order(nlohmann::json{{"cmd", "drop"}, {"conn", conn}}.dump());
}

bool WinWsTestServer::pauseReading(bool on, int conn) {
    return order(nlohmann::json{{"cmd", "pause"}, {"on", on}, {"conn", conn}}.dump());
}

bool WinWsTestServer::setUpgradeStatus(int status) {
    return order(nlohmann::json{{"cmd", "upgradeStatus"}, {"status", status}}.dump());
}

bool WinWsTestServer::holdUpgrades(bool on) {
    return order(nlohmann::json{{"cmd", "hold"}, {"on", on}}.dump());
}

bool WinWsTestServer::setEcho(bool on) {
    return order(nlohmann::json{{"cmd", "echo"}, {"on", on}}.dump());
}

// Returns a copy, so the caller can walk through it while the reader goes on adding events.
std::vector<WinWsServerEvent> WinWsTestServer::events() const {
    std::lock_guard guard(lock);
    return seen;
}

std::vector<std::string> WinWsTestServer::texts(int conn) const {
    std::vector<std::string> result;
    std::lock_guard guard(lock);
    for (const auto& event : seen)
        if (event.kind == WinWsServerEvent::Kind::Text && (conn == 0 || event.conn == conn))
            result.push_back(event.text);
    return result;
}

int WinWsTestServer::connections() const {
    std::lock_guard guard(lock);
    return accepted;
}

// Events from before the call count too, so a test cannot miss one by asking late. match runs with
// lock held: it must not call events(), texts() or another method that takes lock, or the thread
// blocks itself.
bool WinWsTestServer::waitFor(const std::function<bool(const WinWsServerEvent&)>& match,
                              double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] {
        for (const auto& event : seen)
            if (match(event)) return true;
        return false;
    });
}

bool WinWsTestServer::waitForText(const std::string& text, double seconds) const {
    return waitFor(
        [&](const WinWsServerEvent& e) {
            return e.kind == WinWsServerEvent::Kind::Text && e.text == text;
        },
        seconds);
}

// accepted only grows; a connection that has closed still counts.
bool WinWsTestServer::waitForConnections(int count, double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] { return accepted >= count; });
}

// For 0 the target is worked out at every wake-up. Connections are numbered from 1 in order of
// arrival, so accepted is also the newest number: with 2 accepted it looks for the end of 2, and
// once a third arrives, for the end of 3.
bool WinWsTestServer::waitForClosed(int conn, double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] {
        int target = conn;
        if (target == 0) target = accepted;
        for (const auto& event : seen)
            if (event.kind == WinWsServerEvent::Kind::Closed && event.conn == target) return true;
        return false;
    });
}

} // namespace qbk::test
