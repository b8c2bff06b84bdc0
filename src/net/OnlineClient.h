#pragma once
// The session with the game server: the connection state machine, the
// greeting and keep-alive, a snapshot of the casino kept up to date from the
// server's messages, one method per request, and three queues (notices,
// replies, game events) that the screens empty at their own pace.
//
// Window thread only, driven by tick(); the transport's receive thread
// reaches the client only through the transport's event queue.

#include "net/AccountFile.h"
#include "net/Protocol.h"
#include "net/ServerAddress.h"
#include "net/Transport.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::net {

class OnlineClient {
public:
    static constexpr std::string_view kClientVersion = QBK_PROGRAM_VERSION;
    static constexpr std::string_view kPlatform = "linux";
    static constexpr double kWelcomeLimit = 15.0; // seconds from connect to "welcome"
    static constexpr double kSilenceLimit = 60.0; // seconds without any message
    static constexpr double kPingInterval = 20.0;
    static constexpr double kFriendsSpacing = 2.0;    // between automatic friends requests
    static constexpr std::size_t kChatLines = 50;     // lobby and table chat
    static constexpr std::size_t kHistoryLines = 200; // per private conversation
    // Bounds that a flooding server cannot push past.
    static constexpr std::size_t kHistoryBytes = 256u << 10; // text per conversation
    static constexpr std::size_t kHistoriesKept = 50;        // the least recently used goes
    static constexpr std::size_t kConversationsListed = 500; // most recent first
    static constexpr std::size_t kEventsPerTick = 200;       // a backlog spreads over ticks
    static constexpr std::size_t kMaxNotices = 500;          // each queue drops its oldest
    static constexpr std::size_t kMaxReplies = 100;
    static constexpr std::size_t kMaxGameEvents = 2000;

    // The transport and the account file are not owned and must outlive the client.
    OnlineClient(Transport& transport, AccountFile& account, ServerAddress server);
    ~OnlineClient();
    OnlineClient(const OnlineClient&) = delete;
    OnlineClient& operator=(const OnlineClient&) = delete;

    // Lifecycle.
    void connect(std::string_view language);
    void disconnect();
    // `dt`: seconds since the previous tick; the client's only clock.
    void tick(double dt);

    // Queues: move the oldest element into `out`; false when empty.
    bool pollNotice(Notice& out);
    bool pollReply(Reply& out);
    bool pollGameEvent(GameEvent& out);

    // Connection.
    ConnectionState state() const { return state_; }
    const std::string& language() const { return language_; }
    const std::string& kickReason() const { return kickReason_; }
    std::int64_t banDays() const { return banDays_; }
    double clock() const { return clock_; }
    bool busy() const { return busy_; }
    // Nothing waits to be taken: no event in the transport, no notice, reply
    // or game event in the client. The window's ticks may then rest, since
    // the transport wakes them for the next event.
    bool idle() const;
    bool remember() const { return remember_; }
    bool loggedIn() const { return loggedIn_; }
    bool admin() const { return admin_; }
    const std::string& name() const { return name_; }
    const std::string& loginName() const { return loginName_; }
    // The token itself never leaves the client; "resume" sends it.
    bool hasToken() const { return !token_.empty(); }
    const Privacy& privacy() const { return privacy_; }
    bool privacyKnown() const { return privacyKnown_; }

    // Snapshot. `revision` grows with every change; compare it to rebuild.
    std::uint64_t revision() const { return revision_; }
    // The snapshot's parts, each with its own revision, so that a screen
    // redoes its lines only for what it shows.
    enum class Part : unsigned {
        Players,       // players(), accounts()
        Friends,       // friends()
        Lobby,         // lobbyChat()
        Tables,        // tables()
        Table,         // currentTable(), atTable(), the table's chat, turn and stream
        Account,       // name, administrator flag, privacy, ignored(), log-in state
        Conversations, // conversations() and their histories
        AllPlayers,    // allPlayers()
        Saved,         // savedGames()
        Leaderboard,   // leaderboard()
        Reports,       // reports()
        Invitation,    // invitation()
        Count
    };
    using Parts = unsigned; // one bit per Part
    static constexpr Parts bit(Part p) { return 1u << unsigned(p); }
    // The sum of the parts' revisions: it moves whenever one of them changes.
    std::uint64_t revision(Parts parts) const;
    std::uint64_t revision(Part part) const { return revisions_[unsigned(part)]; }

    // One step of the players list: the entry at `index` was inserted or
    // removed. Each step moves the players' revision by one, to `revision`.
    struct PlayerChange {
        std::uint64_t revision;
        std::size_t index;
        bool inserted;
    };
    static constexpr std::size_t kPlayerChangesKept = 256;
    // players() is in folded-name order (as the server sends it).
    bool playersSorted() const { return playersSorted_; }
    // The steps after players revision `since`, oldest first, into `out`;
    // false when they are no longer all known (the list was replaced, or
    // more steps than are kept): then the list must be read whole.
    bool playerChangesSince(std::uint64_t since, std::vector<PlayerChange>& out) const;
    const std::vector<PlayerEntry>& players() const { return players_; }
    const std::deque<ChatLine>& lobbyChat() const { return lobbyChat_; }
    std::uint64_t accounts() const { return accounts_; }
    const std::set<std::string>& ignored() const { return ignored_; }
    const std::vector<Report>& reports() const { return reports_; }
    const std::vector<ConversationEntry>& conversations() const { return conversations_; }
    const std::string& openConversationName() const { return openConversation_; }
    const std::vector<TableInfo>& tables() const { return tables_; }
    const TableInfo& currentTable() const { return currentTable_; }
    bool atTable() const { return atTable_; }
    const std::vector<ChatLine>& tableChat() const { return tableChat_; }
    const std::string& turnPlayer() const { return turnPlayer_; }
    std::int32_t currentArrow() const { return currentArrow_; }
    const std::string& tableStream() const { return tableStream_; }
    const std::vector<SavedGame>& savedGames() const { return savedGames_; }
    const Leaderboard& leaderboard() const { return leaderboard_; }
    const Invitation& invitation() const { return invitation_; }
    const FriendsSnapshot& friends() const { return friends_; }
    bool friendsSeen() const { return friendsSeen_; }
    bool friendsRefreshWanted() const { return friendsRefreshWanted_; }
    const std::vector<PlayerPresence>& allPlayers() const { return allPlayers_; }
    bool allPlayersLoaded() const { return allPlayersLoaded_; }

    // Queries; names are compared folded.
    bool isIgnored(std::string_view name) const;
    const Friend* findFriend(std::string_view name) const;
    bool isIncomingRequest(std::string_view name) const;
    bool isOutgoingRequest(std::string_view name) const;
    // "" is the lobby, "#table" the table, anything else a conversation.
    std::vector<ChatLine> messages(std::string_view channel) const;
    bool hasHistory(std::string_view channel) const;
    // The lobby, the table when at one, then conversations (most recent
    // first) and the other players present; never the user.
    std::vector<ConversationView> conversationList() const;
    // Joins the table of a valid invitation, once; false when there is none
    // or the client is not connected.
    bool acceptInvitation();

    // Requests. Each is sent only while Connected (some only when logged in)
    // and is otherwise dropped without a word. Those marked busy set busy()
    // until their reply arrives.
    void login(std::string_view name, std::string_view password, bool remember); // busy
    void registerAccount(std::string_view name, std::string_view password,
                         bool remember); // busy
    void recover(std::string_view name, std::string_view recoveryKey, std::string_view newPassword,
                 bool remember);                                                     // busy
    void resume();                                                                   // busy
    void logout();                                                                   // busy
    void changePassword(std::string_view oldPassword, std::string_view newPassword); // busy
    void deleteAccount(std::string_view password);                                   // busy
    void rename(std::string_view name);
    void setPrivacy(const Privacy& privacy); // logged in
    void say(std::string_view text);
    void tell(std::string_view name, std::string_view text);
    // Always records the open conversation ("" the lobby, "#table" the
    // table); asks for a player's history when connected.
    void openConversation(std::string_view name);
    void requestFriends(); // logged in
    // `type`: "friend_request", "friend_accept", "friend_refuse",
    // "friend_cancel" or "friend_remove"; any other is dropped.
    void sendNamed(std::string_view type, std::string_view name);
    void requestAllPlayers();
    void ignore(std::string_view name, bool on);                 // busy
    void report(std::string_view name, std::string_view reason); // busy
    void invite(std::string_view name);
    void createTable(std::string_view game, std::int32_t max, bool isPrivate); // busy
    void joinTable(std::int32_t id, std::string_view code);                    // busy
    void leaveTable();                                                         // busy
    void startTable();
    void tableSay(std::string_view text);
    void toggleSpectator();                   // logged in
    void setTablePrivate(bool isPrivate);     // logged in
    void banFromTable(std::string_view name); // logged in
    void addBot();
    void removeBot();
    void callTester();
    void shareStream(std::string_view address); // logged in
    void stopTableStream();                     // logged in
    void saveGame();
    void requestSavedGames();          // busy
    void openSaved(std::int64_t id);   // busy
    void deleteSaved(std::int64_t id); // busy
    // A new game or period empties the leaderboard record at once; answers
    // for an earlier choice are dropped.
    void requestLeaderboard(std::string_view game, std::string_view period);
    void archeryAim();
    void archeryDraw(bool cancel);
    void archeryShoot(double elapsedSeconds);
    void archeryQuit();
    void requestReports();                                   // busy
    void warn(std::string_view name, std::string_view text); // busy
    void mute(std::string_view name, std::int64_t minutes);  // busy
    void kick(std::string_view name);                        // busy
    void ban(std::string_view name, std::int64_t days);      // busy
    void unban(std::string_view name);                       // busy

    std::uint64_t pingCounter() const { return pingCounter_; }

private:
    struct Handlers; // the server messages, in OnlineMessages.cpp
    friend struct Handlers;

    enum Need : unsigned { None = 0, Busy = 1, LoggedIn = 2 };
    // Sends `message` (a JSON object with "t") when Connected and, with
    // LoggedIn, logged in; sets busy with Busy. False when dropped.
    bool request(nlohmann::json message, unsigned need = None);
    void send(const nlohmann::json& message);

    void handleMessage(const std::string& text);
    void fail(ConnectionState state, std::string_view reason);
    void resetSession();
    void changed(Part part) {
        ++revision_;
        ++revisions_[unsigned(part)];
    }
    // The players list was replaced: the steps before it no longer apply.
    void playersReplaced();
    void playerStep(std::size_t index, bool inserted);
    // Removes every entry of folded name `key`, recording each step.
    void removePlayer(const std::string& key);

    // Account file (account.json).
    void readAccount();
    void writeAccount();
    void forgetAccount();

    void queueNotice(Notice notice);
    void queueReplyOnly(Reply reply);
    void queueGameEvent(GameEvent event);
    // Stores a conversation's lines, cut to its bounds, as the most recently used.
    void keepHistory(const std::string& key, std::vector<ChatLine> lines);
    // Moves a conversation to the top of the list, creating it.
    ConversationEntry& conversationToTop(const std::string& key, std::string_view name);

    bool isMe(std::string_view name) const;
    void insertPlayer(PlayerEntry player);
    void rebuildPlayerKeys();

    Transport& transport_;
    AccountFile& account_;
    ServerAddress server_;

    ConnectionState state_ = ConnectionState::Offline;
    std::string language_;
    std::string kickReason_;
    std::int64_t banDays_ = 0;
    double clock_ = 0.0;
    double connectStarted_ = 0.0;
    double lastReceived_ = 0.0;
    double nextPing_ = 0.0;
    std::uint64_t pingCounter_ = 0;
    bool busy_ = false;
    bool accountRead_ = false;
    bool remember_ = false;
    bool loggedIn_ = false;
    bool admin_ = false;
    std::string name_;
    std::string loginName_;
    std::string token_;
    Privacy privacy_;
    bool privacyKnown_ = false;

    std::vector<PlayerEntry> players_;
    std::vector<std::string> playerKeys_; // folded players_[i].name, kept in step
    bool playersSorted_ = true;           // playerKeys_ in order: names found by halving
    std::deque<PlayerChange> playerChanges_;
    std::uint64_t playerChangesFrom_ = 0; // players revision the steps start after
    std::deque<ChatLine> lobbyChat_;
    std::uint64_t accounts_ = 0;
    std::set<std::string> ignored_;
    std::vector<Report> reports_;
    std::vector<ConversationEntry> conversations_;
    std::vector<std::string> conversationKeys_; // folded conversations_[i].name, kept in step
    std::map<std::string, std::vector<ChatLine>> histories_; // by folded name
    std::deque<std::string> historyUse_;                     // keys, least recently used first
    std::string openConversation_;
    std::uint64_t revision_ = 0;
    std::uint64_t revisions_[unsigned(Part::Count)] = {};
    std::vector<TableInfo> tables_;
    TableInfo currentTable_;
    bool atTable_ = false;
    std::vector<ChatLine> tableChat_;
    std::string turnPlayer_;
    std::int32_t currentArrow_ = 0;
    std::string tableStream_;
    std::vector<SavedGame> savedGames_;
    Leaderboard leaderboard_;
    Invitation invitation_;
    FriendsSnapshot friends_;
    bool friendsSeen_ = false;
    bool friendsRefreshWanted_ = false;
    double lastFriendsRequest_ = -10.0;
    std::vector<PlayerPresence> allPlayers_;
    bool allPlayersLoaded_ = false;

    std::deque<Reply> replies_;
    std::deque<Notice> notices_;
    std::deque<GameEvent> gameEvents_;
    bool overflowLogged_ = false; // once per session
    Reply pendingLogin_;
    bool loginPending_ = false;
};

} // namespace qbk::net
