/*
 * Runs one session with the game server on the clock that tick() advances. connect() opens the
 * transport, tick() greets the server, passes its messages on and enforces the time limits, and
 * disconnect() or fail() closes the transport and clears the session. Requests are JSON objects
 * with their type under "t" and go through request(), which drops them unless the state and log-in
 * allow them. Snapshot changes are counted per part by changed(), so screens compare revisions,
 * while bounded queues hand over one-time events. players_, playerKeys_ and the log of player
 * steps must change together.
 */
#include "net/OnlineClient.h"

#include "net/FoldName.h"
#include "net/MessageFields.h"
#include "res/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qbk::net {

using json = nlohmann::json;

std::string_view logWord(ConnectionState state) {
    switch (state) {
    case ConnectionState::Offline:
        return "offline";
    case ConnectionState::Connecting:
        return "connecting";
    case ConnectionState::Connected:
        return "connected";
    case ConnectionState::Failed:
        return "failed";
    case ConnectionState::Lost:
        return "lost";
    case ConnectionState::UpdateRequired:
        return "update required";
    case ConnectionState::Kicked:
        return "kicked";
    }
    // Reached only for a value outside the listed states. With no default label, compilers that
    // check switches can report a state added later but not named here.
    return "?";
}

namespace {

json message(std::string_view type) {
    json out = json::object();
    out["t"] = type;
    return out;
}

// For requests about one player or account; callers add further members to the returned object
// before sending it.
json named(std::string_view type, std::string_view name) {
    json out = message(type);
    out["name"] = name;
    return out;
}

} // namespace

// Opens nothing: the account file is first read by connect(), not here.
OnlineClient::OnlineClient(Transport& transport, AccountFile& account, ServerAddress server)
    : transport_(transport), account_(account), server_(std::move(server)) {}

// May still send "bye" and closes the transport, which is why the transport has to outlive the
// client.
OnlineClient::~OnlineClient() {
    disconnect();
}

// --- Lifecycle -------------------------------------------------------------

void OnlineClient::connect(std::string_view language) {
    // Ends a session still running, with its "bye", so the new one starts with empty queues and
    // lists.
    disconnect();
    // The file is read once per client. Later connects keep the name and token in memory, so a
    // token forgotten meanwhile is not brought back from disk.
    if (!accountRead_) {
        readAccount();
        accountRead_ = true;
    }
    language_ = std::string(language);
    state_ = ConnectionState::Connecting;
    // Both limits count from now: the welcome limit from connectStarted_, the silence limit from
    // lastReceived_, which would otherwise still hold a time from the previous session.
    connectStarted_ = clock_;
    lastReceived_ = clock_;
    log("online: connecting to " + server_.host);
    transport_.connect(server_.host, server_.port, server_.path);
}

void OnlineClient::disconnect() {
    if (state_ == ConnectionState::Connecting || state_ == ConnectionState::Connected)
        log("online: disconnected by the player");
    // Must come before close(), and only once welcomed; a connection still being made is closed
    // without a word.
    if (state_ == ConnectionState::Connected) send(message("bye"));
    transport_.close();
    state_ = ConnectionState::Offline;
    resetSession();
}

// The end of a session that the player did not ask for: no "bye" is sent, and the given state
// stays visible afterwards, where disconnect() leaves Offline.
void OnlineClient::fail(ConnectionState state, std::string_view reason) {
    log("online: " + std::string(logWord(state)) + " (" + logSafe(reason) + ")");
    transport_.close();
    state_ = state;
    resetSession();
}

// Clears what belongs to one connection. The name, token, remember choice, leaderboard, saved
// games, reports and invitation are not touched, so they outlive a reconnect. Replies and notices
// not yet polled are lost.
void OnlineClient::resetSession() {
    privacyKnown_ = false;
    tableStream_.clear();
    pendingLogin_ = Reply{};
    loginPending_ = false;
    busy_ = false;
    loggedIn_ = false;
    replies_.clear();
    notices_.clear();
    players_.clear();
    playerKeys_.clear();
    lobbyChat_.clear();
    conversations_.clear();
    conversationKeys_.clear();
    histories_.clear();
    historyUse_.clear();
    overflowLogged_ = false;
    openConversation_.clear();
    tables_.clear();
    tableChat_.clear();
    turnPlayer_.clear();
    gameEvents_.clear();
    atTable_ = false;
    friends_ = FriendsSnapshot{};
    friendsSeen_ = false;
    friendsRefreshWanted_ = false;
    allPlayers_.clear();
    allPlayersLoaded_ = false;
    // Revisions are moved on, not set back to zero: a screen holding an old number must see a
    // difference, and a restarted count could reach that same number again.
    for (unsigned p = 0; p < unsigned(Part::Count); ++p)
        changed(Part(p));
    // Comes after both player lists are emptied, because it checks playerKeys_ for order; it also
    // makes older player revisions unusable for stepwise updates.
    playersReplaced();
}

void OnlineClient::tick(double dt) {
    clock_ += dt;
    Transport::Event event;
    // A bounded number per tick, so that a backlog (after a modal dialog)
    // never stalls the window; the rest waits for the next ticks.
    std::size_t handled = 0;
    // The state is tested again before each event because handling one can end the session. The
    // count is tested before poll(), so that an event beyond the limit stays in the transport
    // instead of being taken out and lost.
    while ((state_ == ConnectionState::Connecting || state_ == ConnectionState::Connected) &&
           handled++ < kEventsPerTick && transport_.poll(event)) {
        switch (event.kind) {
        case Transport::EventKind::Opened: {
            json hello = message("hello");
            hello["protocol"] = 1;
            hello["client"] = kClientVersion;
            hello["platform"] = kPlatform;
            hello["language"] = language_;
            // Sent directly: the state is still Connecting until the server's welcome, and
            // request() would drop it.
            send(hello);
            break;
        }
        case Transport::EventKind::Message:
            // Any message counts as a sign of life, even one that handleMessage() makes nothing
            // of.
            lastReceived_ = clock_;
            handleMessage(event.text);
            break;
        case Transport::EventKind::Closed:
            // The same closing means Lost after the welcome and Failed before it; the argument is
            // worked out before fail() changes state_.
            fail(state_ == ConnectionState::Connected ? ConnectionState::Lost
                                                      : ConnectionState::Failed,
                 event.text);
            break;
        }
    }
    // The limits are checked after the events. If the window stood still for 90 seconds with
    // messages waiting, they first set lastReceived_ to the new clock, so the 60-second silence
    // limit does not end a live session.
    if (state_ == ConnectionState::Connecting) {
        if (clock_ - connectStarted_ > kWelcomeLimit)
            fail(ConnectionState::Failed, "no welcome in time");
    } else if (state_ == ConnectionState::Connected) {
        if (clock_ - lastReceived_ > kSilenceLimit) {
            fail(ConnectionState::Lost, "server silent");
        } else if (friendsRefreshWanted_ && loggedIn_ &&
                   clock_ - lastFriendsRequest_ >= kFriendsSpacing) {
            // At most one of the friends request and the ping goes out per tick. Sending this
            // clears the wanted flag, so a ping that is due follows on the next tick.
            requestFriends();
        } else if (clock_ >= nextPing_) {
            // Counted from now, not from the missed time: with the clock at 90 and a ping due at
            // 20, one ping goes out and the next is due at 110, instead of a burst to catch up.
            nextPing_ = clock_ + kPingInterval;
            json ping = message("ping");
            ping["id"] = ++pingCounter_;
            send(ping);
        }
    }
}

bool OnlineClient::idle() const {
    return replies_.empty() && notices_.empty() && gameEvents_.empty() &&
           !transport_.eventsWaiting();
}

// --- Queues ----------------------------------------------------------------

namespace {

// Leaves `out` untouched when the queue is empty.
template <class T> bool take(std::deque<T>& queue, T& out) {
    if (queue.empty()) return false;
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

} // namespace

bool OnlineClient::pollNotice(Notice& out) {
    return take(notices_, out);
}
bool OnlineClient::pollReply(Reply& out) {
    return take(replies_, out);
}
bool OnlineClient::pollGameEvent(GameEvent& out) {
    return take(gameEvents_, out);
}

namespace {

// Makes room before adding, so the queue does not grow past `limit`. The callers here all pass
// overflowLogged_, so one line is logged per session, naming whichever queue overflowed first.
template <class T>
void pushBounded(std::deque<T>& queue, T item, std::size_t limit, bool& logged, const char* what) {
    if (queue.size() >= limit) {
        queue.pop_front();
        if (!logged) log(std::string("online: too many ") + what + " waiting, the oldest dropped");
        logged = true;
    }
    queue.push_back(std::move(item));
}

} // namespace

void OnlineClient::queueNotice(Notice notice) {
    pushBounded(notices_, std::move(notice), kMaxNotices, overflowLogged_, "notices");
}

void OnlineClient::queueReplyOnly(Reply reply) {
    pushBounded(replies_, std::move(reply), kMaxReplies, overflowLogged_, "replies");
}

void OnlineClient::queueGameEvent(GameEvent event) {
    pushBounded(gameEvents_, std::move(event), kMaxGameEvents, overflowLogged_, "game events");
}

// --- Conversations ---------------------------------------------------------

void OnlineClient::keepHistory(const std::string& key, std::vector<ChatLine> lines) {
    // The newest lines that fit both bounds.
    std::size_t bytes = 0;
    // Walks back from the newest line; `first` ends as the index of the oldest line kept.
    std::size_t first = lines.size();
    while (first > 0 && lines.size() - first < kHistoryLines) {
        const ChatLine& line = lines[first - 1];
        std::size_t size = line.from.size() + line.text.size();
        // Stops at the first line that does not fit, even if older ones are shorter, so the kept
        // lines have no gap. With lines of 100000 bytes, two fit in 262144 and the third would
        // make 300000. A newest line over the bound alone leaves an empty history, which
        // hasHistory() still reports as present.
        if (bytes + size > kHistoryBytes) break;
        bytes += size;
        --first;
    }
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(first));
    histories_[key] = std::move(lines);
    // The key must stand in historyUse_ once. A stale earlier entry would reach the front and
    // erase a history that was used recently.
    auto used = std::find(historyUse_.begin(), historyUse_.end(), key);
    if (used != historyUse_.end()) historyUse_.erase(used);
    historyUse_.push_back(key);
    // The key just added is at the back, so it is not the one dropped.
    while (historyUse_.size() > kHistoriesKept) {
        histories_.erase(historyUse_.front());
        historyUse_.pop_front();
    }
}

// The entry takes the spelling in `name` but keeps its unread count. The returned reference is
// good only until conversations_ next changes.
ConversationEntry& OnlineClient::conversationToTop(const std::string& key, std::string_view name) {
    auto at = std::find(conversationKeys_.begin(), conversationKeys_.end(), key);
    ConversationEntry entry{std::string(name), 0};
    if (at != conversationKeys_.end()) {
        // The position is kept as a number because it serves both vectors, and the unread count is
        // copied before the erase destroys the entry.
        auto index = at - conversationKeys_.begin();
        entry.unread = conversations_[std::size_t(index)].unread;
        conversations_.erase(conversations_.begin() + index);
        conversationKeys_.erase(at);
    } else if (conversations_.size() >= kConversationsListed) {
        // A new conversation pushes out the one at the bottom, the least recently moved to the
        // top; both vectors lose it together so that their indices still match.
        conversations_.pop_back();
        conversationKeys_.pop_back();
    }
    conversations_.insert(conversations_.begin(), std::move(entry));
    conversationKeys_.insert(conversationKeys_.begin(), key);
    return conversations_.front();
}

// --- Sending ---------------------------------------------------------------

void OnlineClient::send(const json& message) {
    // Keys come out sorted (json's object is an ordered map); replace, so that
    // broken UTF-8 typed by the user cannot throw out of a request.
    transport_.send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The gate for requests. A dropped one leaves busy_ as it was, since no reply would come to clear
// it. `need` is a set of bits: LoggedIn adds a condition, Busy an effect after sending. A busy
// client is not stopped from sending more.
bool OnlineClient::request(json message, unsigned need) {
    if (state_ != ConnectionState::Connected) return false;
    if ((need & LoggedIn) && !loggedIn_) return false;
    send(message);
    if (need & Busy) busy_ = true;
    return true;
}

void OnlineClient::login(std::string_view name, std::string_view password, bool remember) {
    json m = named("login", name);
    m["password"] = password;
    // Follows the same condition as the request: a log-in that is dropped must not change the
    // choice made for the current account. registerAccount() and recover() do likewise.
    if (state_ == ConnectionState::Connected) remember_ = remember;
    request(std::move(m), Busy);
}

void OnlineClient::registerAccount(std::string_view name, std::string_view password,
                                   bool remember) {
    json m = named("register", name);
    m["password"] = password;
    if (state_ == ConnectionState::Connected) remember_ = remember;
    request(std::move(m), Busy);
}

void OnlineClient::recover(std::string_view name, std::string_view recoveryKey,
                           std::string_view newPassword, bool remember) {
    json m = named("recover", name);
    m["recovery"] = recoveryKey;
    m["password"] = newPassword;
    if (state_ == ConnectionState::Connected) remember_ = remember;
    request(std::move(m), Busy);
}

// Sends token_ as it stands, empty when no account is remembered; hasToken() tells beforehand.
void OnlineClient::resume() {
    json m = message("resume");
    m["token"] = token_;
    request(std::move(m), Busy);
}

// Only asks: loggedIn_, name_ and token_ are unchanged when this returns.
void OnlineClient::logout() {
    request(message("logout"), Busy);
}

void OnlineClient::changePassword(std::string_view oldPassword, std::string_view newPassword) {
    json m = message("change_password");
    m["old"] = oldPassword;
    m["new"] = newPassword;
    request(std::move(m), Busy);
}

void OnlineClient::deleteAccount(std::string_view password) {
    json m = message("delete_account");
    m["password"] = password;
    request(std::move(m), Busy);
}

void OnlineClient::rename(std::string_view name) {
    request(named("rename", name));
}

// privacy_ keeps its old values here; the settings passed in are sent, not stored.
void OnlineClient::setPrivacy(const Privacy& privacy) {
    json m = message("set_privacy");
    m["messages"] = privacy.messages;
    m["invites"] = privacy.invites;
    m["joins"] = privacy.joins;
    m["presence"] = privacy.presence;
    m["tables"] = privacy.tables;
    request(std::move(m), LoggedIn);
}

void OnlineClient::say(std::string_view text) {
    json m = message("say");
    m["text"] = text;
    request(std::move(m));
}

void OnlineClient::tell(std::string_view name, std::string_view text) {
    json m = named("tell", name);
    m["text"] = text;
    request(std::move(m));
}

void OnlineClient::openConversation(std::string_view name) {
    // Stored folded, so it compares with conversation keys and not with names as displayed.
    openConversation_ = foldName(name);
    if (!name.empty() && name != "#table") request(named("conversation", name));
}

void OnlineClient::requestFriends() {
    // The flag and the time change only when the request really went out, so a dropped one stays
    // wanted. A request made by hand also delays the automatic one: sent at 10.0, the next comes
    // at 12.0 or later.
    if (request(message("friends"), LoggedIn)) {
        friendsRefreshWanted_ = false;
        lastFriendsRequest_ = clock_;
    }
}

void OnlineClient::sendNamed(std::string_view type, std::string_view name) {
    static constexpr std::string_view kTypes[] = {
        "friend_request", "friend_accept", "friend_refuse", "friend_cancel", "friend_remove"};
    // `type` becomes the message's "t", so without this list a caller could send any kind of
    // request through here.
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) return;
    request(named(type, name));
}

void OnlineClient::requestAllPlayers() {
    request(message("all_players"));
}

void OnlineClient::ignore(std::string_view name, bool on) {
    request(named(on ? "ignore" : "unignore", name), Busy);
}

void OnlineClient::report(std::string_view name, std::string_view reason) {
    json m = named("report", name);
    m["reason"] = reason;
    request(std::move(m), Busy);
}

void OnlineClient::invite(std::string_view name) {
    request(named("invite", name));
}

void OnlineClient::createTable(std::string_view game, std::int32_t max, bool isPrivate) {
    json m = message("create_table");
    m["game"] = game;
    m["max"] = max;
    m["private"] = isPrivate;
    request(std::move(m), Busy);
}

void OnlineClient::joinTable(std::int32_t id, std::string_view code) {
    json m = message("join_table");
    m["id"] = id;
    m["code"] = code;
    request(std::move(m), Busy);
}

void OnlineClient::leaveTable() {
    request(message("leave_table"), Busy);
}
void OnlineClient::startTable() {
    request(message("start_table"));
}

void OnlineClient::tableSay(std::string_view text) {
    json m = message("table_say");
    m["text"] = text;
    request(std::move(m));
}

void OnlineClient::toggleSpectator() {
    request(message("toggle_spectator"), LoggedIn);
}

void OnlineClient::setTablePrivate(bool isPrivate) {
    json m = message("set_table_private");
    m["private"] = isPrivate;
    request(std::move(m), LoggedIn);
}

void OnlineClient::banFromTable(std::string_view name) {
    request(named("ban_from_table", name), LoggedIn);
}

void OnlineClient::addBot() {
    request(message("add_bot"));
}
void OnlineClient::removeBot() {
    request(message("remove_bot"));
}
void OnlineClient::callTester() {
    request(message("call_tester"));
}

void OnlineClient::shareStream(std::string_view address) {
    json m = message("table_stream");
    m["url"] = address;
    request(std::move(m), LoggedIn);
}

void OnlineClient::stopTableStream() {
    request(message("table_stream_stop"), LoggedIn);
}
void OnlineClient::saveGame() {
    request(message("save_game"));
}
void OnlineClient::requestSavedGames() {
    request(message("saved_games"), Busy);
}

void OnlineClient::openSaved(std::int64_t id) {
    json m = message("open_saved");
    m["id"] = id;
    request(std::move(m), Busy);
}

void OnlineClient::deleteSaved(std::int64_t id) {
    json m = message("delete_saved");
    m["id"] = id;
    request(std::move(m), Busy);
}

void OnlineClient::requestLeaderboard(std::string_view game, std::string_view period) {
    // Tested here as well as in request(), because otherwise a request that is then dropped would
    // already have emptied the leaderboard.
    if (state_ != ConnectionState::Connected) return;
    // Asking again for the same game and period keeps the old rows on show until the answer comes.
    if (game != leaderboard_.game || period != leaderboard_.period) {
        leaderboard_ = Leaderboard{};
        leaderboard_.game = std::string(game);
        leaderboard_.period = std::string(period);
        changed(Part::Leaderboard);
    }
    json m = message("leaderboard");
    m["game"] = game;
    m["period"] = period;
    request(std::move(m));
}

void OnlineClient::archeryAim() {
    request(message("archery_aim"));
}

void OnlineClient::archeryDraw(bool cancel) {
    request(message(cancel ? "archery_cancel" : "archery_draw"));
}

void OnlineClient::archeryShoot(double elapsedSeconds) {
    json m = message("archery_shoot");
    // json would write NaN or infinity as null, which no server reads as a time.
    m["elapsed"] = std::isfinite(elapsedSeconds) ? elapsedSeconds : 0.0;
    request(std::move(m));
}

void OnlineClient::archeryQuit() {
    request(message("archery_quit"));
}
void OnlineClient::requestReports() {
    request(message("reports"), Busy);
}

void OnlineClient::warn(std::string_view name, std::string_view text) {
    json m = named("warn", name);
    m["text"] = text;
    request(std::move(m), Busy);
}

void OnlineClient::mute(std::string_view name, std::int64_t minutes) {
    json m = named("mute", name);
    m["minutes"] = minutes;
    request(std::move(m), Busy);
}

void OnlineClient::kick(std::string_view name) {
    request(named("kick", name), Busy);
}

void OnlineClient::ban(std::string_view name, std::int64_t days) {
    json m = named("ban", name);
    m["days"] = days;
    request(std::move(m), Busy);
}

void OnlineClient::unban(std::string_view name) {
    request(named("unban", name), Busy);
}

bool OnlineClient::acceptInvitation() {
    // The connection is tested before the invitation is used up, so one that arrives at a bad
    // moment can still be accepted later.
    if (!invitation_.valid || state_ != ConnectionState::Connected) return false;
    // Cleared before joining, so a second call returns false and sends nothing. The table number
    // stays readable for the request below.
    invitation_.valid = false;
    changed(Part::Invitation);
    joinTable(invitation_.table, "");
    return true;
}

// --- Queries ---------------------------------------------------------------

bool OnlineClient::isMe(std::string_view name) const {
    return foldName(name) == foldName(name_);
}

bool OnlineClient::isIgnored(std::string_view name) const {
    // ignored_ is looked up by folded name, so names have to be folded before they are put in.
    return ignored_.count(foldName(name)) != 0;
}

// The pointer leads into friends_ and is void once that snapshot is replaced or reset; it is not
// for keeping across ticks.
const Friend* OnlineClient::findFriend(std::string_view name) const {
    std::string key = foldName(name);
    for (const auto& f : friends_.friends)
        if (foldName(f.name) == key) return &f;
    return nullptr;
}

namespace {

bool containsFolded(const std::vector<std::string>& names, std::string_view name) {
    std::string key = foldName(name);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return foldName(n) == key; });
}

} // namespace

bool OnlineClient::isIncomingRequest(std::string_view name) const {
    return containsFolded(friends_.incoming, name);
}

bool OnlineClient::isOutgoingRequest(std::string_view name) const {
    return containsFolded(friends_.outgoing, name);
}

// Returns copies, which stay valid when chat changes. An unknown conversation and an empty one
// both give an empty list; hasHistory() tells them apart.
std::vector<ChatLine> OnlineClient::messages(std::string_view channel) const {
    if (channel.empty()) return {lobbyChat_.begin(), lobbyChat_.end()};
    if (channel == "#table") return tableChat_;
    auto it = histories_.find(foldName(channel));
    return it == histories_.end() ? std::vector<ChatLine>{} : it->second;
}

bool OnlineClient::hasHistory(std::string_view channel) const {
    if (channel.empty() || channel == "#table") return true;
    return histories_.count(foldName(channel)) != 0;
}

std::vector<ConversationView> OnlineClient::conversationList() const {
    std::vector<ConversationView> out;
    out.push_back({"", 0, true});
    if (atTable_) out.push_back({"#table", 0, true});
    // The lobby's and the table's names count as listed: a conversation
    // under either would be taken for them.
    std::unordered_set<std::string> seen{foldName(name_), "", "#table"};
    // The views point into playerKeys_, which nothing changes during this call.
    std::unordered_set<std::string_view> present(playerKeys_.begin(), playerKeys_.end());
    for (const auto& c : conversations_) {
        std::string key = foldName(c.name);
        // The user's own name is in `seen` from the start, so it is left out here and among the
        // players below; a name met twice is listed once.
        if (!seen.insert(key).second) continue;
        out.push_back({c.name, c.unread, present.count(key) != 0});
    }
    // Only players without a conversation are added, in the order of the players list and with
    // nothing unread.
    for (std::size_t i = 0; i < players_.size(); ++i)
        if (seen.insert(playerKeys_[i]).second) out.push_back({players_[i].name, 0, true});
    return out;
}

// --- Players list ----------------------------------------------------------

std::uint64_t OnlineClient::revision(Parts parts) const {
    // Part revisions only grow, so changes cannot cancel out in the sum. For Players and Tables
    // the mask is 1 + 8 = 9; with revisions 7 and 4 the sum is 11, and a change to the tables
    // makes it 12.
    std::uint64_t sum = 0;
    for (unsigned p = 0; p < unsigned(Part::Count); ++p)
        if (parts & bit(Part(p))) sum += revisions_[p];
    return sum;
}

bool OnlineClient::playerChangesSince(std::uint64_t since, std::vector<PlayerChange>& out) const {
    out.clear();
    // A reader that is up to date gets true and no steps. With the log starting after 40 and
    // holding 41 to 43, a reader at 41 gets 42 and 43, one at 40 gets all three, and one at 39 or
    // 44 must read the whole list.
    if (since < playerChangesFrom_ || since > revision(Part::Players)) return false;
    for (const PlayerChange& step : playerChanges_)
        if (step.revision > since) out.push_back(step);
    return true;
}

// Call it after players_ and playerKeys_ are both in their new state. The log then starts at the
// new revision, so a reader from before the replacement is refused.
void OnlineClient::playersReplaced() {
    changed(Part::Players);
    playerChanges_.clear();
    playerChangesFrom_ = revision(Part::Players);
    // Checked only here, as single inserts and removals keep a sorted list sorted. A list that
    // arrived unsorted is searched in full until the next replacement.
    playersSorted_ = std::is_sorted(playerKeys_.begin(), playerKeys_.end());
}

// Goes with exactly one insertion or removal, so that step revisions have no gaps. Applied in
// order, each index fits the list as it was at that moment.
void OnlineClient::playerStep(std::size_t index, bool inserted) {
    changed(Part::Players);
    playerChanges_.push_back({revision(Part::Players), index, inserted});
    if (playerChanges_.size() > kPlayerChangesKept) {
        // The start moves to the revision of the dropped step. After steps 41 to 297, which are
        // 257, step 41 goes: a reader at 41 can still be served with 42 to 297, one at 40 cannot.
        playerChangesFrom_ = playerChanges_.front().revision;
        playerChanges_.pop_front();
    }
}

void OnlineClient::removePlayer(const std::string& key) {
    std::size_t from = 0, to = playerKeys_.size();
    // In a sorted list equal names stand together, so only that range is walked; otherwise the
    // range is the whole list.
    if (playersSorted_) {
        auto range = std::equal_range(playerKeys_.begin(), playerKeys_.end(), key);
        from = std::size_t(range.first - playerKeys_.begin());
        to = std::size_t(range.second - playerKeys_.begin());
    }
    // Runs backwards so that an erase does not shift entries still to be checked. For equal names
    // at 3 and 4 the steps recorded are 4, then 3, each right when applied in turn. The test comes
    // before the decrement takes effect, so it also ends properly at 0.
    for (std::size_t i = to; i-- > from;) {
        if (playerKeys_[i] != key) continue;
        playerKeys_.erase(playerKeys_.begin() + std::ptrdiff_t(i));
        players_.erase(players_.begin() + std::ptrdiff_t(i));
        playerStep(i, false);
    }
}

void OnlineClient::insertPlayer(PlayerEntry player) {
    // Before the first folded name that sorts after the newcomer's, so a
    // newcomer goes after equal names. The server keeps its list in that
    // order, and then the place is found by halving.
    std::string key = foldName(player.name);
    auto after = [&](const std::string& k) { return k > key; };
    // Both searches stop at the first key greater than the newcomer's. With anna, bob, bob, dave,
    // a third bob goes in at 3.
    auto at = playersSorted_ ? std::upper_bound(playerKeys_.begin(), playerKeys_.end(), key)
                             : std::find_if(playerKeys_.begin(), playerKeys_.end(), after);
    // Taken as a number before the insertion, which makes `at` invalid; players_ and the recorded
    // step need the same place.
    auto index = at - playerKeys_.begin();
    playerKeys_.insert(at, std::move(key));
    players_.insert(players_.begin() + index, std::move(player));
    playerStep(std::size_t(index), true);
}

// For use after players_ was replaced as a whole, and before playersReplaced(), which judges the
// order by these keys.
void OnlineClient::rebuildPlayerKeys() {
    playerKeys_.clear();
    playerKeys_.reserve(players_.size());
    for (const auto& p : players_)
        playerKeys_.push_back(foldName(p.name));
}

// --- Account ---------------------------------------------------------------

void OnlineClient::readAccount() {
    auto stored = account_.read();
    if (!stored) return;
    // The token is a login: it goes to the server that issued it and to no
    // other. Files from before the server was recorded came from the built-in one.
    bool ours = stored->server.empty() ? server_.isBuiltIn() : stored->server == server_.key();
    if (!ours) {
        log("online: the remembered account belongs to another server, not used");
        // The file itself is left as it is; the client just starts without a name and token.
        return;
    }
    token_ = std::move(stored->token);
    name_ = std::move(stored->name);
    remember_ = true;
}

// Records the server's key next to the token, which readAccount() compares before it uses the
// token again.
void OnlineClient::writeAccount() {
    account_.write(name_, token_, server_.key());
}

// Clears the token in memory as well as the file, so resume() cannot send it again; name_ is kept.
void OnlineClient::forgetAccount() {
    token_.clear();
    remember_ = false;
    account_.forget();
}

} // namespace qbk::net
