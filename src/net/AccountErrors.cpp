/*
 * Chooses what to say for a refused account request. accountErrorKey maps the reply's code to a
 * language key and its arguments, testing special cases before the plain list, and
 * accountErrorText formats the result in the current language. A code that matches nothing gets
 * the general "busy" text, so every reply yields a key.
 */
#include "net/AccountErrors.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qbk::net {

namespace {

using namespace std::string_view_literals;

// Codes said by their own key, "platform.account_" + code, without placeholders.
constexpr std::array kKnownCodes = {
    "name_invalid"sv,      "name_taken"sv,        "name_reserved"sv,
    "password_invalid"sv,  "wrong_credentials"sv, "wrong_recovery"sv,
    "session_expired"sv,   "too_many_attempts"sv, "chat_invalid"sv,
    "chat_too_fast"sv,     "no_such_player"sv,    "not_yourself"sv,
    "not_present"sv,       "not_admin"sv,         "cannot_moderate_admin"sv,
    "table_not_found"sv,   "already_playing"sv,   "table_full"sv,
    "wrong_code"sv,        "not_host"sv,          "need_players"sv,
    "not_your_turn"sv,     "already_seated"sv,    "no_bot"sv,
    "no_tester"sv,         "not_seated"sv,        "invite_too_fast"sv,
    "report_too_soon"sv,   "private_table"sv,     "saved_private"sv,
    "banned_table"sv,      "stream_refused"sv,    "already_friends"sv,
    "already_requested"sv, "no_request"sv,        "unknown_game"sv,
    "no_game"sv,           "game_not_found"sv,    "already_open"sv,
    "reserved_table"sv,
};

// Codes whose text carries the reply's number as {n}.
constexpr std::array kCountedCodes = {
    std::pair{"chat_muted"sv, "platform.chat_muted"sv},
    std::pair{"too_many_saved"sv, "platform.account_too_many_saved"sv},
    std::pair{"rename_too_soon"sv, "platform.account_rename_too_soon"sv},
    std::pair{"too_many_friends"sv, "platform.account_too_many_friends"sv},
};

// For example, "name_taken" becomes "platform.account_name_taken".
std::string ownKey(std::string_view code) {
    return "platform.account_" + std::string(code);
}

} // namespace

ErrorText accountErrorKey(const Reply& reply, bool loggedInMenu) {
    std::string_view code = reply.code;
    // Must precede the plain list, which also holds this code and would give the log-in wording to
    // a logged-in user.
    if (code == "wrong_credentials" && loggedInMenu) return {"platform.account_wrong_password", {}};
    if (code == "not_logged_in") return {"platform.account_session_expired", {}};
    if (code == "banned") {
        // The number is the length of the ban in days: 3 fills {n} with 3, while 0 or less means a
        // ban without end.
        if (reply.number < 1) return {"platform.account_banned_forever", {}};
        return {"platform.account_banned_days", {{"n", reply.number}}};
    }
    // These codes name their full key, since "chat_muted" does not follow the "account_" pattern.
    for (auto [counted, key] : kCountedCodes)
        if (code == counted) return {std::string(key), {{"n", reply.number}}};
    if (code == "players_missing")
        return {"platform.account_players_missing", {{"names", reply.name}}};
    // The whole family is matched by prefix, so a new refusal code needs no entry here; its key
    // may then have no text, which accountErrorText handles.
    if (code.starts_with("refuses_")) return {ownKey(code), {{"name", reply.name}}};
    // With names the reply gets the text that lists them; without, the code falls through to the
    // plain list, which holds it too.
    if (code == "reserved_table" && !reply.name.empty())
        return {"platform.account_reserved_table_names", {{"names", reply.name}}};
    if (std::find(kKnownCodes.begin(), kKnownCodes.end(), code) != kKnownCodes.end())
        return {ownKey(code), {}};
    return {"platform.account_busy", {}};
}

std::string accountErrorText(const Lang& lang, const Reply& reply, bool loggedInMenu) {
    ErrorText text = accountErrorKey(reply, loggedInMenu);
    // A refusal this program has no text for yet is said in general words
    // rather than as its key.
    if (std::string_view(reply.code).starts_with("refuses_") && !lang.entries.count(text.key) &&
        !lang.english.count(text.key))
        text.key = "platform.account_refuses";
    return lang.format(text.key, text.args);
}

} // namespace qbk::net
