/*
 * Decides what the side views show and say, and what their keys mean, without touching a window.
 * Client and storage data go in, and lines, rows, page scripts or actions come out. For the
 * conversation page, channelLines builds the lines, pageDocument or pageUpdate turns them into
 * HTML or a script call, and the page's script posts short words back that pageMessage decodes and
 * pageSpeech puts into speech. Little is kept between calls: pageUpdate alone changes a record,
 * the caller's note of what the page already holds.
 */
#include "shell/views/ViewRules.h"

#include "res/Platform.h"

#include "casino/Friends.h"
#include "net/FoldName.h"

#include <nlohmann/json.hpp>
#include <wx/defs.h>

#include <algorithm>
#include <chrono>

namespace qbk {

namespace {

// Being logged in is not enough: the connection must be up as well, or the lists would be read
// from a client that is offline.
bool usable(const net::OnlineClient* client) {
    return client && client->loggedIn() && client->state() == net::ConnectionState::Connected;
}

std::string dumpJson(const nlohmann::json& value) {
    // Another player's text may not be valid UTF-8; it must never throw here.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* const kPageStyle = "body{font-family:'Segoe UI',sans-serif;font-size:1.1em;margin:1em}"
                               "h1,h2,p{font-size:1em;margin:.4em 0}"
                               "h1{font-weight:bold}"
                               "h2{font-weight:normal;margin-left:2em}";

// Keys inside the page reach the program as messages to the "qbk" handler;
// digits and letters by their physical key, whatever the layout prints.
// With our own voice on (no screen reader), the page keeps a reading place,
// the line last reached: the focus entering the page lands on it (the first
// line at first), arrows move it line by line and H / Shift+H by heading,
// and each line reached is posted to be said. With a screen reader, enter()
// puts the focus on the conversation as a document described by its first
// line, which the reader then says and browses itself.
const char* const kPageScript = R"JS(
var own=false,cur=null,away=true;
function line(l){var e=document.createElement(l.level==1?'h1':l.level==2?'h2':'p');e.textContent=l.text;return e;}
function add(ls){var m=document.getElementById('m');for(var i=0;i<ls.length;i++)m.appendChild(line(ls[i]));}
function set(title,ls){document.title=title;var m=document.getElementById('m');while(m.firstChild)m.removeChild(m.firstChild);add(ls);}
function post(m){if(window.qbk)window.qbk.postMessage(m);}
function ownVoice(on){own=on;}
function place(){var m=document.getElementById('m');return cur&&cur.parentNode===m?cur:null;}
function reach(e,kind){cur=e;e.tabIndex=-1;e.focus();post(kind+e.textContent);}
function head(e){return /^H[12]$/.test(e.tagName);}
function step(forward,heads){
var m=document.getElementById('m'),at=place(),e=at;
if(!m.firstElementChild)return post('empty');
if(!at){e=m.firstElementChild;if(!heads||head(e))return reach(e,'say:');}
do e=forward?e.nextElementSibling:e.previousElementSibling;while(e&&heads&&!head(e));
if(e)reach(e,'say:');else reach(at||m.firstElementChild,forward?'last:':'first:');
}
function enter(){
if(own||!document.hasFocus())return;
var m=document.getElementById('m'),f=m.firstElementChild,o=document.getElementById('at');
if(o)o.removeAttribute('id');
if(f){f.id='at';m.setAttribute('aria-describedby','at');}
if(document.activeElement)document.activeElement.blur();
m.setAttribute('role','document');m.setAttribute('aria-label',document.title);m.tabIndex=-1;m.focus();
}
window.addEventListener('blur',function(ev){if(ev.target===window)away=true;});
window.addEventListener('focus',function(ev){
if(ev.target!==window||!away)return;
away=false;
if(!own)return;
var e=place()||document.getElementById('m').firstElementChild;
if(e)reach(e,'enter:');else post('empty');
});
document.addEventListener('keydown',function(e){
var c=e.code||'',m=null,d=/^(Digit|Numpad)[0-9]$/.test(c);
var letters={KeyI:'invite',KeyJ:'joininvite',KeyH:'tableprivate',KeyE:'spectator'};
if(e.key==='Tab')m=e.shiftKey?'backtab':'tab';
else if(e.ctrlKey&&!e.altKey&&d)m='view'+c.charAt(c.length-1);
else if(e.ctrlKey&&!e.shiftKey&&!e.altKey&&letters[c])m=letters[c];
else if(e.ctrlKey&&!e.altKey&&c==='KeyP')m=e.shiftKey?'streamtitle':'stream';
else if(e.key==='Escape')m='view1';
else if(e.altKey&&e.key==='F4')m='quit';
if(m!==null){e.preventDefault();post(m);return;}
if(!own||e.ctrlKey||e.altKey||e.metaKey)return;
if(!e.shiftKey&&(e.key==='ArrowDown'||e.key==='ArrowUp'))step(e.key==='ArrowDown',false);
else if(c==='KeyH')step(!e.shiftKey,true);
else return;
e.preventDefault();
},true);
)JS";

} // namespace

// An empty name is the casino channel and "#table" the table's; both return before the unread
// count and the presence are added. Only a player's entry carries those, in that order after the
// name.
std::string contactText(const Lang& lang, const net::ConversationView& contact) {
    if (contact.name.empty()) return lang.get("platform.messages_casino");
    if (contact.name == "#table") return lang.get("platform.messages_table");
    std::string out = contact.name;
    if (contact.unread > 0)
        out += ", " + lang.format("platform.messages_unread", {{"n", contact.unread}});
    if (contact.present) out += ", " + lang.get("platform.messages_present");
    return out;
}

// Builds the texts in the order of the contacts, so an index into one is an index into the other.
// The first contact with the selected name sets the index.
ContactsChoice contactsFor(const Lang& lang, const std::vector<net::ConversationView>& contacts,
                           const std::string& selected) {
    ContactsChoice out;
    bool found = false;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        out.texts.push_back(contactText(lang, contacts[i]));
        if (!found && contacts[i].name == selected) {
            out.index = static_cast<int>(i);
            found = true;
        }
    }
    // An empty selection is the casino channel and is not reported as lost, even when no contact
    // carries that name.
    out.lostSelected = !found && !selected.empty();
    return out;
}

// The level tells who speaks: 0 is a notice of the program, 1 a line of the user, 2 a line of
// somebody else. pageUpdate relies on 0 being used for notices alone. The result is never empty,
// so the page has a line to read in each state.
std::vector<PageLine> channelLines(const net::OnlineClient* client, const Lang& lang,
                                   std::string_view channel) {
    if (!client || !client->loggedIn()) return {{0, lang.get("platform.messages_offline")}};
    if (!client->hasHistory(channel)) return {{0, lang.get("platform.messages_loading")}};
    std::vector<PageLine> out;
    const std::string me = net::foldName(client->name());
    for (const net::ChatLine& l : client->messages(channel))
        out.push_back({net::foldName(l.from) == me ? 1 : 2,
                       lang.format("platform.chat_line", {{"name", l.from}, {"text", l.text}})});
    if (out.empty()) out.push_back({0, lang.get("platform.casino_no_messages")});
    return out;
}

// Escapes for element text and for attribute values in double quotes. Single quotes are left as
// they are, so an attribute filled with the result must not be delimited by them.
std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string linesJson(const std::vector<PageLine>& lines) {
    // nlohmann::json keeps members sorted: "level" before "text", as the page expects.
    nlohmann::json array = nlohmann::json::array();
    for (const PageLine& l : lines)
        array.push_back({{"level", l.level}, {"text", l.text}});
    return dumpJson(array);
}

// Writes the first lines straight into the body, so the page has content before any script call.
// The script is inserted unescaped and must therefore not contain a closing script tag.
std::string pageDocument(const Lang& lang, const std::vector<PageLine>& lines) {
    std::string html = "<!DOCTYPE html><html lang=\"" + escapeHtml(lang.code) +
                       "\"><head><meta charset=\"utf-8\"><title>" +
                       escapeHtml(lang.get("platform.messages_conversation")) + "</title><style>" +
                       kPageStyle + "</style></head><body><div id=\"m\">";
    for (const PageLine& l : lines) {
        // The same choice as line() in the page's script. Both must agree, because the script
        // finds headings by their tag when it moves by H.
        const char* tag = l.level == 1 ? "h1" : l.level == 2 ? "h2" : "p";
        html += std::string("<") + tag + ">" + escapeHtml(l.text) + "</" + tag + ">";
    }
    html += std::string("</div><script>") + kPageScript + "</script></body></html>";
    return html;
}

// Returns the cheapest script that brings the page from `shown` to `lines`, or an empty string
// when nothing differs. With A and B shown and A, B, C wanted, it is add() with C alone; if A has
// dropped off the front, the start no longer matches and set() replaces everything. Appending
// matters for reading: the page's reading place is an element, which add() leaves alone and set()
// removes.
std::string pageUpdate(PageShown& shown, const std::string& channel, std::vector<PageLine> lines,
                       bool forced, const Lang& lang) {
    std::string script;
    const bool sameChannel = shown.channel == channel;
    // The size test comes before std::equal, which would otherwise read past the end of a shorter
    // `lines`. A notice at the front rules out appending, since "loading" or "no messages" has to
    // disappear once real messages arrive.
    if (!forced && sameChannel && shown.lines.size() < lines.size() && !shown.lines.empty() &&
        shown.lines.front().level != 0 &&
        std::equal(shown.lines.begin(), shown.lines.end(), lines.begin())) {
        const std::vector<PageLine> added(lines.begin() + shown.lines.size(), lines.end());
        script = "add(" + linesJson(added) + ");";
    } else if (forced || !sameChannel || shown.lines != lines) {
        script = "set(" + dumpJson(lang.get("platform.messages_conversation")) + "," +
                 linesJson(lines) + ");";
    }
    // The record changes even before the script has run, so the caller has to run what is
    // returned; the next call assumes that the page holds these lines.
    shown.lines = std::move(lines);
    shown.channel = channel;
    return script;
}

namespace {

PageMessage pageMessageOf(PageMessage::Kind kind, int digit = -1, Action action = Action::None) {
    PageMessage m;
    m.kind = kind;
    m.digit = digit;
    m.action = action;
    return m;
}

} // namespace

// Decodes the words that post() sends from the page's script; the two sides must keep the same
// spelling. A word that matches nothing gives a default PageMessage.
PageMessage pageMessage(std::string_view message) {
    if (message == "tab") return pageMessageOf(PageMessage::FocusLine);
    // Must stand before the general "view" test, which would also accept "view2" and report a
    // switch to view 2 instead of moving the focus to the contacts.
    if (message == "backtab" || message == "view2")
        return pageMessageOf(PageMessage::FocusContacts);
    // Exactly one digit may follow, so "view5" gives 5 while "view" and "view12" fall through.
    if (message.size() == 5 && message.substr(0, 4) == "view" && message[4] >= '0' &&
        message[4] <= '9')
        return pageMessageOf(PageMessage::SwitchView, message[4] - '0');
    struct Global {
        std::string_view message;
        Action action;
    };
    static const Global globals[] = {
        {"stream", Action::Stream},
        {"streamtitle", Action::StreamInfo},
        {"invite", Action::Invite},
        {"joininvite", Action::AcceptInvite},
        {"tableprivate", Action::TablePrivate},
        {"spectator", Action::Spectate},
    };
    for (const Global& g : globals)
        if (message == g.message) return pageMessageOf(PageMessage::Global, -1, g.action);
    if (message == "quit") return pageMessageOf(PageMessage::Quit);
    // An edge of -1 means that the page could not go further back, 1 that it could not go further
    // on, and 0 an ordinary line. `follows` is set only for the line that is read as the focus
    // enters the page.
    struct Said {
        std::string_view prefix;
        int edge;
        bool follows;
    };
    static const Said said[] = {
        {"say:", 0, false}, {"first:", -1, false}, {"last:", 1, false}, {"enter:", 0, true}};
    // substr shortens itself to what is there, so a message shorter than the prefix simply fails
    // to match. "last:Hello" gives the text "Hello" with edge 1. Only the prefix is cut off, so
    // colons within the line survive.
    for (const Said& p : said)
        if (message.substr(0, p.prefix.size()) == p.prefix) {
            PageMessage m = pageMessageOf(PageMessage::Say);
            m.text = message.substr(p.prefix.size());
            m.edge = p.edge;
            m.follows = p.follows;
            return m;
        }
    // Sent when the page has no line to land on. The text stays empty, which pageSpeech turns into
    // the "no messages" phrase.
    if (message == "empty") return pageMessageOf(PageMessage::Say);
    return {};
}

// For an edge it calls listEdgeText with a count of 1 and selection 0: a list of one entry is at
// both its ends, so either direction passes the checks there and the text gets its "first" or
// "last" in front.
std::string pageSpeech(const Lang& lang, const PageMessage& message) {
    if (message.kind != PageMessage::Say) return {};
    if (message.text.empty()) return lang.get("platform.casino_no_messages");
    if (message.edge == 0) return message.text;
    // The page's edges are said as a list's.
    return listEdgeText(lang, message.edge, 1, 0, message.text);
}

// False for an empty text and for one made of spaces only; any other character, a tab included,
// counts as content.
bool sendable(std::string_view text) {
    return text.find_first_not_of(' ') != std::string_view::npos;
}

// A lookup that gives back the key itself counts as having no name, and the bare id is used
// instead.
std::string gameName(const Lang& lang, const std::string& id) {
    const std::string key = id + ".name";
    std::string text = lang.get(key);
    return text == key ? id : text;
}

// Any value of `where` other than the three tested is worded as offline. There a negative daysAgo
// gives the line without a day, 0 the one for today, and 3 the one that counts three days.
std::string friendLine(const Lang& lang, const net::Friend& f) {
    if (f.where == "casino") return lang.format("platform.friend_where_casino", {{"name", f.name}});
    if (f.where == "table") {
        std::string out = lang.format(
            "platform.friend_where_table",
            {{"name", f.name}, {"game", gameName(lang, f.game)}, {"n", f.players}, {"max", f.max}});
        if (f.isPrivate) out += ", " + lang.get("platform.table_private");
        return out;
    }
    if (f.where == "playing")
        return lang.format("platform.friend_where_playing",
                           {{"name", f.name}, {"game", gameName(lang, f.game)}});
    if (f.daysAgo < 0) return lang.format("platform.friend_where_offline", {{"name", f.name}});
    if (f.daysAgo > 0)
        return lang.format("platform.friend_where_offline_days",
                           {{"name", f.name}, {"n", f.daysAgo}});
    return lang.format("platform.friend_where_offline_today", {{"name", f.name}});
}

// The order is a contract with friendsRows, whose section number is the position in this list: 0
// friends, 1 requests, 2 present, 3 all accounts.
std::vector<std::string> friendsSections(const Lang& lang, std::uint64_t accounts) {
    return {lang.get("platform.friends_list"), lang.get("platform.friends_requests"),
            lang.get("platform.friends_present"),
            lang.format("platform.friends_all", {{"n", static_cast<std::int64_t>(accounts)}})};
}

// Makes one row per person, with the name as the row's identity and the text as what is read. A
// row with an empty name is a notice and stands for nobody. The result always has at least one
// row.
std::vector<FriendsRow> friendsRows(const net::OnlineClient* client, const Lang& lang,
                                    int section) {
    if (!usable(client)) return {{"", lang.get("platform.friends_not_connected")}};
    const net::OnlineClient& c = *client;
    const std::string me = net::foldName(c.name());
    std::vector<FriendsRow> rows;
    // The phrase for an empty section. Each case may replace it, so that a list still on its way
    // says "loading" and not that there is nobody.
    const char* none = "platform.friends_nobody";
    switch (section) {
    case 1:
        for (const std::string& n : c.friends().incoming)
            rows.push_back({n, lang.format("platform.friends_request_in", {{"name", n}})});
        for (const std::string& n : c.friends().outgoing)
            rows.push_back({n, lang.format("platform.friends_request_out", {{"name", n}})});
        none = c.friends().loaded ? "platform.friends_requests_none" : "platform.friends_loading";
        break;
    case 2:
        // The user's own entry is left out, compared by folded name.
        for (const net::PlayerEntry& p : c.players())
            if (net::foldName(p.name) != me)
                rows.push_back(
                    {p.name, p.name + ", " + friends::friendStatusText(c, lang, p.name)});
        break;
    case 3: {
        const std::string online = lang.get("platform.player_online");
        for (const net::PlayerPresence& p : c.allPlayers()) {
            if (net::foldName(p.name) == me) continue;
            std::string text = p.name + ", " + friends::friendStatusText(c, lang, p.name);
            if (p.online) text += ", " + online;
            rows.push_back({p.name, std::move(text)});
        }
        if (!c.allPlayersLoaded()) none = "platform.friends_loading";
        break;
    }
    // Takes section 0 and also any number outside the list, such as -1 for no choice.
    default:
        for (const net::Friend& f : c.friends().friends)
            rows.push_back({f.name, friendLine(lang, f)});
        none = c.friends().loaded ? "platform.friends_none" : "platform.friends_loading";
        break;
    }
    if (rows.empty()) rows.push_back({"", lang.get(none)});
    return rows;
}

// Finds the smallest change that turns the shown rows into the fresh ones. The same names in the
// same order need only their changed texts rewritten, which leaves the selection alone. Otherwise
// the list is refilled and the selected person is looked up by name: with Ann, Bob and Cat shown
// and Bob selected, a fresh list of Bob and Cat gives select 0.
RowsChange rowsChange(const std::vector<FriendsRow>& shown, const std::vector<FriendsRow>& fresh,
                      int selection) {
    RowsChange change;
    bool sameNames = fresh.size() == shown.size();
    for (std::size_t i = 0; sameNames && i < fresh.size(); ++i)
        sameNames = fresh[i].name == shown[i].name;
    // Notices share the empty name, so a lone "loading" row that becomes a lone "nobody" row is
    // rewritten in place.
    if (sameNames) {
        for (std::size_t i = 0; i < fresh.size(); ++i)
            if (fresh[i].text != shown[i].text) change.rewrite.push_back(i);
        return change;
    }
    change.refill = true;
    // Without a valid selection there is no name to look for, and `select` keeps its default, as
    // it also does when the person is gone from the fresh rows.
    if (selection < 0 || static_cast<std::size_t>(selection) >= shown.size()) return change;
    const std::string& noted = shown[selection].name;
    for (std::size_t i = 0; i < fresh.size(); ++i)
        if (fresh[i].name == noted) {
            change.select = static_cast<int>(i);
            break;
        }
    return change;
}

// Gives the ranking as lines, or a single notice when there is none to show: not logged in, still
// loading, or empty.
std::vector<std::string> onlineLeaderboardLines(const net::OnlineClient* client, const Lang& lang,
                                                const LeaderboardChoice& choice) {
    if (!client || !client->loggedIn()) return {lang.get("platform.leaderboard_not_connected")};
    const net::Leaderboard& board = client->leaderboard();
    // The client holds one board at a time. Right after the user picks another game or period it
    // is still the previous one, so it counts as loading until both match the choice.
    if (!board.loaded || board.game != choice.game || board.period != choice.period)
        return {lang.get("platform.leaderboard_loading")};
    if (board.items.empty()) return {lang.get("platform.leaderboard_empty")};
    const std::string me = net::foldName(client->name());
    // Also reports through `mine` whether the entry is the user's, so that the loop can tell if
    // the user is already listed.
    auto lineOf = [&](const net::LeaderboardEntry& e, bool& mine) {
        std::string text = lang.format("platform.leaderboard_line",
                                       {{"rank", e.rank}, {"name", e.name}, {"score", e.score}});
        mine = net::foldName(e.name) == me;
        return mine ? lang.format("platform.leaderboard_you", {{"line", text}}) : text;
    };
    std::vector<std::string> lines;
    bool mineListed = false;
    for (const net::LeaderboardEntry& e : board.items) {
        bool mine = false;
        lines.push_back(lineOf(e, mine));
        mineListed = mineListed || mine;
    }
    // A user ranked below the listed entries still gets a line, with the rank from the board:
    // after a list of ranks 1 to 10 the last line may be rank 57. The mineListed test keeps the
    // user from appearing twice.
    if (board.hasMine && !mineListed) {
        bool mine = false;
        std::string text = lineOf(board.mine, mine);
        // `mine` is the user's own entry even when its name is spelled otherwise.
        if (!mine) text = lang.format("platform.leaderboard_you", {{"line", text}});
        lines.push_back(std::move(text));
    }
    return lines;
}

// Midnight UTC of the Monday on or before `now`, in seconds. Day 0 of the epoch was a Thursday, so
// (d + 3) % 7 is the number of days since Monday: day 4, a Monday, gives 0 and day 10, a Sunday,
// gives 6, and both lead to day 4. `now` must not be negative, since the division rounds towards
// zero.
std::int64_t weekStart(std::int64_t now) {
    const std::int64_t d = now / 86400;
    return (d - (d + 3) % 7) * 86400;
}

// Counts calendar days, not spans of 24 hours: from 23:50 to 00:10 is one day, although only
// twenty minutes passed. Negative when `then` lies on a later date.
std::int64_t localDaysBetween(std::time_t then, std::time_t now) {
    auto localDay = [](std::time_t t) {
        const std::tm tm = platform::localTime(t);
        // The local calendar date as a day number, whatever the offset.
        const std::chrono::year_month_day date{std::chrono::year(tm.tm_year + 1900),
                                               std::chrono::month(tm.tm_mon + 1),
                                               std::chrono::day(tm.tm_mday)};
        return static_cast<std::int64_t>(std::chrono::sys_days(date).time_since_epoch().count());
    };
    return localDay(now) - localDay(then);
}

// Expects the scores from highest to lowest, since ranks come from the order alone. Equal scores
// share a rank and the next one skips ahead: 90, 80, 80, 70 rank 1, 2, 2, 4.
std::vector<std::string> offlineLeaderboardLines(const Lang& lang,
                                                 const std::vector<ScoreEntry>& scores,
                                                 std::int64_t highScore, const std::string& period,
                                                 std::int64_t now) {
    const std::int64_t start = period == "week" ? weekStart(now) : 0;
    std::vector<std::string> lines;
    std::int64_t rank = 0, counted = 0, previous = 0;
    for (const ScoreEntry& e : scores) {
        // Skipped before counting, so the ranks of a week start at 1 whatever older scores stand
        // above.
        if (e.when < start) continue;
        ++counted;
        if (counted == 1 || e.score != previous) rank = counted;
        previous = e.score;
        const std::int64_t days = localDaysBetween(e.when, now);
        // A time on a later date than `now`, as after the clock was set back, is worded as today.
        std::string when = days <= 0 ? lang.get("platform.leaderboard_today")
                           : days == 1
                               ? lang.get("platform.leaderboard_yesterday")
                               : lang.format("platform.leaderboard_days_ago", {{"n", days}});
        lines.push_back(lang.format("platform.leaderboard_offline_line",
                                    {{"rank", rank}, {"score", e.score}, {"when", when}}));
    }
    // With no single scores kept, a stored high score still gives one line, without a day because
    // none is known. It is left out for the week, as nothing tells when it was reached.
    if (lines.empty() && period == "all" && scores.empty() && highScore > 0)
        lines.push_back(lang.format("platform.leaderboard_offline_best",
                                    {{"rank", std::int64_t{1}}, {"score", highScore}}));
    if (lines.empty()) lines.push_back(lang.get("platform.leaderboard_offline_empty"));
    return lines;
}

// -1 for keys that go towards the first entry, 1 for those towards the last, 0 for the rest. A
// held modifier makes it 0, so Shift+Down or Ctrl+Home is no edge key.
int edgeDirection(const KeyFacts& key) {
    if (heldModifiers(key) != 0) return 0;
    switch (key.code) {
    case WXK_HOME:
    case WXK_UP:
    case WXK_NUMPAD_HOME:
    case WXK_NUMPAD_UP:
        return -1;
    case WXK_END:
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_END:
        return 1;
    default:
        return 0;
    }
}

// Speaks only when the selection is at the end the key points to: with 5 entries, direction 1 and
// selection 4 give "last" and the entry, while selection 2 gives nothing. An empty list or no
// selection gives nothing either. A single entry answers in both directions.
std::string listEdgeText(const Lang& lang, int direction, int count, int selection,
                         const std::string& entry) {
    if (direction == 0 || count <= 0 || selection < 0 || selection >= count) return {};
    if (direction < 0 && selection != 0) return {};
    if (direction > 0 && selection != count - 1) return {};
    return lang.get(direction < 0 ? "platform.first" : "platform.last") + ", " + entry;
}

Action sideViewShortcut(const KeyFacts& key) {
    const int held = heldModifiers(key);
    if (key.code == 'P' && held == ModControl) return Action::Stream;
    if (key.code == 'P' && held == (ModControl | ModShift)) return Action::StreamInfo;
    if (held != ModControl) return Action::None;
    switch (key.code) {
    case 'E':
        return Action::Spectate;
    case 'H':
        return Action::TablePrivate;
    case 'I':
        return Action::Invite;
    case 'J':
        return Action::AcceptInvite;
    default:
        return Action::None;
    }
}

} // namespace qbk
