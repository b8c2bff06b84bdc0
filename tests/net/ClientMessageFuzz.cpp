// Any text from the server, one message per line: the client must neither
// crash nor break its own limits, and the queues and queries must stay usable.

#include "net/AccountErrors.h"
#include "net/OnlineClient.h"
#include "support/LoopbackTransport.h"
#include "support/TestTokenProtection.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace qbk;

struct World {
    World() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qbk-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
    }
    std::filesystem::path folder;
    test::LoopbackTransport transport;
    test::TestTokenProtection protection;
    net::AccountFile account{folder / "account.json", protection};
    net::OnlineClient client{transport, account, net::ServerAddress{}};
    Lang lang{std::filesystem::path{}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    auto& client = world.client;
    if (client.state() != net::ConnectionState::Connected) {
        client.connect("en");
        world.transport.open();
        world.transport.receive(R"({"t":"welcome"})");
        client.tick(0);
    }
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
        std::size_t before = client.lobbyChat().size();
        world.transport.receive(std::string(line));
        // A byte of time now and then, so the timers run too.
        client.tick(line.empty() ? 0.0 : static_cast<unsigned char>(line[0]) % 8 * 0.5);
        // Only a casino history may make the lobby chat grow beyond 50 lines.
        std::size_t after = client.lobbyChat().size();
        if (after > 50 && after > before && line.find("casino") == std::string_view::npos)
            std::abort();
    }
    using Client = net::OnlineClient;
    if (client.conversations().size() > Client::kConversationsListed) std::abort();
    for (const auto& view : client.conversationList()) {
        if (view.name.empty() && view.unread != 0) std::abort();
        auto lines = client.messages(view.name);
        if (!view.name.empty() && view.name != "#table" && lines.size() > Client::kHistoryLines)
            std::abort();
    }
    (void)client.isIgnored("x");
    (void)client.findFriend("x");
    net::Reply reply;
    while (client.pollReply(reply))
        (void)net::accountErrorText(world.lang, reply, true);
    net::Notice notice;
    while (client.pollNotice(notice)) {
    }
    net::GameEvent event;
    while (client.pollGameEvent(event)) {
    }
    world.transport.takeSent();
    return 0;
}
