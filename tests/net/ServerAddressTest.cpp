/*
 * Checks how a server address is read from text and from the QBK_SERVER environment variable. A
 * table of strings goes through ServerAddress::parse, which must give host, port and path, or
 * nothing at all. The second test sets the variable, asks fromEnvironment after each change and
 * clears it before checking the built-in address.
 */
#include "net/ServerAddress.h"
#include "res/TestSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qbk::net {
namespace {

// host and port are compared only when valid is true; the rejected rows fill them with "" and 0.
struct AddressCase {
    const char* value;
    bool valid;
    const char* host;
    std::uint16_t port;
};

TEST(ServerAddress, ParsesHostAndOptionalPort) {
    const AddressCase cases[] = {
        {"localhost", true, "localhost", 443},
        {"games.example.org:8443", true, "games.example.org", 8443},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:9000", true, "::1", 9000},
        {"[::1]", true, "::1", 443},
        {"host:65535", true, "host", 65535},
        {"host:65536", false, "", 0},
        {"host:0", false, "", 0},
        {"host:", false, "", 0},
        {"host:80x", false, "", 0},
        {":443", false, "", 0},
        {"", false, "", 0},
        {"evil/host", false, "", 0},
        {"host name", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:5", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto address = ServerAddress::parse(c.value);
        // Ends the whole test on a mismatch, because the lines below dereference the optional.
        ASSERT_EQ(address.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->path, "/");
    }
}

TEST(ServerAddress, EnvironmentOverridesOnlyWithAValidValue) {
    test::setEnv("QBK_SERVER", "127.0.0.1:4433");
    EXPECT_EQ(ServerAddress::fromEnvironment().port, 4433);
    // The spaces make this unparsable, like "host name" above, so the built-in host is expected.
    test::setEnv("QBK_SERVER", "not a host");
    EXPECT_EQ(ServerAddress::fromEnvironment().host, ServerAddress::kBuiltInHost);
    test::unsetEnv("QBK_SERVER");
    ServerAddress builtIn = ServerAddress::fromEnvironment();
    EXPECT_EQ(builtIn.host, ServerAddress::kBuiltInHost);
    EXPECT_EQ(builtIn.port, 443);
}

} // namespace
} // namespace qbk::net
