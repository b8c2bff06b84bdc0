// The server's messages: one handler per type, found through a table, each
// reading its members (MessageFields.h) and changing the snapshot, queueing
// notices, replies and game events. Window thread only.

#include "net/FoldName.h"
#include "net/MessageFields.h"
#include "net/OnlineClient.h"
#include "net/TablesScan.h"
#include "res/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace qbk::net {

using json = nlohmann::json;

namespace {

// How a notice-only message fills its notice; null keys leave the field empty.
struct NoticeRule {
    NoticeKind kind;
    // The one key that must not be null: noticeOnly reads it without a test, while the keys below
    // are each tested first.
    const char* who;
    // From here on the order matters. The rules below are filled by position, so a rule that needs
    // a late member writes nullptr for those it passes over, and a new member belongs at the end
    // unless each rule is changed with it.
    const char* other = nullptr;
    const char* text = nullptr;
    // Goes to the same Notice::number as numberFlag. noticeOnly reads numberFlag second, so it
    // would win if a rule named both; no rule does.
    const char* number = nullptr;     // an integer member
    const char* numberFlag = nullptr; // a boolean member, as 0 or 1
    const char* flag = nullptr;
    bool self = false; // whether `self` tells that `who` is the user
};

// Serves two callers: Handlers::find takes its keys to register noticeOnly, and noticeOnly looks
// up the rule again by the same type. A message that needs nothing beyond a notice is added here
// and nowhere else in this file, apart from its NoticeKind.
const std::unordered_map<std::string_view, NoticeRule>& noticeRules() {
    using K = NoticeKind;
    // The keys are views of string literals, which live as long as the program, so the map may
    // hold them without copies. As an example of a rule, "table_spectator" with spectator true and
    // next false gives number 1, flag false, and self from comparing "name" with the user's name.
    static const std::unordered_map<std::string_view, NoticeRule> rules = {
        {"warned", {K::Warned, "by", "name", "text", "minutes"}},
        {"muted", {K::Muted, "by", "name", "text", "minutes"}},
        {"report_received", {K::ReportReceived, "from", "name", "reason", "minutes"}},
        {"table_joined",
         {K::TableJoined, "name", nullptr, "text", nullptr, "spectator", nullptr, true}},
        {"table_parted",
         {K::TableParted, "name", nullptr, "text", nullptr, "spectator", nullptr, true}},
        {"invite_sent", {K::InviteSent, "name", nullptr, "game"}},
        {"friend_requested", {K::FriendRequested, "from"}},
        {"friend_accepted", {K::FriendAccepted, "name"}},
        {"friend_request_sent", {K::FriendRequestSent, "name"}},
        {"friend_added", {K::FriendAdded, "name"}},
        {"friend_refused",
         {K::FriendRefused, "name", nullptr, nullptr, nullptr, nullptr, "by_them"}},
        {"friend_cancelled",
         {K::FriendCancelled, "name", nullptr, nullptr, nullptr, nullptr, "by_them"}},
        {"friend_removed", {K::FriendRemoved, "name"}},
        {"table_away", {K::TableAway, "name", nullptr, nullptr, "seconds"}},
        {"table_back", {K::TableBack, "name", nullptr, nullptr, "seconds"}},
        {"table_created", {K::TableCreated, "name", nullptr, "game"}},
        {"table_privacy", {K::TablePrivacy, "name", nullptr, nullptr, nullptr, "private"}},
        {"table_spectator",
         {K::TableSpectator, "name", nullptr, nullptr, nullptr, "spectator", "next", true}},
        {"table_banned",
         {K::TableBanned, "by", nullptr, nullptr, nullptr, "spectator", "next", true}},
        {"table_host", {K::TableHost, "name", nullptr, nullptr, nullptr, nullptr, nullptr, true}},
    };
    return rules;
}

// Drops the oldest lines beyond `limit`. A history that the server sent
// longer than the limit shrinks to it with the next line, like the lobby's.
void trimFront(std::vector<ChatLine>& lines, std::size_t limit) {
    // With 5 lines and a limit of 3 this erases from the start up to end - 3, so the 2 oldest go.
    // The test comes first because end - limit would point before the start of a shorter list.
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(limit));
}

// For private and table chat, whose lines carry no admin mark: the third member is fixed to false.
// Lobby lines are built in casino and said, which read the mark.
ChatLine readLine(const Fields& m) {
    return {m.text("from"), m.text("text"), false};
}

// Keeps the order of the array and sets no limit of its own; table() stores the result as it is.
std::vector<ChatLine> readLines(const Fields& m, const char* key) {
    std::vector<ChatLine> lines;
    m.objects(key, [&](const Fields& line) { lines.push_back(readLine(line)); });
    return lines;
}

// Only the newest `limit` lines are kept, but every line is read, so that a
// wrong type anywhere abandons the message as it does elsewhere.
std::vector<ChatLine> readLastLines(const Fields& m, const char* key, std::size_t limit) {
    // The number to drop is worked out before reading: 5 lines with a limit of 3 give skip 2, so
    // indexes 0 and 1 are read and discarded and 2 to 4 are kept. The comparison guards the
    // unsigned subtraction, which would wrap around for a list shorter than the limit.
    std::size_t total = m.count(key);
    std::size_t skip = total > limit ? total - limit : 0;
    std::vector<ChatLine> lines;
    std::size_t index = 0;
    m.objects(key, [&](const Fields& line) {
        ChatLine read = readLine(line);
        // index must advance for each line, kept or not, so the increment stands in the condition
        // and not in the guarded statement.
        if (index++ >= skip) lines.push_back(std::move(read));
    });
    return lines;
}

// `mine`: the table the user sits at, which also carries spectators and code.
TableInfo readTable(const Fields& m, bool mine) {
    // TablesReader::finishTable fills the same members for the list of tables. A member or default
    // changed here must be changed there too, or a table would read differently depending on how
    // its message was parsed.
    TableInfo t;
    t.id = m.int32("id");
    t.game = m.text("game");
    t.host = m.text("host");
    t.players = m.strings("players");
    if (mine) t.spectators = m.strings("spectators");
    t.max = m.int32("max", 8);
    t.isPrivate = m.flag("private");
    t.playing = m.flag("playing");
    if (mine) t.code = m.text("code");
    t.saved = m.flag("saved");
    t.round = m.int32("round");
    t.waiting = m.strings("waiting");
    return t;
}

// A "tables" message read straight into its records: a list of thousands of
// tables would otherwise become a document of as many maps first (four fifths
// of its cost). Members, defaults and errors are those of readTable on the
// document: the last of a repeated member counts, a member of the wrong type
// abandons the message, other members are skipped.
class TablesReader {
public:
    using json = nlohmann::json;

    // Whether `text` opens with its type "tables", as servers write it.
    static bool opensTables(std::string_view text) {
        // Only a cheap look at the first characters, to choose the parser. A message with "t" in a
        // later place gives false and still arrives through the ordinary document path and the
        // "tables" handler.
        std::size_t i = 0;
        auto spaces = [&] {
            while (i < text.size() &&
                   (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                ++i;
        };
        // Skips JSON white space, then needs the exact word. i never passes the end of the text,
        // so substr cannot throw; at the end it gives a shorter piece that fails the comparison.
        auto expect = [&](std::string_view word) {
            spaces();
            if (text.substr(i, word.size()) != word) return false;
            i += word.size();
            return true;
        };
        // The closing quote is part of the last word, so a longer type such as "tables_x" does not
        // match. && stops at the first mismatch.
        return expect("{") && expect("\"t\"") && expect(":") && expect("\"tables\"");
    }

    // False when the text is no JSON; then nothing else is known.
    bool read(std::string_view text) { return json::sax_parse(text, this); }

    // To be asked after read: a repeated "t" replaces the earlier one, so the opening seen by
    // opensTables does not settle the type. A "t" that is no string gives false.
    bool isTables() const {
        return type.is_string() && type.get_ref<const std::string&>() == "tables";
    }
    // The message's error, or empty.
    const std::string& error() const { return itemsError; }
    // Not const, so that the caller can move the records out. They count only if error() is empty,
    // since tables finished before an error stay in the list.
    std::vector<TableInfo>& result() { return tables; }

    // The SAX interface.
    bool null() { return scalar(json()); }
    // The callbacks return true even after a wrong member, because false would stop the parser and
    // make read() report broken JSON. The error is noted instead and the rest of the text is still
    // checked.
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(std::int64_t v) { return scalar(json(v)); }
    bool number_unsigned(std::uint64_t v) { return scalar(json(v)); }
    bool number_float(double v, const std::string&) { return scalar(json(v)); }
    // The parser hands over its own buffer and allows it to be moved from, which saves a copy for
    // each string.
    bool string(std::string& v) { return scalar(json(std::move(v))); }
    // Required by the SAX interface; JSON text has no binary values.
    bool binary(json::binary_t&) { return scalar(json()); }
    // The size argument is ignored: for JSON text the parser does not know it in advance. The
    // empty value passed on tells open() which kind began.
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        // Keys inside a skipped value must not touch topKey or member, which still describe the
        // place where the skipping began.
        if (skipping) return true;
        if (where == Top) topKey = std::move(k);
        // An unknown key gives -1, which makes scalar and open drop the value that follows.
        if (where == Table) member = find(k);
        return true;
    }
    // Stops the parse, so that read() returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // The place in the text while nothing is being skipped: Outside the message object, at its Top
    // members, among the Items of the list, in one Table, or in one of its lists of Strings.
    // open() moves inwards and close() back out by one step.
    enum Where { Outside, Top, Items, Table, Strings };
    // Each value is an index into kNames, values and present, so the order must match that of the
    // names below. kMembers stays last, as the count.
    enum Member { Id, Game, Host, Players, Max, Private, Playing, Saved, Round, Waiting, kMembers };
    static constexpr const char* kNames[kMembers] = {
        "id", "game", "host", "players", "max", "private", "playing", "saved", "round", "waiting"};

    // A linear search over ten short names; -1 stands for a member that is not read.
    static int find(const std::string& k) {
        for (int m = 0; m < kMembers; ++m)
            if (k == kNames[m]) return m;
        return -1;
    }

    // Takes each value that is neither object nor array, and places it according to where the
    // parser stands.
    bool scalar(json v) {
        if (skipping) return true;
        switch (where) {
        case Top:
            // Stored whatever its kind; isTables checks that it is a string.
            if (topKey == "t") type = std::move(v);
            if (topKey == "items") itemsNotArray();
            break;
        case Items:
            fail("an element of \"items\" is not an object");
            break;
        case Table:
            if (member >= 0) {
                // Kept raw and converted only when the table ends. Until then a repeated member
                // can still replace it, so a wrong type followed by a right one is no error.
                values[member] = std::move(v);
                present[member] = true;
            }
            break;
        case Strings:
            // values[member] already holds the empty array that open() put there, and member still
            // names the list. An element that is no string is passed over without an error.
            if (v.is_string()) values[member].push_back(std::move(v));
            break;
        case Outside:
            break;
        }
        return true;
    }

    // An object or array begins: `empty` is what a member takes when it is
    // not read further.
    bool open(json empty) {
        const bool array = empty.is_array();
        // Inside a skipped value only the depth matters, so that close() can tell which bracket
        // ends it.
        if (skipping) {
            ++skipping;
            return true;
        }
        switch (where) {
        case Outside:
            where = array ? Outside : Top;
            // A message that is an array is skipped whole; type then stays null and isTables gives
            // false.
            if (array) skipping = 1;
            break;
        case Top:
            // An object or array as "t" leaves an empty one here, replacing an earlier string, so
            // that the message no longer counts as "tables".
            if (topKey == "t") type = std::move(empty);
            if (topKey != "items") {
                skipping = 1;
            } else if (!array) {
                itemsNotArray();
                // The object under "items" is stepped over; the error is already set, and a later
                // "items" that is an array can still clear it.
                skipping = 1;
            } else {
                // A repeated "items" starts afresh: the tables and the error of the earlier list
                // are both dropped, as only the last one counts.
                tables.clear();
                itemsError.clear();
                where = Items;
            }
            break;
        case Items:
            if (array) {
                fail("an element of \"items\" is not an object");
                skipping = 1;
            } else {
                // The slots are shared by the tables in turn. Without this reset a table that
                // lacks a member would inherit it from the one before.
                values.fill(json());
                present.fill(false);
                member = -1;
                where = Table;
            }
            break;
        case Table:
            if (member >= 0) {
                // The empty object or array stands for the whole value. For "players" and
                // "waiting" it is the array that scalar() fills; elsewhere its kind alone is
                // enough for finishTable to find the wrong type.
                values[member] = std::move(empty);
                present[member] = true;
            }
            // An array under another member is skipped, as is an object under any. When member is
            // -1 neither comparison holds, so unknown members are skipped too.
            if (array && (member == Players || member == Waiting))
                where = Strings;
            else
                skipping = 1;
            break;
        case Strings:
            // A list or object nested in a list of strings is dropped like its other elements that
            // are no strings.
            skipping = 1;
            break;
        }
        return true;
    }

    // Undoes one open(). For "id": [[1]] the brackets take skipping to 1 and 2, and the closing
    // ones back to 1 and 0; where stays Table throughout, ready for the next member.
    bool close() {
        if (skipping) {
            --skipping;
            return true;
        }
        switch (where) {
        case Strings:
            where = Table;
            break;
        case Table:
            // The table is complete only here, as its members may come in any order.
            finishTable();
            where = Items;
            break;
        case Items:
            where = Top;
            break;
        case Top:
            where = Outside;
            break;
        case Outside:
            break;
        }
        return true;
    }

    // Turns the collected values into a record with the same conversions by kind that Fields
    // offers, so that messages about wrong types name the member.
    void finishTable() {
        // After an error the list is not used, so the remaining tables are not built.
        if (!itemsError.empty()) return;
        // A null pointer means that the member was not sent, which differs from one sent as null:
        // that one is present with a null value.
        auto at = [&](Member m) { return present[m] ? &values[m] : nullptr; };
        try {
            TableInfo t;
            t.id = Fields::int32Of(at(Id), "id");
            t.game = Fields::textOf(at(Game), "game");
            t.host = Fields::textOf(at(Host), "host");
            t.players = Fields::stringsOf(at(Players), "players");
            t.max = Fields::int32Of(at(Max), "max", 8);
            t.isPrivate = Fields::flagOf(at(Private), "private");
            t.playing = Fields::flagOf(at(Playing), "playing");
            t.saved = Fields::flagOf(at(Saved), "saved");
            t.round = Fields::int32Of(at(Round), "round");
            t.waiting = Fields::stringsOf(at(Waiting), "waiting");
            // Reached only when no conversion threw, so a half-filled table never enters the list.
            tables.push_back(std::move(t));
        } catch (const MessageError& e) {
            // Caught here and not let through the parser: the rest of the text is still parsed,
            // and a later "items" may yet replace this list.
            fail(e.what());
        }
    }

    // The first error is kept; later ones in the same list add nothing.
    void fail(const std::string& why) {
        if (itemsError.empty()) itemsError = why;
    }
    void itemsNotArray() {
        tables.clear();
        // Overwrites an earlier error, unlike fail(), because this value replaces the list in
        // which that error occurred.
        itemsError = "\"items\" is not an array";
    }

    Where where = Outside;
    int skipping = 0; // depth inside a value that is not read
    // The latest key at the top level, consulted when its value arrives.
    std::string topKey;
    int member = -1;
    // Indexed by Member. Valid for one table at a time, from its opening brace to finishTable.
    std::array<json, kMembers> values;
    std::array<bool, kMembers> present{};
    json type;
    std::vector<TableInfo> tables;
    std::string itemsError;
};

// One reader for the replies, whatever their type. It changes nothing in the client, so handlers
// call it before they touch any state.
Reply readReply(const Fields& m, std::string_view type) {
    Reply r;
    r.type = std::string(type);
    r.code = m.text("code");
    r.recovery = m.text("recovery");
    r.name = m.text("name");
    // The single name and the list share one field: "name" Ann with "names" Bob and Cy gives "Ann,
    // Bob, Cy", and without "name" it gives "Bob, Cy".
    bool first = r.name.empty();
    for (const auto& n : m.strings("names")) {
        if (!first) r.name += ", ";
        r.name += n;
        first = false;
    }
    r.what = m.text("what");
    // The first of the three that is present is taken, in this order; without one the number keeps
    // the default of Reply.
    if (m.has("days"))
        r.number = m.int64("days");
    else if (m.has("minutes"))
        r.number = m.int64("minutes");
    else if (m.has("n"))
        r.number = m.int64("n");
    return r;
}

LeaderboardEntry readEntry(const Fields& m) {
    return {m.int64("rank"), m.text("name"), m.int64("score")};
}

// Clamps while the value still has 64 bits. -1 becomes 0 and 7 becomes 3; 4294967296 also becomes
// 3, where narrowing first would have turned it into 0.
std::int32_t clampPrivacy(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, 0, 3));
}

// Builds a small request, for example {"t":"conversation","name":"Ann"}.
json named(std::string_view type, std::string_view name) {
    json out = json::object();
    out["t"] = type;
    out["name"] = name;
    return out;
}

} // namespace

// Nested in OnlineClient, so the handlers may use its private members while its header need not
// list them.
struct OnlineClient::Handlers {
    using Handler = void (*)(OnlineClient&, const Fields&, std::string_view type);

    // Gives null for a type that is not known; the caller must test it.
    static Handler find(std::string_view type);

    // Replies: every one clears busy; with `sessionRule` a code
    // "session_expired" also forgets the remembered account.
    static void queueReply(OnlineClient& c, Reply reply, bool sessionRule = true) {
        c.busy_ = false;
        // Done before the reply is queued, so whoever takes the reply already finds the account
        // forgotten.
        if (sessionRule && reply.code == "session_expired") c.forgetAccount();
        c.queueReplyOnly(std::move(reply));
    }

    static void notice(OnlineClient& c, Notice n) { c.queueNotice(std::move(n)); }

    // --- Connection ---

    static void welcome(OnlineClient& c, const Fields& m, std::string_view) {
        // Only the first welcome counts: once the state has moved on, a further one is ignored and
        // cannot push back the next ping.
        if (c.state_ != ConnectionState::Connecting) return;
        std::string server = m.text("server", "?");
        log("online: connected, server " + logSafe(server));
        c.state_ = ConnectionState::Connected;
        // The first ping is due one full interval after the welcome, measured on the client's own
        // clock.
        c.nextPing_ = c.clock_ + kPingInterval;
    }

    static void updateRequired(OnlineClient& c, const Fields& m, std::string_view) {
        c.fail(ConnectionState::UpdateRequired,
               "server wants " + m.text("minimum", "a newer protocol"));
    }

    static void ping(OnlineClient& c, const Fields& m, std::string_view) {
        json pong = json::object();
        pong["t"] = "pong";
        // The id goes back as it came, or as 0 if there was none. It is read before anything is
        // sent, so a wrong type means no answer.
        pong["id"] = m.int64("id", 0);
        c.send(pong);
    }

    static void error(OnlineClient&, const Fields& m, std::string_view) {
        log("online: server error " + logSafe(m.text("code", "?")));
    }

    // Every handler reads the whole message before it changes anything: a
    // member of the wrong type abandons the message, and must leave no half
    // of it applied.

    static void kicked(OnlineClient& c, const Fields& m, std::string_view) {
        std::string reason = m.text("reason");
        std::int64_t days = m.int64("days", 0);
        c.kickReason_ = std::move(reason);
        c.banDays_ = days;
        // Only a ban drops the remembered account; after another kick it is left in place.
        if (c.kickReason_ == "banned") c.forgetAccount();
        c.fail(ConnectionState::Kicked, c.kickReason_);
    }

    // --- Lobby ---

    static void casino(OnlineClient& c, const Fields& m, std::string_view) {
        std::vector<PlayerEntry> players;
        m.objects("players", [&](const Fields& p) {
            players.push_back({p.text("name"), p.flag("admin")});
        });
        // Without the member the count known so far stays.
        std::uint64_t accounts = m.uint64("accounts", c.accounts_);
        std::deque<ChatLine> history;
        m.objects("history", [&](const Fields& line) {
            history.push_back({line.text("from"), line.text("text"), line.flag("admin")});
        });
        c.players_ = std::move(players); // in the server's order
        // playerKeys_ runs parallel to players_, and renamed uses one index for both, so the keys
        // are rebuilt as soon as the list is replaced.
        c.rebuildPlayerKeys();
        c.accounts_ = accounts;
        c.lobbyChat_ = std::move(history); // kept whole, however long
        c.playersReplaced();
        c.changed(Part::Lobby);
        // Completes what loggedIn began: the reply held there is released now that the players and
        // the chat are in place. A casino message with no login waiting only refreshes the lobby.
        if (c.loginPending_) {
            c.loginPending_ = false;
            c.queueReplyOnly(std::move(c.pendingLogin_));
            c.pendingLogin_ = Reply{};
        }
    }

    static void joinedOrLeft(OnlineClient& c, const Fields& m, std::string_view type) {
        std::string name = m.text("name");
        bool admin = m.flag("admin");
        bool quiet = m.flag("quiet");
        // Removed in both cases: a "joined" for a name already listed then replaces the entry,
        // with its new admin flag, and makes no second one.
        c.removePlayer(foldName(name));
        bool joined = type == "joined";
        if (joined) c.insertPlayer({name, admin});
        if (c.findFriend(name)) c.friendsRefreshWanted_ = true;
        // Quiet suppresses the notice alone; the list and the friends refresh are handled above
        // either way.
        if (!quiet) {
            Notice n;
            n.kind = joined ? NoticeKind::PlayerJoined : NoticeKind::PlayerLeft;
            n.who = std::move(name);
            notice(c, std::move(n));
        }
    }

    static void said(OnlineClient& c, const Fields& m, std::string_view) {
        ChatLine line{m.text("from"), m.text("text"), m.flag("admin")};
        c.lobbyChat_.push_back(line);
        // A loop and not a single pop, since casino may have stored a history longer than the
        // limit. With 3 lines too many, this one message removes all three.
        while (c.lobbyChat_.size() > kChatLines)
            c.lobbyChat_.pop_front();
        c.changed(Part::Lobby);
        Notice n;
        n.kind = NoticeKind::Said;
        // Must come before the next line, which moves the name out of the line.
        n.self = c.isMe(line.from);
        n.who = std::move(line.from);
        n.text = std::move(line.text);
        n.flag = line.admin;
        notice(c, std::move(n));
    }

    // --- Private messages ---

    static void told(OnlineClient& c, const Fields& m, std::string_view) {
        std::string from = m.text("from");
        std::string to = m.text("to");
        std::string text = m.text("text");
        bool mine = c.isMe(from);
        // The other side of the talk, whichever way the message went. This is a reference into
        // from or to, so neither may be moved before its last use in the request below.
        const std::string& partner = mine ? to : from;
        std::string key = foldName(partner);
        // Only a history already held is extended. Starting one here would leave a conversation
        // that seems complete but holds a single line; the full one comes with a "conversation"
        // message.
        if (auto it = c.histories_.find(key); it != c.histories_.end()) {
            std::vector<ChatLine> lines = std::move(it->second);
            lines.push_back({from, text, false});
            c.keepHistory(key, std::move(lines));
        }
        bool open = key == c.openConversation_;
        ConversationEntry& entry = c.conversationToTop(key, partner);
        // Unread counts only what others wrote while their conversation was not open.
        if (!mine && !open) ++entry.unread;
        // The server marks the conversation read when it sends the history again.
        if (!mine && open) c.request(named("conversation", partner));
        c.changed(Part::Conversations);
        Notice n;
        n.kind = NoticeKind::Told;
        n.who = std::move(from);
        n.other = std::move(to);
        n.text = std::move(text);
        n.self = mine;
        notice(c, std::move(n));
    }

    static void conversations(OnlineClient& c, const Fields& m, std::string_view) {
        std::vector<ConversationEntry> list;
        std::vector<std::string> keys;
        m.objects("items", [&](const Fields& e) {
            ConversationEntry entry{e.text("name"), e.int64("unread")};
            // The entry is built before this test, so an element beyond the limit still has its
            // types checked though it is not kept.
            if (list.size() >= kConversationsListed) return; // read, to check every element
            keys.push_back(foldName(entry.name));
            list.push_back(std::move(entry));
        });
        // Both lists are replaced together, as index i must mean the same partner in each.
        c.conversations_ = std::move(list);
        c.conversationKeys_ = std::move(keys);
        c.changed(Part::Conversations);
    }

    static void conversation(OnlineClient& c, const Fields& m, std::string_view) {
        std::string key = foldName(m.text("name"));
        std::vector<ChatLine> lines = readLastLines(m, "messages", kHistoryLines);
        c.keepHistory(key, std::move(lines));
        for (std::size_t i = 0; i < c.conversations_.size(); ++i)
            if (c.conversationKeys_[i] == key) c.conversations_[i].unread = 0;
        c.changed(Part::Conversations);
    }

    // --- Tables ---

    static void tables(OnlineClient& c, const Fields& m, std::string_view) {
        std::vector<TableInfo> list;
        m.objects("items", [&](const Fields& t) { list.push_back(readTable(t, false)); });
        tablesRead(c, std::move(list));
    }

    // The common end of the three ways in which a list of tables is read: plain scan, SAX reader
    // and document.
    static void tablesRead(OnlineClient& c, std::vector<TableInfo> list) {
        // Friends carry the table, game and player numbers of where they sit, which a new list of
        // tables may have made stale.
        if (!c.friends_.friends.empty()) c.friendsRefreshWanted_ = true;
        c.tables_ = std::move(list);
        c.changed(Part::Tables);
    }

    static void table(OnlineClient& c, const Fields& m, std::string_view) {
        TableInfo table = readTable(m, true);
        // At table 4, a message with id 4 only updates the table; id 5 replaces the chat, drops
        // waiting game events and queues a reply. atTable_ is tested first because tableLeft keeps
        // the old id, so returning to the same table counts as a change.
        bool changedTable = !c.atTable_ || table.id != c.currentTable_.id;
        std::optional<Notice> stream;
        std::vector<ChatLine> chat;
        if (changedTable) {
            // The stream and chat are read only on arrival. At the same table the chat is already
            // kept up by tableSaid, and these members are not looked at.
            if (const json* s = m.object("stream")) {
                Fields f(*s);
                stream.emplace();
                stream->kind = NoticeKind::TableStream;
                stream->text = f.text("url");
                stream->who = f.text("by");
            }
            chat = readLines(m, "chat");
        }
        c.currentTable_ = std::move(table);
        c.atTable_ = true;
        // Every table message ends a wait: an answer that leaves the user at
        // the same table must not leave the menus refusing every choice.
        c.busy_ = false;
        c.changed(Part::Table);
        if (!changedTable) return;
        if (stream) {
            // Copied before the notice is moved away in the next line.
            c.tableStream_ = stream->text;
            notice(c, std::move(*stream));
        }
        c.tableChat_ = std::move(chat);
        c.gameEvents_.clear();
        // Made here, not sent by the server under this name as a reply: it tells whoever waits
        // that the user has arrived at a table.
        Reply r;
        r.type = "table";
        c.queueReplyOnly(std::move(r));
    }

    static void tableLeft(OnlineClient& c, const Fields&, std::string_view) {
        // currentTable_ is left as it was; atTable_ says whether it applies.
        c.atTable_ = false;
        c.turnPlayer_.clear();
        c.tableChat_.clear();
        c.gameEvents_.clear();
        c.tableStream_.clear();
        c.changed(Part::Table);
        Reply r;
        r.type = "table_left";
        queueReply(c, std::move(r), false);
    }

    static void tableSaid(OnlineClient& c, const Fields& m, std::string_view) {
        Notice n;
        n.kind = NoticeKind::TableSaid;
        n.who = m.text("from");
        n.text = m.text("text");
        // A spectator's line gives 1 and a player's 0, in the number of the notice.
        n.number = m.flag("spectator") ? 1 : 0;
        n.self = c.isMe(n.who);
        c.tableChat_.push_back({n.who, n.text, false});
        trimFront(c.tableChat_, kChatLines);
        c.changed(Part::Table);
        notice(c, std::move(n));
    }

    static void tableStream(OnlineClient& c, const Fields& m, std::string_view) {
        Notice n;
        n.kind = NoticeKind::TableStream;
        n.who = m.text("by");
        n.text = m.text("url");
        n.self = c.isMe(n.who);
        // Kept so that tableStreamStop can tell which stream ended, as it takes the address from
        // here and not from its message.
        c.tableStream_ = n.text;
        c.changed(Part::Table);
        notice(c, std::move(n));
    }

    static void tableStreamStop(OnlineClient& c, const Fields& m, std::string_view) {
        Notice n;
        n.kind = NoticeKind::TableStream;
        // Read before the address is moved out: if it has the wrong type, the stored address must
        // still be there.
        n.who = m.text("by");
        n.text = std::move(c.tableStream_);
        // Start and stop share one NoticeKind; 1 marks the stop.
        n.number = 1;
        n.self = c.isMe(n.who);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        c.tableStream_.clear();
        c.changed(Part::Table);
        notice(c, std::move(n));
    }

    static void invited(OnlineClient& c, const Fields& m, std::string_view) {
        Invitation inv{m.text("from"), m.text("game"), m.int32("table"), true};
        Notice n;
        n.kind = NoticeKind::Invited;
        n.who = inv.from;
        n.text = inv.game;
        // Replaces an earlier invitation. The notice took its copies above, before this move.
        c.invitation_ = std::move(inv);
        c.changed(Part::Invitation);
        notice(c, std::move(n));
    }

    static void noticeOnly(OnlineClient& c, const Fields& m, std::string_view type) {
        // at() finds its rule because find() registers this handler only for the keys of that same
        // table.
        const NoticeRule& rule = noticeRules().at(type);
        Notice n;
        n.kind = rule.kind;
        n.who = m.text(rule.who);
        if (rule.other) n.other = m.text(rule.other);
        if (rule.text) n.text = m.text(rule.text);
        if (rule.number) n.number = m.int64(rule.number);
        if (rule.numberFlag) n.number = m.flag(rule.numberFlag) ? 1 : 0;
        if (rule.flag) n.flag = m.flag(rule.flag);
        if (rule.self) n.self = c.isMe(n.who);
        // Every friend event changes the friends or the requests: the list is
        // asked for again, so that menus offer what now applies.
        if (type.starts_with("friend_")) c.friendsRefreshWanted_ = true;
        notice(c, std::move(n));
    }

    // --- Account and people ---

    static void privacy(OnlineClient& c, const Fields& m, std::string_view) {
        // Works on a copy that starts with the present settings: a member not sent keeps its
        // value, and a wrong type halfway leaves the client's settings untouched.
        Privacy p = c.privacy_;
        p.messages = clampPrivacy(m.int64("messages", p.messages));
        p.invites = clampPrivacy(m.int64("invites", p.invites));
        p.joins = clampPrivacy(m.int64("joins", p.joins));
        p.presence = clampPrivacy(m.int64("presence", p.presence));
        p.tables = clampPrivacy(m.int64("tables", p.tables));
        c.privacy_ = p;
        c.privacyKnown_ = true;
        c.changed(Part::Account);
    }

    static void friends(OnlineClient& c, const Fields& m, std::string_view) {
        FriendsSnapshot s;
        m.objects("items", [&](const Fields& f) {
            Friend x;
            x.name = f.text("name");
            x.where = f.text("where", "offline");
            // -1 marks that no number of days was given, since 0 is a possible answer.
            x.daysAgo = f.int64("days_ago", -1);
            x.table = f.int32("table");
            x.game = f.text("game");
            x.players = f.int32("players");
            x.max = f.int32("max");
            x.isPrivate = f.flag("private");
            s.friends.push_back(std::move(x));
        });
        s.incoming = m.strings("incoming");
        s.outgoing = m.strings("outgoing");
        s.loaded = true;
        c.friends_ = std::move(s);
        // The notice about waiting requests comes at most once while friendsSeen_ stays set. It is
        // set even when there are none, so the many later refreshes do not announce requests
        // again.
        if (!c.friendsSeen_) {
            c.friendsSeen_ = true;
            if (!c.friends_.incoming.empty()) {
                Notice n;
                n.kind = NoticeKind::FriendRequestsWaiting;
                n.number = std::int64_t(c.friends_.incoming.size());
                notice(c, std::move(n));
            }
        }
        c.changed(Part::Friends);
    }

    static void allPlayers(OnlineClient& c, const Fields& m, std::string_view) {
        std::vector<PlayerPresence> all;
        m.objects("items", [&](const Fields& p) {
            all.push_back({p.text("name"), p.flag("online")});
        });
        // Without the member the length of the list serves as the count. It has to be taken before
        // the list is moved away.
        std::uint64_t accounts = m.uint64("accounts", all.size());
        c.allPlayers_ = std::move(all);
        c.allPlayersLoaded_ = true;
        c.accounts_ = accounts;
        c.changed(Part::AllPlayers);
    }

    static void renamedSelf(OnlineClient& c, const Fields& m, std::string_view) {
        c.name_ = m.text("name", c.name_);
        // Updates a remembered account but does not create one: with no token or nothing stored,
        // the new name stays in memory.
        if (!c.token_.empty() && c.account_.exists()) c.writeAccount();
        c.changed(Part::Account);
        Notice n;
        n.kind = NoticeKind::RenamedSelf;
        n.who = c.name_;
        notice(c, std::move(n));
    }

    static void renamed(OnlineClient& c, const Fields& m, std::string_view) {
        std::string old = m.text("old");
        std::string name = m.text("name");
        std::string oldKey = foldName(old);
        std::string newKey = foldName(name);
        // Compares folded names, so an entry spelled differently from "old" is found too. It uses
        // name by reference, which is why name is moved only after the last list has been treated.
        auto rename = [&](std::string& n) {
            if (foldName(n) == oldKey) n = name;
        };

        // The players list stays in folded-name order: renamed entries move.
        std::vector<PlayerEntry> moved;
        for (std::size_t i = c.playerKeys_.size(); i-- > 0;)
            if (c.playerKeys_[i] == oldKey) moved.push_back({name, c.players_[i].admin});
        // The entries were copied above, because their admin flags would be lost here.
        c.removePlayer(oldKey);
        // They were collected from the back, so going through them in reverse inserts them in
        // their former order.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            c.insertPlayer(std::move(*it));

        for (auto& f : c.friends_.friends)
            rename(f.name);
        for (auto& n : c.friends_.incoming)
            rename(n);
        for (auto& n : c.friends_.outgoing)
            rename(n);
        for (auto& p : c.allPlayers_)
            rename(p.name);
        for (std::size_t i = 0; i < c.conversations_.size(); ++i)
            if (c.conversationKeys_[i] == oldKey) {
                c.conversations_[i].name = name;
                c.conversationKeys_[i] = newKey;
            }
        // When the two names fold to the same key, the histories are already filed correctly, and
        // the erase below would remove the key's own entry from historyUse_.
        if (oldKey != newKey) {
            // Takes the node out of the map, so its key can be changed without copying the lines.
            // The handle is empty if no history was held.
            if (auto node = c.histories_.extract(oldKey)) {
                node.key() = newKey;
                auto result = c.histories_.insert(std::move(node));
                // A history already stored under the new key blocks the insertion and the node
                // comes back; its lines then overwrite that history.
                if (!result.inserted) result.position->second = std::move(result.node.mapped());
                // The new key is removed before the old one is turned into it, so it stands in the
                // list once and keeps the place of the renamed conversation.
                std::erase(c.historyUse_, newKey);
                std::replace(c.historyUse_.begin(), c.historyUse_.end(), oldKey, newKey);
            }
            if (c.openConversation_ == oldKey) c.openConversation_ = newKey;
        }
        Notice n;
        n.kind = NoticeKind::Renamed;
        n.who = std::move(name);
        n.other = std::move(old);
        notice(c, std::move(n));
        // The answer replaces the whole list, and with it a double entry that arises when the new
        // name already had a conversation.
        json ask = json::object();
        ask["t"] = "conversations";
        c.request(std::move(ask));
        c.changed(Part::Friends);
        c.changed(Part::AllPlayers);
        c.changed(Part::Conversations);
    }

    static void leaderboard(OnlineClient& c, const Fields& m, std::string_view) {
        Leaderboard board;
        board.game = m.text("game");
        board.period = m.text("period");
        m.objects("items", [&](const Fields& e) { board.items.push_back(readEntry(e)); });
        if (const json* mine = m.object("mine")) {
            board.hasMine = true;
            board.mine = readEntry(Fields(*mine));
        }
        board.loaded = true;
        // Answers to an earlier choice of game or period are dropped.
        if (board.game != c.leaderboard_.game || board.period != c.leaderboard_.period) return;
        c.leaderboard_ = std::move(board);
        c.changed(Part::Leaderboard);
    }

    // Reads the members of every "archery_" type in one go; those a type does not send take their
    // defaults. An event of a type with no branch below is still queued, and only leaves the
    // table's state alone.
    static void archery(OnlineClient& c, const Fields& m, std::string_view type) {
        GameEvent e;
        e.type = std::string(type);
        bool place = type == "archery_place";
        e.player = m.text("player");
        if (type == "archery_saved") e.player = m.text("by");
        // One list serves three meanings: the players at the start, the order of a round, and the
        // winners otherwise.
        e.names = m.strings(type == "archery_start"   ? "players"
                            : type == "archery_round" ? "order"
                                                      : "winners");
        m.objects("ranking", [&](const Fields& r) {
            e.ranking.push_back({r.text("name"), r.int32("total")});
        });
        e.round = m.int32("round");
        e.requirement = m.int32("requirement");
        e.arrow = m.int32("arrow");
        e.points = m.int32("points");
        e.roundScore = m.int32("round_score");
        e.total = m.int32("total");
        // A placing sends its result as "score", which takes the place of "total" in the same
        // field.
        if (place) e.total = m.int32("score");
        e.start = m.real("start", 0.0);
        e.direction = m.int32("direction", 1);
        // All four read, so that a wrong type in any of them is caught.
        bool cancel = m.flag("cancel"), comic = m.flag("comic"), left = m.flag("left"),
             gaveUp = m.flag("gave_up");
        e.ended = cancel || comic || left || gaveUp;
        e.resumed = m.flag("resumed");
        m.objects("standings", [&](const Fields& s) {
            e.standings.push_back(
                {s.text("name"), s.int32("total"), s.int32("round_score"), s.flag("alive", true)});
        });
        e.timeout = m.flag("timeout");
        if (place) {
            e.best = m.int32("best");
            e.week = m.int32("week");
            e.all = m.int32("all");
        }
        // Keeps the table in step with the game without waiting for the next "table" message. It
        // stands after the last read, so a bad message changes nothing.
        if (type == "archery_start") {
            c.currentTable_.playing = true;
            c.changed(Part::Table);
        } else if (type == "archery_end" || type == "archery_saved") {
            c.currentTable_.playing = false;
            c.turnPlayer_.clear();
            c.changed(Part::Table);
        } else if (type == "archery_turn") {
            c.turnPlayer_ = e.player;
            c.currentArrow_ = e.arrow;
            c.changed(Part::Table);
        }
        // Last, since the event is moved away and the turn above still copies from it.
        c.queueGameEvent(std::move(e));
    }

    // --- Replies ---

    static void loggedIn(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        std::string name = m.text("name");
        // Without "login" the display name serves as the login name.
        std::string login = m.text("login", name);
        std::string token = m.text("token");
        bool admin = m.flag("admin");
        std::vector<std::string> ignored = m.strings("ignored");

        c.loggedIn_ = true;
        c.name_ = std::move(name);
        c.loginName_ = std::move(login);
        c.token_ = std::move(token);
        c.admin_ = admin;
        c.ignored_.clear();
        // Folded as in ignoredOrNot, so that a name can be taken off the list later however it is
        // spelled.
        for (const auto& n : ignored)
            c.ignored_.insert(foldName(n));
        log("online: " + std::string(type) + " as " + logSafe(c.name_));
        // writeAccount takes no arguments and can only draw on the client's members, so it has to
        // follow the assignments above.
        if (c.remember_)
            c.writeAccount();
        else
            c.account_.forget(); // the token stays in memory for this connection
        // Held until the casino has arrived, so the casino menu opens on it.
        c.busy_ = false;
        c.pendingLogin_ = std::move(r);
        c.loginPending_ = true;
        c.changed(Part::Account);
    }

    static void loggedOut(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        c.loggedIn_ = false;
        c.admin_ = false;
        // Runs for "logged_out" and "account_deleted" alike.
        c.forgetAccount();
        c.changed(Part::Account);
        queueReply(c, std::move(r), false);
    }

    static void passwordChanged(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        // Replaces the former token at once, and the remembered account follows only if the user
        // wanted one.
        c.token_ = m.text("token");
        if (c.remember_) c.writeAccount();
        queueReply(c, std::move(r), false);
    }

    static void accountError(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        if (r.code == "session_expired") c.forgetAccount();
        log("online: account error " + logSafe(r.code));
        // The expired session was dealt with above, so the rule in queueReply is turned off and
        // the account is not forgotten twice.
        queueReply(c, std::move(r), false);
    }

    static void ignoredOrNot(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        std::string key = foldName(m.text("name"));
        if (type == "ignored")
            c.ignored_.insert(std::move(key));
        else
            c.ignored_.erase(key);
        c.changed(Part::Account);
        queueReply(c, std::move(r));
    }

    static void plainReply(OnlineClient& c, const Fields& m, std::string_view type) {
        queueReply(c, readReply(m, type));
    }

    static void reports(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        std::vector<Report> list;
        m.objects("items", [&](const Fields& e) {
            list.push_back({e.text("from"), e.text("name"), e.text("reason"), e.int64("days_ago")});
        });
        // Stored before the reply is queued, so whoever acts on the reply finds the new list.
        c.reports_ = std::move(list);
        c.changed(Part::Reports);
        queueReply(c, std::move(r));
    }

    static void savedGames(OnlineClient& c, const Fields& m, std::string_view type) {
        Reply r = readReply(m, type);
        std::vector<SavedGame> list;
        m.objects("items", [&](const Fields& e) {
            // Filled by position, in the member order of SavedGame. A game without a round counts
            // as being in round 1.
            list.push_back({e.int64("id"), e.text("game"), e.int32("round", 1),
                            e.strings("players"), e.int64("days_ago")});
        });
        c.savedGames_ = std::move(list);
        c.changed(Part::Saved);
        queueReply(c, std::move(r));
    }
};

OnlineClient::Handlers::Handler OnlineClient::Handlers::find(std::string_view type) {
    using H = Handlers;
    // Built once, on the first message, and only read afterwards.
    static const std::unordered_map<std::string_view, Handler> table = [] {
        std::unordered_map<std::string_view, Handler> t = {
            {"welcome", &H::welcome},
            {"update_required", &H::updateRequired},
            {"ping", &H::ping},
            {"error", &H::error},
            {"kicked", &H::kicked},
            {"casino", &H::casino},
            {"joined", &H::joinedOrLeft},
            {"left", &H::joinedOrLeft},
            {"said", &H::said},
            {"told", &H::told},
            {"conversations", &H::conversations},
            {"conversation", &H::conversation},
            {"tables", &H::tables},
            {"table", &H::table},
            {"table_left", &H::tableLeft},
            {"table_said", &H::tableSaid},
            {"table_stream", &H::tableStream},
            {"table_stream_stop", &H::tableStreamStop},
            {"invited", &H::invited},
            {"privacy", &H::privacy},
            {"friends", &H::friends},
            {"all_players", &H::allPlayers},
            {"renamed_self", &H::renamedSelf},
            {"renamed", &H::renamed},
            {"leaderboard", &H::leaderboard},
            {"registered", &H::loggedIn},
            {"logged_in", &H::loggedIn},
            {"logged_out", &H::loggedOut},
            {"account_deleted", &H::loggedOut},
            {"password_changed", &H::passwordChanged},
            {"account_error", &H::accountError},
            {"ignored", &H::ignoredOrNot},
            {"unignored", &H::ignoredOrNot},
            {"reported", &H::plainReply},
            {"moderated", &H::plainReply},
            {"saved_deleted", &H::plainReply},
            {"reports", &H::reports},
            {"saved_games", &H::savedGames},
        };
        // emplace does not overwrite, so if a type stood in both tables its own handler above
        // would be kept.
        for (const auto& [type, rule] : noticeRules())
            t.emplace(type, &H::noticeOnly);
        return t;
    }();
    if (auto it = table.find(type); it != table.end()) return it->second;
    // Tried after the exact names, so an "archery_" type could be given its own handler by an
    // entry in the table.
    if (type.starts_with("archery_")) return &H::archery;
    return nullptr;
}

// Tries the readers from fastest to most general: the plain scan, the SAX reader, then the
// document. Each later one takes what the former leaves, and the handlers see no difference.
void OnlineClient::handleMessage(const std::string& text) {
    if (TablesReader::opensTables(text)) {
        // An empty result only means that the scan did not take this text; the reader below then
        // decides whether it is valid.
        if (auto plain = scanPlainTables(text)) {
            Handlers::tablesRead(*this, std::move(*plain));
            return;
        }
        TablesReader reader;
        // There is no second try as a document, since text that is no JSON would fail there too.
        if (!reader.read(text)) {
            log("online: unreadable message from the server");
            return;
        }
        // A repeated type that is not "tables" after all: read as a document.
        if (reader.isTables()) {
            if (!reader.error().empty()) {
                log("online: message ignored (" + logSafe(reader.error()) +
                    "): " + logExcerpt(text));
                return;
            }
            Handlers::tablesRead(*this, std::move(reader.result()));
            return;
        }
    }
    // With exceptions turned off, broken text gives a discarded value, which is no object and so
    // falls under the test below.
    json doc = json::parse(text, nullptr, false);
    auto type = doc.is_object() ? doc.find("t") : doc.end();
    if (!doc.is_object() || type == doc.end() || !type->is_string()) {
        log("online: unreadable message from the server");
        return;
    }
    // A reference into doc, handed on as a view. It holds during the call only, so a handler that
    // keeps the type makes its own string.
    const std::string& name = type->get_ref<const std::string&>();
    Handlers::Handler handler = Handlers::find(name);
    // Unknown types are passed over silently, so a server may send messages that this client does
    // not know.
    if (!handler) return;
    // A message that cannot be read costs only itself: the error ends here and the connection
    // carries on with the next one.
    try {
        handler(*this, Fields(doc), name);
    } catch (const std::exception& e) {
        // The excerpt never carries the session token or the recovery key.
        log("online: message ignored (" + logSafe(e.what()) + "): " + logExcerpt(text));
    }
}

} // namespace qbk::net
