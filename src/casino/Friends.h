#pragma once
// What can be done to another player as a friend, shared by the player menu
// and the friends view.

#include <cstdint>
#include <string>
#include <vector>

namespace qbk {
class Context;
class Lang;
namespace net {
class OnlineClient;
}
} // namespace qbk

namespace qbk::friends {

enum class Action : std::int32_t {
    Message = 0,
    Request = 1,
    Accept = 2,
    Refuse = 3,
    Cancel = 4,
    Remove = 5,
    Join = 6,
    Invite = 7,
};

// "platform.friend_..._menu", a line label with {name}.
const char* actionKey(Action action);
// The actions offered on `name`, Message first when `withMessage`.
std::vector<Action> friendActions(const net::OnlineClient& client, const std::string& name,
                                  bool withMessage);
// Message is not handled here; every other action reaches the server.
void doFriendAction(Context& ctx, Action action, const std::string& name);
// Where `name` stands with the user: a friend, a request either way, or none.
std::string friendStatusText(Context& ctx, const std::string& name);
std::string friendStatusText(const net::OnlineClient& client, const Lang& lang,
                             const std::string& name);

} // namespace qbk::friends
