/*
 * Starts the WebSocket test server as a Python child process and steers it over a Unix socket.
 * start() makes the certificates, launches the script, connects once its control socket is there
 * and waits for the port. From then on a thread in readControl() is the only reader: it files
 * answers under their order's number and everything else it knows as events, then wakes the
 * waiters. order() and the waitFor methods sleep on that one condition with lock, while writeLock
 * keeps orders from overlapping. The child's output goes to a log that start() quotes when the
 * server fails to come up.
 */
#include "support/WsTestServer.h"

#include "support/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qbk::test {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a span into a fixed point in time, so waking early and testing again does not lengthen a
// wait. The steady clock is not moved by changes to the system time.
Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The script sits beside this file in the source tree. Not found through
// __FILE__: with ccache's base folder that path is relative to the build folder.
std::filesystem::path scriptPath() {
    // QBK_SOURCE_DIR is a macro that the build has to define as the root of the source tree.
    return std::filesystem::path(QBK_SOURCE_DIR) / "tests" / "support" / "ws_test_server.py";
}

} // namespace

WsTestServer::WsTestServer(Certificate certificate) : certificate(certificate) {}

WsTestServer::~WsTestServer() {
    if (control >= 0) {
        // The reader sees the end; the server ends with its control channel.
        ::shutdown(control, SHUT_RDWR);
        // The shutdown ends the reader's blocked read(), and the descriptor is closed only after
        // the join. Otherwise its number could be given to another file while the reader still
        // uses it.
        if (reader.joinable()) reader.join();
        ::close(control);
    }
    // Outside the condition, because start() can fail after launching the child but before it has
    // a control connection.
    process.stop();
}

// The files go into this object's own temporary folder, from which start() hands server.pem and
// server.key to the script. On failure the reason is left in why.
bool WsTestServer::makeCertificates() {
    const auto kind = certificate == Certificate::WrongHost   ? TestCertificate::WrongHost
                      : certificate == Certificate::UnknownCa ? TestCertificate::UnknownCa
                                                              : TestCertificate::Trusted;
    return makeTestCertificates(dir.path(), kind, why);
}

bool WsTestServer::start(double seconds) {
    // A connected server is kept, and calling again changes nothing.
    if (control >= 0) return true;
    if (!makeCertificates()) return false;
    const auto socketPath = dir / "control.sock";
    const auto log = dir / "server.log";
    if (!process.start({"/usr/bin/python3", scriptPath().string(), "--cert",
                        (dir / "server.pem").string(), "--key", (dir / "server.key").string(),
                        "--control", socketPath.string()},
                       {}, log)) {
        why = "cannot start /usr/bin/python3";
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a closing zero, hence >= and not >. With its 108 bytes on Linux a
    // path of 107 characters fits and one of 108 is refused. The strcpy below relies on this
    // check.
    if (socketPath.string().size() >= sizeof address.sun_path) {
        why = "control socket path too long: " + socketPath.string();
        return false;
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    // One deadline covers both the connecting and the wait for the port, so the second gets only
    // what the first left over.
    const auto until = after(seconds);
    // The socket file appears some time after the launch, so connecting is tried about every 20
    // ms. Each try uses a new descriptor, and a failed one is closed before the pause.
    while (control < 0) {
        // Tested first in each round, so a script that dies at once is reported with its log
        // instead of being waited for until the deadline.
        if (!process.running()) {
            why = "the test server ended: " + readFile(log);
            return false;
        }
        if (Clock::now() >= until) {
            why = "the test server did not start in time: " + readFile(log);
            return false;
        }
        // SOCK_CLOEXEC keeps the descriptor out of programs this process starts later.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            control = fd;
            break;
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // control is set by now and stays the same until the destructor, so the reader can use it
    // without the lock.
    reader = std::thread([this] { readControl(); });
    std::unique_lock guard(lock);
    // controlEnded cuts the wait short when the server goes away. The port is tested again
    // afterwards, because the wait also succeeds in that case.
    if (!changed.wait_until(guard, until, [this] { return serverPort != 0 || controlEnded; }) ||
        serverPort == 0) {
        why = "the test server did not report its port: " + readFile(log);
        return false;
    }
    return true;
}

// Collects bytes until a newline completes a line, since one read() may bring half a line or
// several. It returns at the end of the channel or on a read error, and marks that for the
// waiters.
void WsTestServer::readControl() {
    std::string pending;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(control, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // end is the newline and not part of the parsed text. Finished lines are removed together
        // after this loop, which leaves a partial last line at the front of pending for the next
        // read.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            auto line = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                              pending.begin() + static_cast<std::ptrdiff_t>(end),
                                              nullptr, false);
            if (!line.is_object()) continue;
            const std::string kind = line.value("event", "");
            // Taken for each line, not for the whole chunk, so waiting threads get their turn
            // between lines. It covers the port, the answers, the events and the count.
            std::lock_guard guard(lock);
            if (kind == "ready") {
                serverPort = line.value("port", std::uint16_t{0});
            } else if (kind == "done") {
                // Stored by number for the order() that waits for it. The text is empty when the
                // order succeeded.
                done[line.value("id", std::int64_t{0})] = line.value("error", "");
            } else {
                WsServerEvent event;
                event.conn = line.value("conn", 0);
                if (kind == "connected") {
                    event.kind = WsServerEvent::Kind::Connected;
                    event.path = line.value("path", "");
                    event.userAgent = line.value("userAgent", "");
                    ++accepted;
                } else if (kind == "text") {
                    event.kind = WsServerEvent::Kind::Text;
                    event.text = line.value("text", "");
                    event.size = line.value("size", std::size_t{0});
                } else if (kind == "binary") {
                    event.kind = WsServerEvent::Kind::Binary;
                    event.size = line.value("size", std::size_t{0});
                } else if (kind == "closed") {
                    event.kind = WsServerEvent::Kind::Closed;
                    // Both a missing code and a null one give 1006: [] adds a null for a missing
                    // key, and null is not a number.
                    event.code = line["code"].is_number() ? line["code"].get<int>() : 1006;
                } else {
                    continue;
                }
                seen.push_back(std::move(event));
            }
            // Wakes every waiter, because each tests its own condition on the shared state.
            changed.notify_all();
        }
        pending.erase(0, start);
    }
    std::lock_guard guard(lock);
    // Set under the lock, so a waiter cannot test the old value and fall asleep just after the
    // wake-up.
    controlEnded = true;
    changed.notify_all();
}

// Gives the command a number, writes it as one line and waits up to 30 seconds for the answer.
// True means that the server reported it done without an error, not merely that it was sent.
bool WsTestServer::order(const std::string& json) {
    if (control < 0) {
        why = "the test server is not running";
        return false;
    }
    // Covers the writing and the wait, so lines from two threads cannot mix. The reader does not
    // take this lock and can go on storing answers.
    std::lock_guard serial(writeLock);
    std::int64_t id;
    {
        std::lock_guard guard(lock);
        id = nextId++;
    }
    auto message = nlohmann::json::parse(json);
    message["id"] = id;
    std::string line = message.dump() + "\n";
    // write() may take less than asked, so it goes on from the first unsent byte.
    for (std::size_t sent = 0; sent < line.size();) {
        ssize_t n = ::write(control, line.data() + sent, line.size() - sent);
        if (n <= 0) {
            why = "the test server's control channel is gone";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::unique_lock guard(lock);
    // An answer that is already there wins over an ended channel. On a time-out the text quotes
    // only the first 200 characters, as an order can carry a long message.
    if (!changed.wait_until(guard, after(30.0), [&] { return done.count(id) || controlEnded; }) ||
        !done.count(id)) {
        why = "the test server did not carry out " + json.substr(0, 200);
        return false;
    }
    std::string error = done[id];
    // Each answer is used once, and removing it keeps the map small.
    done.erase(id);
    if (!error.empty()) {
        why = "the test server could not carry out " + json.substr(0, 200) + ": " + error;
        return false;
    }
    return true;
}

bool WsTestServer::send(const std::string& text, int conn) {
    return order(nlohmann::json{{"cmd", "send"}, {"text", text}, {"conn", conn}}.dump());
}

bool WsTestServer::sendFragments(const std::string& text, int parts, int conn) {
    return order(
        nlohmann::json{{"cmd", "sendFragments"}, {"text", text}, {"parts", parts}, {"conn", conn}}
            .dump());
}

// The order names only a size, so a large message need not pass through the control channel.
bool WsTestServer::sendText(std::size_t size, int conn) {
    return order(nlohmann::json{{"cmd", "sendText"}, {"size", size}, {"conn", conn}}.dump());
}

bool WsTestServer::sendBinary(std::size_t size, int conn) {
    return order(nlohmann::json{{"cmd", "sendBinary"}, {"size", size}, {"conn", conn}}.dump());
}

bool WsTestServer::closeConnection(int code, int conn) {
    return order(nlohmann::json{{"cmd", "close"}, {"code", code}, {"conn", conn}}.dump());
}

bool WsTestServer::drop(int conn) {
    return order(nlohmann::json{{"cmd", "drop"}, {"conn", conn}}.dump());
}

bool WsTestServer::pauseReading(bool on, int conn) {
    return order(nlohmann::json{{"cmd", "pause"}, {"on", on}, {"conn", conn}}.dump());
}

bool WsTestServer::setUpgradeStatus(int status) {
    return order(nlohmann::json{{"cmd", "upgradeStatus"}, {"status", status}}.dump());
}

bool WsTestServer::holdUpgrades(bool on) {
    return order(nlohmann::json{{"cmd", "hold"}, {"on", on}}.dump());
}

// An empty message is sent as null. Other text is checked here, without exceptions, before
// anything reaches the server: "{}" is accepted, while "[1]" and broken JSON return false with the
// reason in error().
bool WsTestServer::setReply(const std::string& type, const std::string& message) {
    nlohmann::json body = nullptr;
    if (!message.empty()) {
        body = nlohmann::json::parse(message, nullptr, false);
        if (!body.is_object()) {
            why = "not a JSON object: " + message;
            return false;
        }
    }
    return order(nlohmann::json{{"cmd", "reply"}, {"type", type}, {"message", body}}.dump());
}

bool WsTestServer::setEcho(bool on) {
    return order(nlohmann::json{{"cmd", "echo"}, {"on", on}}.dump());
}

bool WsTestServer::setSilent(bool on) {
    return order(nlohmann::json{{"cmd", "silent"}, {"on", on}}.dump());
}

// The copy is made under the lock and then belongs to the caller, so later events do not appear in
// it.
std::vector<WsServerEvent> WsTestServer::events() const {
    std::lock_guard guard(lock);
    return seen;
}

// Keeps the order of arrival; conn 0 takes the messages of every connection.
std::vector<std::string> WsTestServer::texts(int conn) const {
    std::vector<std::string> result;
    std::lock_guard guard(lock);
    for (const auto& event : seen)
        if (event.kind == WsServerEvent::Kind::Text && (conn == 0 || event.conn == conn))
            result.push_back(event.text);
    return result;
}

// texts() takes the lock itself, so it must not be held here; the parsing then works on a copy. A
// message {"t":"ping","id":7} adds 7. Text that is not JSON, other types and pings without a whole
// number as id are left out.
std::vector<std::int64_t> WsTestServer::pings() const {
    std::vector<std::int64_t> ids;
    for (const auto& text : texts()) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_object() && message.value("t", "") == "ping" &&
            message["id"].is_number_integer())
            ids.push_back(message["id"].get<std::int64_t>());
    }
    return ids;
}

int WsTestServer::connections() const {
    std::lock_guard guard(lock);
    return accepted;
}

// Goes through the whole record at each wake-up, so an event that came before the call is found as
// well. match is called with lock held and must not use methods of this object that take it.
bool WsTestServer::waitFor(const std::function<bool(const WsServerEvent&)>& match,
                           double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] {
        for (const auto& event : seen)
            if (match(event)) return true;
        return false;
    });
}

bool WsTestServer::waitForText(const std::string& text, double seconds) const {
    return waitFor(
        [&](const WsServerEvent& e) {
            return e.kind == WsServerEvent::Kind::Text && e.text == text;
        },
        seconds);
}

bool WsTestServer::waitForConnections(int count, double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] { return accepted >= count; });
}

// For 0 the newest connection is looked up afresh at each wake-up, as its number equals the count
// so far. If another one arrives during the wait, its closing is what counts from then on.
bool WsTestServer::waitForClosed(int conn, double seconds) const {
    std::unique_lock guard(lock);
    return changed.wait_until(guard, after(seconds), [&] {
        int wanted = conn != 0 ? conn : accepted;
        for (const auto& event : seen)
            if (event.kind == WsServerEvent::Kind::Closed && event.conn == wanted) return true;
        return false;
    });
}

// Only the record is emptied. The count of connections stays, so numbers go on from where they
// were and waitForConnections() needs the total since the start. A closing that was cleared can no
// longer satisfy waitForClosed().
void WsTestServer::clearEvents() {
    std::lock_guard guard(lock);
    seen.clear();
}

} // namespace qbk::test
