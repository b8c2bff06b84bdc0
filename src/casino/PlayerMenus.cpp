/*
 * Offers what one player can do to another: friend actions, messages, reports, moderation and
 * table invitations. Two lists lead to PlayerMenu: PlayersMenu follows the players present by
 * small steps, while the menu of all players is rebuilt as a whole from the client's snapshot.
 * Status and identity are looked up by folded name, and StatusTexts holds the folded friend lists
 * so that a long list need not search the client per line. Choices become requests through the
 * client; changes show later as new revisions, upon which the lists and PlayerMenu renew their
 * lines. The invite menu is built once.
 */
#include "casino/FormRules.h"
#include "casino/Friends.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "casino/SnapshotMenu.h"
#include "casino/Texts.h"
#include "net/FoldName.h"
#include "net/OnlineClient.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>

namespace qbk {
namespace friends {

// The switch has no default, so a compiler can warn when a new Action lacks a key; the return
// after it serves values outside the enumerators.
const char* actionKey(Action action) {
    switch (action) {
    case Action::Message:
        return "platform.friend_message_menu";
    case Action::Request:
        return "platform.friend_request_menu";
    case Action::Accept:
        return "platform.friend_accept_menu";
    case Action::Refuse:
        return "platform.friend_refuse_menu";
    case Action::Cancel:
        return "platform.friend_cancel_menu";
    case Action::Remove:
        return "platform.friend_remove_menu";
    case Action::Join:
        return "platform.friend_join_menu";
    case Action::Invite:
        return "platform.friend_invite_menu";
    }
    return "platform.friend_request_menu";
}

// Tests in the order friend, request received, request sent, stranger, so a name gets the actions
// of one branch. friendStatusText uses the same order, which keeps spoken status and offered
// actions in agreement.
std::vector<Action> friendActions(const net::OnlineClient& client, const std::string& name,
                                  bool withMessage) {
    std::vector<Action> out;
    if (withMessage) out.push_back(Action::Message);
    if (const net::Friend* f = client.findFriend(name)) {
        const bool seated = client.atTable();
        const net::TableInfo& mine = client.currentTable();
        // Say the friend sits at table 7. With the user at no table, Join is offered but not
        // Invite; with the user at table 3 both are, unless table 3 is already playing, which
        // drops Invite; with the user at table 7 neither is.
        if (f->where == "table" && (!seated || f->table != mine.id)) out.push_back(Action::Join);
        const bool atMyTable = seated && f->where == "table" && f->table == mine.id;
        if (f->where != "offline" && seated && !mine.playing && !atMyTable)
            out.push_back(Action::Invite);
        out.push_back(Action::Remove);
    } else if (client.isIncomingRequest(name)) {
        out.push_back(Action::Accept);
        out.push_back(Action::Refuse);
    } else if (client.isOutgoingRequest(name)) {
        out.push_back(Action::Cancel);
    } else {
        out.push_back(Action::Request);
    }
    return out;
}

namespace {

OnlineScreen* topmostOnlineScreen(Context& ctx) {
    return dynamic_cast<OnlineScreen*>(ctx.topmostOnlineScreen());
}

} // namespace

// Most actions only send a request, and the outcome comes later. Remove asks for confirmation
// first, and Join brings the menu stack back before it sends.
void doFriendAction(Context& ctx, Action action, const std::string& name) {
    if (!ctx.online) return;
    net::OnlineClient& client = *ctx.online;
    switch (action) {
    case Action::Request:
        return client.sendNamed("friend_request", name);
    case Action::Accept:
        return client.sendNamed("friend_accept", name);
    case Action::Refuse:
        return client.sendNamed("friend_refuse", name);
    case Action::Cancel:
        return client.sendNamed("friend_cancel", name);
    case Action::Remove:
        ctx.push(
            makeOnlineConfirm(ctx, topmostOnlineScreen(ctx),
                              ctx.lang->format("platform.friend_remove_confirm", {{"name", name}}),
                              [name](Context& c) { c.online->sendNamed("friend_remove", name); }));
        return;
    case Action::Join: {
        OnlineScreen* screen = topmostOnlineScreen(ctx);
        if (!screen) return;
        // Tested at the moment of choosing: friendActions offers Join even while the user's own
        // table is playing, and the refusal is spoken here.
        if (client.atTable() && client.currentTable().playing)
            return online::sayKeyNow(ctx, "platform.join_busy");
        const net::Friend* f = client.findFriend(name);
        if (!f) return;
        const std::int32_t table = f->table;
        // The lobby menu above the online screen takes the table's answer.
        ctx.backTo(ctx.aboveOnlineScreen(screen));
        // Sent after unwinding: answers go to the menu on top, and CasinoMenu::reply opens the
        // table menu for one of type table. A menu left above would take the answer instead.
        client.joinTable(table, "");
        return;
    }
    case Action::Invite:
        return client.invite(name);
    case Action::Message:
        return;
    }
}

std::string friendStatusText(Context& ctx, const std::string& name) {
    return friendStatusText(*ctx.online, *ctx.lang, name);
}

std::string friendStatusText(const net::OnlineClient& client, const Lang& lang,
                             const std::string& name) {
    const char* key = "platform.friend_status_none";
    if (client.findFriend(name))
        key = "platform.friend_status_friend";
    else if (client.isIncomingRequest(name))
        key = "platform.friend_status_received";
    else if (client.isOutgoingRequest(name))
        key = "platform.friend_status_sent";
    return lang.get(key);
}

} // namespace friends

namespace {

using online::field;
using online::label;
using online::sayKeyNow;

// friendStatusText for a whole list at once: the texts and the folded names
// are looked up once per rebuild, not once per player (5,000 in a busy casino).
class StatusTexts {
public:
    // Takes a snapshot: neither the texts nor the sets follow later changes, so an owner that
    // keeps the object must make a new one, as PlayersMenu::follow does when the language or the
    // status revisions differ.
    explicit StatusTexts(Context& ctx)
        : me(net::foldName(ctx.online->name())),
          friendText(ctx.lang->get("platform.friend_status_friend")),
          receivedText(ctx.lang->get("platform.friend_status_received")),
          sentText(ctx.lang->get("platform.friend_status_sent")),
          noneText(ctx.lang->get("platform.friend_status_none")) {
        const net::FriendsSnapshot& f = ctx.online->friends();
        for (const auto& x : f.friends)
            friendNames.insert(net::foldName(x.name));
        for (const auto& x : f.incoming)
            incoming.insert(net::foldName(x));
        for (const auto& x : f.outgoing)
            outgoing.insert(net::foldName(x));
    }

    bool isMe(const std::string& folded) const { return folded == me; }
    const std::string& myName() const { return me; }

    // The folded names whose status differs between `a` and `b`.
    static std::set<std::string> differing(const StatusTexts& a, const StatusTexts& b) {
        std::set<std::string> out;
        // Walks the three sets through pointers to members. set_symmetric_difference needs both
        // ranges sorted, which std::set ensures. If ana moves from incoming in a to friendNames in
        // b, both passes find the name, and out, being a set, keeps it once.
        for (auto part :
             {&StatusTexts::friendNames, &StatusTexts::incoming, &StatusTexts::outgoing})
            std::set_symmetric_difference((a.*part).begin(), (a.*part).end(), (b.*part).begin(),
                                          (b.*part).end(), std::inserter(out, out.end()));
        return out;
    }

    // Expects a name already folded by net::foldName. The order friend, received, sent matches
    // friendStatusText, so the lists and PlayerMenu say the same. The result refers to a member
    // and lasts no longer than this object.
    const std::string& of(const std::string& folded) const {
        if (friendNames.count(folded)) return friendText;
        if (incoming.count(folded)) return receivedText;
        if (outgoing.count(folded)) return sentText;
        return noneText;
    }

private:
    std::string me, friendText, receivedText, sentText, noneText;
    std::set<std::string> friendNames, incoming, outgoing;
};

// A list of players rebuilt from the snapshot, the focus kept on the same name.
class NamesMenu : public SnapshotMenu<std::string> {
public:
    using Fill = std::function<void(Context&, NamesMenu&)>;

    NamesMenu(OnlineScreen* onlineScreen, std::function<std::string()> title, Fill fill)
        : SnapshotMenu(onlineScreen, std::move(title)), fill(std::move(fill)) {}

    struct Target {
        std::string name; // empty: the line has no action
        bool admin = false;
        bool self = false;
    };

    // One line; its label and action refer to it by position, which keeps
    // a rebuild of thousands of lines free of per-line closures on the heap.
    void addLine(std::string line, Target target) {
        // The position shared by the new entries of lines, ids, targets and items. These vectors
        // must grow together, one entry for each here, or a closure would read the text or target
        // of another line.
        const std::size_t i = lines.size();
        lines.push_back(std::move(line));
        ids.push_back(target.name);
        const bool active = !target.name.empty();
        targets.push_back(std::move(target));
        MenuItem item{[this, i] { return lines[i]; }, {}};
        if (active)
            item.action = [this, i](Context& c) {
                const Target chosen = targets[i]; // the action may rebuild this menu
                if (onChoose) onChoose(c, chosen);
            };
        items.push_back(std::move(item));
    }

    std::vector<std::string> lines;
    std::vector<Target> targets;
    std::function<void(Context&, const Target&)> onChoose;

protected:
    // Clears its own vectors but not items and ids, to which addLine appends; those two must be
    // empty when build starts.
    void build(Context& ctx) override {
        const std::size_t size = lines.size();
        lines.clear();
        targets.clear();
        items.reserve(size + 1);
        ids.reserve(size + 1);
        lines.reserve(size + 1);
        targets.reserve(size + 1);
        fill(ctx, *this);
    }

private:
    Fill fill;
};

// The list arrives after the menu opens: a loading line until then, and the
// title and first line said as on opening once it is there.
class AllPlayersMenu : public NamesMenu {
public:
    using NamesMenu::NamesMenu;

    void enter(Context& ctx, bool resumed) override {
        // Opened again with the list of an earlier visit: said once, now.
        if (ctx.online->allPlayersLoaded()) built = true;
        NamesMenu::enter(ctx, resumed);
    }

    void update(Context& ctx, double seconds) override {
        OnlineMenu::update(ctx, seconds);
        // The update above may have gone back to the online screen, even because ctx.online is
        // null, so the top is tested before the client is read.
        if (ctx.top() != this || !ctx.online->allPlayersLoaded()) return;
        if (!built) {
            built = true;
            // Entering anew, not as resumed, is what has title and first line spoken; later
            // changes take the branch below.
            enter(ctx, false);
        } else if (changedSinceBuilt(ctx)) {
            rebuild(ctx);
        }
    }

private:
    bool built = false;
};

// The players present, a line each in the client's order, kept in step with
// the client one join or leave at a time: at 20,000 players a rebuild costs
// milliseconds, a step microseconds. The focus stays on its player.
class PlayersMenu : public OnlineMenu {
public:
    PlayersMenu(Context& ctx, OnlineScreen* onlineScreen)
        : OnlineMenu(onlineScreen, [&ctx] {
              return ctx.lang->format("platform.casino_players",
                                      {{"n", ctx.online->players().size()}});
          }) {}

    void enter(Context& ctx, bool resumed) override {
        // Lines are brought up to date first, so what is said on entering matches the client.
        follow(ctx);
        OnlineMenu::enter(ctx, resumed);
    }

    void update(Context& ctx, double seconds) override {
        OnlineMenu::update(ctx, seconds);
        if (ctx.top() == this && ctx.online) follow(ctx);
    }

    // The lines live in this class, not in items; these four overrides are how the base menu
    // reaches them.
    std::size_t lineCount() const override { return lines.size(); }
    std::string lineLabel(std::size_t i) const override { return lines[i]->text; }
    bool lineChoosable(std::size_t) const override { return true; }
    void chooseLine(Context& ctx, std::size_t i) override {
        if (lines[i]->self) return sayKeyNow(ctx, "platform.account_not_yourself");
        const Line chosen = *lines[i];
        ctx.push(makePlayerMenu(ctx, onlineScreen, chosen.name, chosen.admin));
    }

private:
    // One player as shown. text is computed once and kept, so reading a line costs no formatting
    // or status lookup; makeLine and restate renew it.
    struct Line {
        std::string name, key, text; // key: the folded name
        bool admin = false;
        bool self = false;
    };
    using C = net::OnlineClient;
    static constexpr C::Parts kStatusParts = C::bit(C::Part::Friends) | C::bit(C::Part::Account);

    // Brings the lines to the client's players: step by step when the steps
    // since the last look are known, then one line per player whose status
    // changed; all lines anew after a new list, language or name of the user.
    void follow(Context& ctx) {
        const C& client = *ctx.online;
        const std::uint64_t players = client.revision(C::Part::Players);
        const std::uint64_t statuses = client.revision(kStatusParts);
        // On the first call status_ is null, so sameLang is false and the path leads through a new
        // StatusTexts to rebuild.
        const bool sameLang = status_ && ctx.lang->code == builtLang;
        if (players == builtPlayers && statuses == builtStatuses && sameLang) return;
        std::unique_ptr<StatusTexts> old;
        if (statuses != builtStatuses || !sameLang) {
            old = std::move(status_);
            status_ = std::make_unique<StatusTexts>(ctx);
        }
        // A changed name of the user alters which line is self, and a changed language alters the
        // words in the lines; both call for rebuild rather than steps.
        const bool sameSelf = sameLang && (!old || old->myName() == status_->myName());
        if (!sameSelf || !client.playerChangesSince(builtPlayers, steps)) {
            rebuild(ctx);
        } else {
            // Players first, then statuses: lines inserted by applySteps are made with the new
            // status_, and restate afterwards renews the older lines whose name appears in the
            // difference.
            applySteps(ctx);
            if (old)
                for (const std::string& key : StatusTexts::differing(*old, *status_))
                    restate(ctx, key, client.playersSorted());
        }
        builtPlayers = players;
        builtStatuses = statuses;
        builtLang = ctx.lang->code;
    }

    std::string lineText(Context& ctx, const StatusTexts& status, const Line& line) const {
        std::string text = line.admin
                               ? ctx.lang->format("platform.player_admin", {{"name", line.name}})
                               : line.name;
        if (!line.self) text.append(", ").append(status.of(line.key));
        return text;
    }

    std::unique_ptr<Line> makeLine(Context& ctx, const net::PlayerEntry& p) const {
        auto line = std::make_unique<Line>();
        line->name = p.name;
        line->key = net::foldName(p.name);
        line->admin = p.admin;
        line->self = status_->isMe(line->key);
        line->text = lineText(ctx, *status_, *line);
        return line;
    }

    void rebuild(Context& ctx) {
        // The focused name is copied before clear destroys its line. If that player is gone, the
        // focus falls to the first line.
        const bool had = index < lines.size();
        const std::string focused = had ? lines[index]->name : std::string();
        lines.clear();
        const auto& players = ctx.online->players();
        lines.reserve(players.size());
        for (const auto& p : players)
            lines.push_back(makeLine(ctx, p));
        index = 0;
        if (had) refocus(focused);
    }

    // The steps each apply to the list as it was then; the entries they
    // insert are read from the client's list as it is now, where each stands
    // once every step is in.
    void applySteps(Context& ctx) {
        // Replays the steps on the lines while keeping two things right: index and the positions
        // in fresh. With lines A B C D and the focus on C at 2, inserting at 0 moves index to 3
        // and records 0 as fresh; removing A, now at 1, moves index back to 2, still C, and leaves
        // fresh at 0. Only that line is then made from players[0].
        const auto& players = ctx.online->players();
        // Compared by address, which stays valid while the vector shifts, since lines holds
        // pointers. The name is kept as well, in case that line is removed.
        const Line* focusedLine = index < lines.size() ? lines[index].get() : nullptr;
        const std::string focused = focusedLine ? focusedLine->name : std::string();
        std::vector<std::size_t> fresh; // where the lines of this batch are now
        for (const C::PlayerChange& step : steps) {
            if (step.inserted) {
                const std::size_t at = std::min(step.index, lines.size());
                // Fresh lines at or behind the insertion point have moved one place: a fresh 2
                // becomes 3 when the step inserts at 2.
                for (std::size_t& f : fresh)
                    if (f >= at) ++f;
                fresh.push_back(at);
                // An empty placeholder: a later step may shift or remove it, and its player's
                // place in the client's list is known only after the last step.
                lines.insert(lines.begin() + std::ptrdiff_t(at), std::make_unique<Line>());
                if (focusedLine && at <= index) ++index;
            } else if (step.index < lines.size()) {
                const std::size_t at = step.index;
                // Erases by value: positions in fresh are distinct, so this drops at most the
                // removed line's own entry before those behind it move up.
                std::erase(fresh, at);
                for (std::size_t& f : fresh)
                    if (f > at) --f;
                const Line* gone = lines[at].get();
                if (gone == focusedLine)
                    focusedLine = nullptr;
                else if (focusedLine && at < index)
                    --index;
                lines.erase(lines.begin() + std::ptrdiff_t(at));
            }
        }
        // Equal sizes also mean that the positions in fresh are valid in players, so this must
        // precede the loop.
        if (lines.size() != players.size()) return rebuild(ctx); // a step was missed
        for (std::size_t at : fresh)
            lines[at] = makeLine(ctx, players[at]);
        // The focused line was removed. If the same name came back within this batch it is found
        // again, else the focus is the first line.
        if (!focusedLine) {
            index = 0;
            refocus(focused);
        }
    }

    // The lines of the player of folded name `key` say their status anew;
    // in the server's order they are found by halving.
    void restate(Context& ctx, const std::string& key, bool sorted) {
        // Without order the whole list is walked and the key test below picks the lines. With it,
        // two searches narrow the range, each in about 15 comparisons for 20,000 lines. sorted
        // must mean ascending by folded name, the order in which less compares.
        auto from = lines.begin(), to = lines.end();
        if (sorted) {
            auto less = [](const std::unique_ptr<Line>& l, const std::string& k) {
                return l->key < k;
            };
            from = std::lower_bound(lines.begin(), lines.end(), key, less);
            to = std::upper_bound(
                from, lines.end(), key,
                [](const std::string& k, const std::unique_ptr<Line>& l) { return k < l->key; });
        }
        for (auto it = from; it != to; ++it)
            if ((*it)->key == key) (*it)->text = lineText(ctx, *status_, **it);
    }

    // The first line of the player `name`, as a rebuild finds it.
    void refocus(const std::string& name) {
        // Compares the exact name, not the folded one. When nothing matches, index stays as it
        // was, so callers set it to 0 first.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i]->name == name) {
                index = i;
                return;
            }
    }

    // Held by pointer, so inserting or erasing in a long list moves pointers instead of strings,
    // and a Line keeps its address.
    std::vector<std::unique_ptr<Line>> lines;
    std::unique_ptr<StatusTexts> status_; // the statuses the texts say
    std::vector<C::PlayerChange> steps;
    std::uint64_t builtPlayers = ~std::uint64_t{0};
    std::uint64_t builtStatuses = ~std::uint64_t{0};
    std::string builtLang;
};

// Its lines follow what the user did to the player (a friend request, an
// ignore) while it is open.
class PlayerMenu : public SnapshotMenu<std::string> {
public:
    PlayerMenu(Context& ctx, OnlineScreen* onlineScreen, std::string name, bool admin)
        : SnapshotMenu(onlineScreen, {}), name(std::move(name)), playerAdmin(admin) {
        using C = net::OnlineClient;
        // The table is watched as well as the friend lists, because friendActions reads both to
        // choose Join and Invite.
        watched = C::bit(C::Part::Friends) | C::bit(C::Part::Account) | C::bit(C::Part::Table);
        // Set here rather than passed to the base, because name is not yet constructed when the
        // base is. this->name is the member; the parameter of the same name has been moved from.
        menuTitle = [this, &ctx] {
            return this->name + ", " + friends::friendStatusText(ctx, this->name);
        };
    }

protected:
    void build(Context& ctx) override {
        net::OnlineClient& client = *ctx.online;
        Lang* lang = ctx.lang;
        const std::string who = name;
        auto named = [lang, who](const char* key) {
            return [lang, who, key = std::string(key)] {
                return lang->format(key, {{"name", who}});
            };
        };
        items.push_back({named("platform.player_tell"), [this, who](Context& c) {
                             askOne(c, "platform.player_tell_title", "platform.field_message",
                                    [who](Context& cc, const std::string& text) {
                                        if (!text.empty()) cc.online->tell(who, text);
                                    });
                         }});
        // Each item needs its id in the same order. The ids name the purpose, not the position, so
        // a line can be recognised again when others come or go.
        ids.push_back("tell");
        for (friends::Action action : friends::friendActions(client, who, false)) {
            items.push_back({named(friends::actionKey(action)), [action, who](Context& c) {
                                 c.pop();
                                 friends::doFriendAction(c, action, who);
                             }});
            // Accept, for example, becomes friend 2.
            ids.push_back("friend " + std::to_string(int(action)));
        }
        // One value picks the label and is captured for the action, so the line does what it says.
        // The id ignore is the same in both forms, so the line keeps its identity when the label
        // changes.
        const bool ignored = client.isIgnored(who);
        items.push_back({named(ignored ? "platform.player_unignore" : "platform.player_ignore"),
                         [ignored, who](Context& c) { c.online->ignore(who, !ignored); }});
        ids.push_back("ignore");
        items.push_back({named("platform.player_report"), [this, who](Context& c) {
                             askOne(c, "platform.player_report_title",
                                    "platform.field_report_reason",
                                    [who](Context& cc, const std::string& reason) {
                                        cc.online->report(who, reason);
                                    });
                         }});
        ids.push_back("report");
        // The moderation lines are for an administrator and not offered on a player marked as one;
        // playerAdmin is fixed when the menu opens, while client.admin() is read on each build.
        if (client.admin() && !playerAdmin) {
            items.push_back({named("platform.player_warn"), [this, who](Context& c) {
                                 askOne(c, "platform.player_warn_title", "platform.field_warning",
                                        [who](Context& cc, const std::string& text) {
                                            if (text.empty())
                                                return sayKeyNow(cc, "platform.account_fill_all");
                                            cc.online->warn(who, text);
                                        });
                             }});
            ids.push_back("warn");
            items.push_back({named("platform.player_mute"), [this, who](Context& c) {
                                 askOne(c, "platform.player_mute_title", "platform.field_minutes",
                                        [who](Context& cc, const std::string& text) {
                                            auto n = online::parseNumber(text);
                                            // 0 is refused here because a mute of 0 minutes lifts
                                            // the mute, which has its own line below. The upper
                                            // bound is 7 days of 1440 minutes.
                                            if (!n || *n < 1 || *n > 10080)
                                                return sayKeyNow(cc, "platform.minutes_invalid");
                                            cc.online->mute(who, *n);
                                        });
                             }});
            ids.push_back("mute");
            items.push_back(
                {named("platform.player_unmute"), [who](Context& c) { c.online->mute(who, 0); }});
            ids.push_back("unmute");
            items.push_back(
                {named("platform.player_kick"), [who, lang, screen = onlineScreen](Context& c) {
                     c.push(makeOnlineConfirm(
                         c, screen, lang->format("platform.player_kick_confirm", {{"name", who}}),
                         [who](Context& cc) { cc.online->kick(who); }));
                 }});
            ids.push_back("kick");
            items.push_back({named("platform.player_ban"), [this, who](Context& c) {
                                 askOne(c, "platform.player_ban_title", "platform.field_days",
                                        [who](Context& cc, const std::string& text) {
                                            auto n = online::parseNumber(text);
                                            // 0 is allowed and means a ban without end, as the
                                            // choice of words in OnlineMenu::reply shows.
                                            // Negatives need no test, since parseNumber accepts
                                            // digits and spaces only.
                                            if (!n || *n > 3650)
                                                return sayKeyNow(cc, "platform.days_invalid");
                                            cc.online->ban(who, *n);
                                        });
                             }});
            ids.push_back("ban");
        }
        items.push_back({label(ctx, "platform.back"), [](Context& c) { c.pop(); }});
        ids.push_back("back");
    }

private:
    // Asks for one text and passes it to send, which runs on confirmation while this menu still
    // exists.
    void askOne(Context& ctx, const char* titleKey, const char* fieldKey,
                std::function<void(Context&, const std::string&)> send) {
        ask(ctx, ctx.lang->format(titleKey, {{"name", name}}),
            {field(ctx, fieldKey, FormField::Text)},
            [send = std::move(send)](Context& c, std::vector<FormField> f) {
                send(c, f[0].value);
            });
    }

    std::string name;
    bool playerAdmin;
};

} // namespace

std::unique_ptr<OnlineMenu> makePlayerMenu(Context& ctx, OnlineScreen* onlineScreen,
                                           std::string name, bool admin) {
    return std::make_unique<PlayerMenu>(ctx, onlineScreen, std::move(name), admin);
}

std::unique_ptr<OnlineMenu> makePlayersMenu(Context& ctx, OnlineScreen* onlineScreen) {
    return std::make_unique<PlayersMenu>(ctx, onlineScreen);
}

std::unique_ptr<OnlineMenu> makeAllPlayersMenu(Context& ctx, OnlineScreen* onlineScreen) {
    auto title = [&ctx] {
        // Before the list arrives, the count the casino gave.
        const net::OnlineClient& client = *ctx.online;
        const std::int64_t n = client.allPlayersLoaded()
                                   ? static_cast<std::int64_t>(client.allPlayers().size())
                                   : static_cast<std::int64_t>(client.accounts());
        return ctx.lang->format("platform.all_players_title", {{"n", n}});
    };
    auto menu =
        std::make_unique<AllPlayersMenu>(onlineScreen, title, [](Context& ctx, NamesMenu& m) {
            if (!ctx.online->allPlayersLoaded()) {
                m.addLine(ctx.lang->get("platform.all_players_loading"), {});
                return;
            }
            const StatusTexts status(ctx);
            const std::string online = ctx.lang->get("platform.player_online");
            for (const auto& p : ctx.online->allPlayers()) {
                std::string line = p.name;
                const std::string folded = net::foldName(p.name);
                if (!status.isMe(folded)) line.append(", ").append(status.of(folded));
                if (p.online) line.append(", ").append(online);
                m.addLine(std::move(line), {p.name, false, false});
            }
            if (m.items.empty()) m.addLine(ctx.lang->get("platform.invite_nobody"), {});
        });
    using C = net::OnlineClient;
    // Friends is watched along with the list itself, since the status stands in the text of the
    // lines.
    menu->watched =
        C::bit(C::Part::AllPlayers) | C::bit(C::Part::Friends) | C::bit(C::Part::Account);
    menu->onChoose = [onlineScreen](Context& c, const NamesMenu::Target& t) {
        c.push(makePlayerMenu(c, onlineScreen, t.name, false));
    };
    return menu;
}

// Builds the list once from the players present; later arrivals appear when the menu is opened
// again. The user and those seated at the user's table are left out, compared by folded name on
// both sides.
std::unique_ptr<OnlineMenu> makeInviteMenu(Context& ctx, OnlineScreen* onlineScreen) {
    auto menu = std::make_unique<OnlineMenu>(onlineScreen, label(ctx, "platform.invite_title"));
    const net::OnlineClient& client = *ctx.online;
    const std::string me = net::foldName(client.name());
    for (const auto& p : client.players()) {
        const std::string folded = net::foldName(p.name);
        if (folded == me) continue;
        if (client.atTable()) {
            const auto& seated = client.currentTable().players;
            if (std::any_of(seated.begin(), seated.end(),
                            [&](const std::string& s) { return net::foldName(s) == folded; }))
                continue;
        }
        // Each closure owns a copy of the name, as p refers to the client's list, which may change
        // while the menu is open.
        menu->items.push_back({[name = p.name] { return name; },
                               [name = p.name](Context& c) {
                                   c.online->invite(name);
                                   c.pop();
                               }});
    }
    // Keeps the menu from being empty; the line has no action.
    if (menu->items.empty()) menu->items.push_back({label(ctx, "platform.invite_nobody"), {}});
    return menu;
}

} // namespace qbk
