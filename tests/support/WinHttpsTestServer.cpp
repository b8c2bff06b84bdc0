/*
 * Runs one HTTPS test site by asking the broker for it over a loopback TCP socket and talking in
 * lines of JSON. start() connects, names the kind of certificate, then reads lines until the port
 * has come, and stores the CA in a temporary file. From then on put(), setRule() and log() go
 * through ask(), which writes one order and reads one answer, so answers need no numbering. The
 * socket and the bytes read ahead from it are shared by these calls without a lock, which is why
 * one thread must make them all.
 */
#include "support/WinHttpsTestServer.h"

#include "support/WinTestBroker.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

// winsock2.h before windows.h, which would bring the old one.
#include <winsock2.h>

#include <wincrypt.h>
#include <windows.h>

namespace qbk::test {

namespace {

// Windows is asked twice: with no buffer it reports the size with the closing zero, with a buffer
// it reports the length without it. For "abc" that is 5, then 4, and the last resize leaves
// "YWJj". NOCRLF keeps the text in one piece instead of broken into lines. Empty input returns
// early, and so does a failed conversion, both with "".
std::string base64(const std::string& bytes) {
    if (bytes.empty()) return {};
    DWORD size = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size))
        return {};
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size))
        return {};
    text.resize(size);
    return text;
}

} // namespace

WinHttpsTestServer::WinHttpsTestServer(Certificate certificate)
    : certificate(certificate), control(INVALID_SOCKET) {}

WinHttpsTestServer::~WinHttpsTestServer() {
    if (control != INVALID_SOCKET) ::closesocket(static_cast<SOCKET>(control));
    // caPath is set only at the end of a successful start(), so an empty one means there is no
    // file to remove. The error code overload keeps a failed removal from throwing out of the
    // destructor.
    if (!caPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(std::u8string(caPath.begin(), caPath.end())),
                                ignored);
    }
}

bool WinHttpsTestServer::start(double seconds) {
    // A second call returns at once, as the socket of the first is still held.
    if (control != INVALID_SOCKET) return true;
    control = connectToWinTestBroker(why);
    if (control == static_cast<std::uintptr_t>(INVALID_SOCKET)) return false;
    const char* kind = certificate == Certificate::WrongHost   ? "wrongHost"
                       : certificate == Certificate::UnknownCa ? "unknownCa"
                                                               : "trusted";
    if (!writeLine(nlohmann::json{{"server", "https"}, {"certificate", kind}}.dump() + "\n"))
        return false;
    std::string pem;
    // The port ends the loop, so the "ca" line has to arrive before "ready"; a CA sent later would
    // not be read here and the check for an empty pem below would fail the start.
    while (serverPort == 0) {
        std::string line;
        if (!readLine(line, seconds)) return false;
        // With exceptions off, bad JSON gives a discarded value that is not an object. It then
        // lands in the last branch, which puts the raw line into the error text.
        const auto answer = nlohmann::json::parse(line, nullptr, false);
        const std::string event = answer.is_object() ? answer.value("event", "") : "";
        if (event == "ca") {
            pem = answer.value("pem", "");
        } else if (event == "ready") {
            serverPort = answer.value("port", std::uint16_t{0});
        } else {
            why = "the broker: " + (answer.is_object() ? answer.value("error", line) : line);
            return false;
        }
    }
    const auto file = freshTempFile("qbk-site-ca-", ".pem");
    std::ofstream out(file, std::ios::binary);
    out << pem;
    if (pem.empty() || !out) {
        why = "no CA from the site";
        return false;
    }
    // The path is kept as UTF-8 bytes; the destructor turns them back through u8string, so a
    // folder name outside ASCII survives the round trip.
    const auto utf8 = file.u8string();
    caPath.assign(utf8.begin(), utf8.end());
    return true;
}

std::string WinHttpsTestServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(serverPort) + path;
}

std::string WinHttpsTestServer::put(const std::string& path, const std::string& bytes) {
    std::string answer;
    // Base64 lets arbitrary bytes, newlines and zeros included, travel inside one JSON line.
    if (!ask(nlohmann::json{{"file", path}, {"data", base64(bytes)}}.dump(), answer)) return {};
    const auto doc = nlohmann::json::parse(answer, nullptr, false);
    return doc.is_object() ? doc.value("sha256", "") : "";
}

bool WinHttpsTestServer::setRule(const std::string& path, const std::string& rule) {
    // A null value is what removes a rule. A non-empty rule has to be valid JSON, since this parse
    // throws on anything else.
    nlohmann::json order{{"rule", path}, {"value", nullptr}};
    if (!rule.empty()) order["value"] = nlohmann::json::parse(rule);
    std::string answer;
    return ask(order.dump(), answer);
}

std::string WinHttpsTestServer::log() {
    std::string answer;
    if (!ask(R"({"log":true})", answer)) return {};
    const auto doc = nlohmann::json::parse(answer, nullptr, false);
    return doc.is_object() ? doc.value("text", "") : "";
}

bool WinHttpsTestServer::ask(const std::string& order, std::string& answer) {
    if (control == INVALID_SOCKET || serverPort == 0) {
        why = "the site is not running";
        return false;
    }
    if (!writeLine(order + "\n") || !readLine(answer, 30.0)) return false;
    const auto doc = nlohmann::json::parse(answer, nullptr, false);
    // An answer that is no JSON object counts as a failure just like an "error" event, and both
    // leave the whole answer in error().
    if (!doc.is_object() || doc.value("event", "") == "error") {
        why = "the broker: " + answer;
        return false;
    }
    return true;
}

bool WinHttpsTestServer::writeLine(const std::string& line) {
    // send() may take only part of the bytes, so the rest is offered again until the line is out.
    for (std::size_t sent = 0; sent < line.size();) {
        const int n = ::send(static_cast<SOCKET>(control), line.data() + sent,
                             static_cast<int>(line.size() - sent), 0);
        if (n <= 0) {
            why = "the site's control channel is gone";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool WinHttpsTestServer::readLine(std::string& line, double seconds) {
    const SOCKET s = static_cast<SOCKET>(control);
    std::vector<char> chunk(65536);
    for (;;) {
        // Bytes after the newline stay in pending for the next call. With "a\nb" pending, this
        // returns "a" and keeps "b". Looking here before waiting matters, because a line already
        // received would not make the socket readable again.
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        // select() changes the set, so it is filled anew for each wait. Its first argument is
        // ignored on Windows.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval wait{static_cast<long>(seconds), 0};
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) {
            why = "no answer from the site within " + std::to_string(seconds) + " s";
            return false;
        }
        const int n = ::recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0) {
            why = "the site's control channel is gone";
            return false;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

} // namespace qbk::test
