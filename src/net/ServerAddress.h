#pragma once
// Where the game server is: the built-in host on port 443, path "/", unless
// QBK_SERVER names another ("host" or "host:port", "[v6-address]:port"), for
// a self-hosted or test server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbk::net {

struct ServerAddress {
    static constexpr std::string_view kBuiltInHost = "play.quellbeck.net";

    std::string host{kBuiltInHost};
    std::uint16_t port = 443;
    std::string path = "/";

    // "host:port" ("[v6-address]:port"): which server a remembered session
    // token belongs to.
    std::string key() const;
    bool isBuiltIn() const { return host == kBuiltInHost && port == 443; }

    // Null for a value that is not a host name with an optional port 1-65535.
    static std::optional<ServerAddress> parse(std::string_view value);
    // QBK_SERVER when set and not empty; a value that does not parse is
    // logged and the built-in server is used.
    static ServerAddress fromEnvironment();
};

} // namespace qbk::net
