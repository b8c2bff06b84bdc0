#pragma once
// What the side views show and send, without a toolkit: the messages view's
// contacts and page, the friends view's rows, the leaderboard's lines, the
// page's key messages and the list-edge rule. The views in SideViews.cpp only
// put these into controls, so every line and request is testable without a
// display. Window thread only, like the online client they read.

#include "core/Input.h"
#include "games/Storage.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "shell/window/KeyMap.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

// ---- Messages view ----

// One line of the conversation page.
struct PageLine {
    std::int32_t level = 0; // 0 a notice, 1 the user's own message, 2 someone else's
    std::string text;

    bool operator==(const PageLine&) const = default;
};

// The channel no name equals: the page shows nothing known yet.
inline const std::string kNoChannel = std::string(1, '\x01');

std::string contactText(const Lang& lang, const net::ConversationView& contact);
// The contacts choice for `contacts` with `selected` ("" the lobby, "#table",
// or a player): its texts and the entry to select. When the selected channel
// has left the list the lobby is selected and `lostSelected` is set.
struct ContactsChoice {
    std::vector<std::string> texts;
    int index = 0;
    bool lostSelected = false;
};
ContactsChoice contactsFor(const Lang& lang, const std::vector<net::ConversationView>& contacts,
                           const std::string& selected);
// The lines of `channel` ("" the lobby, "#table", or a player), oldest first.
std::vector<PageLine> channelLines(const net::OnlineClient* client, const Lang& lang,
                                   std::string_view channel);

// `&`, `<`, `>` and `"` as entities; nothing else changes.
std::string escapeHtml(std::string_view text);
// [{"level":1,"text":"..."},...], compact, UTF-8 kept.
std::string linesJson(const std::vector<PageLine>& lines);
// The whole page: its lines, style and the script that posts keys to "qbk".
std::string pageDocument(const Lang& lang, const std::vector<PageLine>& lines);

// What the page shows, and the script that brings it to `lines` of `channel`:
// "add(...);" when only new lines follow the shown ones, "set(...);" when the
// page must be replaced, empty when nothing changed. Records the new state.
struct PageShown {
    std::vector<PageLine> lines;
    std::string channel = kNoChannel;
};
std::string pageUpdate(PageShown& shown, const std::string& channel, std::vector<PageLine> lines,
                       bool forced, const Lang& lang);

// A message the page posts for a key pressed inside it, or, under our own
// voice, for the line its reading place reached.
struct PageMessage {
    enum Kind { Nothing, FocusLine, FocusContacts, SwitchView, Global, Quit, Say };
    Kind kind = Nothing;
    int digit = -1;               // SwitchView
    Action action = Action::None; // Global
    std::string text;             // Say: the line, empty when the page has none
    int edge = 0;                 // Say: -1 stayed on the first line, +1 on the last
    bool follows = false;         // Say: the focus entered the page; after its name
};
PageMessage pageMessage(std::string_view message);
// What our own voice says for a Say message: the line, at an edge after
// "Top of list" or "Bottom of list", and for a page without lines its empty text.
std::string pageSpeech(const Lang& lang, const PageMessage& message);

// Enter in the message line: the text counts when it holds a byte other than a space.
bool sendable(std::string_view text);

// ---- Friends view ----

struct FriendsRow {
    std::string name; // empty for a line that stands for no player
    std::string text;

    bool operator==(const FriendsRow&) const = default;
};

// The game's name by its "<id>.name" key, the bare id when that has no text.
std::string gameName(const Lang& lang, const std::string& id);
std::string friendLine(const Lang& lang, const net::Friend& f);
// The section choice's four entries (the last with the account count).
std::vector<std::string> friendsSections(const Lang& lang, std::uint64_t accounts);
std::vector<FriendsRow> friendsRows(const net::OnlineClient* client, const Lang& lang, int section);

// How the people list goes from the `shown` rows (with `selection`) to the
// `fresh` ones: when the same players stand in the same places only the
// changed texts are rewritten, keeping the screen reader's place; otherwise
// the list is refilled and the row of the player selected before (else the
// first) is selected.
struct RowsChange {
    bool refill = false;
    std::vector<std::size_t> rewrite; // without a refill: rows whose text changed
    int select = 0;                   // after a refill
};
RowsChange rowsChange(const std::vector<FriendsRow>& shown, const std::vector<FriendsRow>& fresh,
                      int selection);

// ---- Leaderboard view ----

struct LeaderboardChoice {
    std::string mode = "online";  // "online" or "offline"
    std::string game = "archery"; // a game id
    std::string period = "week";  // "week" or "all"
};

std::vector<std::string> onlineLeaderboardLines(const net::OnlineClient* client, const Lang& lang,
                                                const LeaderboardChoice& choice);
// Monday 00:00 UTC of the week holding `now` (seconds since 1970).
std::int64_t weekStart(std::int64_t now);
// Days from the local calendar date of `then` to that of `now`.
std::int64_t localDaysBetween(std::time_t then, std::time_t now);
std::vector<std::string> offlineLeaderboardLines(const Lang& lang,
                                                 const std::vector<ScoreEntry>& scores,
                                                 std::int64_t highScore, const std::string& period,
                                                 std::int64_t now);

// ---- Keys ----

// A list-edge key: -1 toward the first entry, +1 toward the last, 0 none.
// Any modifier makes it none.
int edgeDirection(const KeyFacts& key);
// The key lands on an edge of a list of `count` entries with `selection`:
// the edge text to speak ("Top of list, <entry>"), else empty.
std::string listEdgeText(const Lang& lang, int direction, int count, int selection,
                         const std::string& entry);

// The program's own keys inside a side view: Control+P, Control+Shift+P and
// Control with E, H, I, J. Action::None for every other key.
Action sideViewShortcut(const KeyFacts& key);

} // namespace qbk
