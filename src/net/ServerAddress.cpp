/*
 * Turns the text of QBK_SERVER into a ServerAddress, and an address back into text. parse() first
 * splits off the port, by bracket or by last colon, then checks host and port, and gives nothing
 * at all if either is bad. fromEnvironment() falls back to the default-built address, and key()
 * puts back the brackets that parse() took off.
 */
#include "net/ServerAddress.h"

#include "res/Paths.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace qbk::net {

namespace {

bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::optional<ServerAddress> ServerAddress::parse(std::string_view value) {
    ServerAddress address;
    std::string_view host = value;
    std::string_view port;
    if (value.starts_with('[')) {
        auto end = value.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        // The brackets are dropped here: "[::1]:8443" gives host "::1" and port "8443".
        host = value.substr(1, end - 1);
        auto rest = value.substr(end + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        bool v6 = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                   c == ':' || c == '.';
        });
        if (!v6) return std::nullopt;
    } else {
        // An IPv6 address without brackets fails: "::1" splits into host ":" and port "1", and a
        // colon is no host character.
        auto colon = value.rfind(':');
        if (colon != std::string_view::npos) {
            host = value.substr(0, colon);
            port = value.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), hostCharacter))
            return std::nullopt;
    }
    if (!port.empty()) {
        unsigned number = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The end pointer must reach the end of the text, or "80x" would pass as port 80.
        if (error != std::errc() || end != port.data() + port.size() || number == 0 ||
            number > 65535)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(number);
    }
    address.host = std::string(host);
    return address;
}

ServerAddress ServerAddress::fromEnvironment() {
    const char* value = std::getenv("QBK_SERVER");
    if (value == nullptr || *value == '\0') return {};
    if (auto address = parse(value)) return *address;
    log("online: QBK_SERVER is not a host or host:port, using the built-in server");
    return {};
}

std::string ServerAddress::key() const {
    // The port is always written, so "host" and "host:443" share one key.
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return out + ":" + std::to_string(port);
}

} // namespace qbk::net
