#pragma once
// The records of the game server's protocol as the client keeps and hands them
// on: the connection state, the snapshot's parts (players, chat, tables,
// friends, ...) and the three kinds of results the screens take from the
// client's queues (Notice, Reply, GameEvent).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::net {

enum class ConnectionState : std::int32_t {
    Offline = 0,
    Connecting = 1,
    Connected = 2,
    Failed = 3,
    Lost = 4,
    UpdateRequired = 5,
    Kicked = 6,
};

// "offline", "connecting", ..., "update required": the word of log lines.
std::string_view logWord(ConnectionState state);

// Who may do what to the user; each value 0..3, an index of the settings
// dialog's privacy choice.
struct Privacy {
    std::int32_t messages = 1;
    std::int32_t invites = 1;
    std::int32_t joins = 1;
    std::int32_t presence = 2;
    std::int32_t tables = 2;

    bool operator==(const Privacy&) const = default;
};

struct PlayerEntry {
    std::string name;
    bool admin = false;

    bool operator==(const PlayerEntry&) const = default;
};

struct ChatLine {
    std::string from;
    std::string text;
    bool admin = false;

    bool operator==(const ChatLine&) const = default;
};

struct Report {
    std::string from;
    std::string name;
    std::string reason;
    std::int64_t daysAgo = 0;

    bool operator==(const Report&) const = default;
};

struct ConversationEntry {
    std::string name;
    std::int64_t unread = 0;

    bool operator==(const ConversationEntry&) const = default;
};

// One line of the messages view's contact list.
struct ConversationView {
    std::string name; // empty for the lobby, "#table" for the table
    std::int64_t unread = 0;
    bool present = false;

    bool operator==(const ConversationView&) const = default;
};

// A table of the table list, or the one the user sits at. In the table list
// `spectators` and `code` stay empty.
struct TableInfo {
    std::int32_t id = 0;
    std::string game;
    std::string host;
    std::vector<std::string> players;
    std::vector<std::string> spectators;
    std::int32_t max = 8;
    bool isPrivate = false; // "private" on the wire
    bool playing = false;
    std::string code;
    bool saved = false;
    std::int32_t round = 0;
    std::vector<std::string> waiting; // players the table waits for

    bool operator==(const TableInfo&) const = default;
};

struct SavedGame {
    std::int64_t id = 0;
    std::string game;
    std::int32_t round = 1;
    std::vector<std::string> players;
    std::int64_t daysAgo = 0;

    bool operator==(const SavedGame&) const = default;
};

struct LeaderboardEntry {
    std::int64_t rank = 0;
    std::string name;
    std::int64_t score = 0;

    bool operator==(const LeaderboardEntry&) const = default;
};

struct Leaderboard {
    std::string game;
    std::string period;
    std::vector<LeaderboardEntry> items;
    bool hasMine = false;
    LeaderboardEntry mine;
    bool loaded = false;

    bool operator==(const Leaderboard&) const = default;
};

struct Invitation {
    std::string from;
    std::string game;
    std::int32_t table = 0;
    bool valid = false;

    bool operator==(const Invitation&) const = default;
};

struct Friend {
    std::string name;
    std::string where = "offline";
    std::int64_t daysAgo = -1;
    std::int32_t table = 0;
    std::string game;
    std::int32_t players = 0;
    std::int32_t max = 0;
    bool isPrivate = false; // "private" on the wire

    bool operator==(const Friend&) const = default;
};

struct FriendsSnapshot {
    std::vector<Friend> friends;
    std::vector<std::string> incoming; // requests received
    std::vector<std::string> outgoing; // requests sent
    bool loaded = false;

    bool operator==(const FriendsSnapshot&) const = default;
};

struct PlayerPresence {
    std::string name;
    bool online = false;

    bool operator==(const PlayerPresence&) const = default;
};

// The answer to a request.
struct Reply {
    std::string type; // the message type: "logged_in", "account_error", "table", ...
    std::string code;
    std::string recovery;
    std::string name; // "name", then every string of "names", joined by ", "
    std::string what;
    std::int64_t number = 0; // "days", else "minutes", else "n", else 0

    bool operator==(const Reply&) const = default;
};

enum class NoticeKind : std::int32_t {
    PlayerJoined = 0,
    PlayerLeft = 1,
    Said = 2,
    Told = 3,
    Warned = 4,
    Muted = 5,
    ReportReceived = 6,
    TableJoined = 7,
    TableParted = 8,
    TableSaid = 9,
    Invited = 10,
    InviteSent = 11,
    FriendRequested = 12,
    FriendAccepted = 13,
    FriendRequestSent = 14,
    FriendAdded = 15,
    FriendRefused = 16,
    FriendCancelled = 17,
    FriendRemoved = 18,
    FriendRequestsWaiting = 19,
    Renamed = 20,
    RenamedSelf = 21,
    TableAway = 22,
    TableBack = 23,
    TableCreated = 24,
    TablePrivacy = 25,
    TableSpectator = 26,
    TableBanned = 27,
    TableHost = 28,
    TableStream = 29,
};

// Something the casino screens announce.
struct Notice {
    NoticeKind kind = NoticeKind::PlayerJoined;
    std::string who;         // the acting or concerned player
    std::string other;       // a second name
    std::string text;        // a text, game or address
    std::int64_t number = 0; // a count, minutes, seconds or flag value
    bool flag = false;
    bool self = false; // `who` is the user

    bool operator==(const Notice&) const = default;
};

// One game message ("archery_..."), for the online game screen and the table menu.
struct GameEvent {
    struct Ranked {
        std::string name;
        std::int32_t total = 0;

        bool operator==(const Ranked&) const = default;
    };
    struct Standing {
        std::string name;
        std::int32_t total = 0;
        std::int32_t roundScore = 0;
        bool alive = true;

        bool operator==(const Standing&) const = default;
    };

    std::string type;
    std::string player;
    std::vector<std::string> names;
    std::vector<Ranked> ranking;
    std::int32_t round = 0;
    std::int32_t requirement = 0;
    std::int32_t arrow = 0;
    std::int32_t points = 0;
    std::int32_t roundScore = 0;
    std::int32_t total = 0;
    double start = 0.0;
    std::int32_t direction = 1;
    bool ended = false;
    bool resumed = false;
    std::vector<Standing> standings;
    bool timeout = false;
    std::int32_t best = 0; // these three only for "archery_place"
    std::int32_t week = 0;
    std::int32_t all = 0;

    bool operator==(const GameEvent&) const = default;
};

} // namespace qbk::net
