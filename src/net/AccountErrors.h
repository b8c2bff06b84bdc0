#pragma once
// What the casino screens say for an "account_error" reply: a language key
// chosen from the reply's code, with the reply's name or number filled in.

#include "net/Protocol.h"
#include "res/Lang.h"

#include <string>
#include <vector>

namespace qbk::net {

struct ErrorText {
    std::string key; // "platform.account_..." or "platform.chat_muted"
    std::vector<TextArg> args;
};

// `loggedInMenu`: spoken by a menu of a logged-in user, where a wrong
// password is about the form just filled in; the log-in, registration and
// recovery forms and the automatic resume pass false, so that there a wrong
// name or password is said as such.
ErrorText accountErrorKey(const Reply& reply, bool loggedInMenu);
std::string accountErrorText(const Lang& lang, const Reply& reply, bool loggedInMenu);

} // namespace qbk::net
