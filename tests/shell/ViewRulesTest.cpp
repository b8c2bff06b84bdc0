// The side views' lines, page scripts and keys, on the online client over the
// in-process transport: what each view shows for the server's messages and
// what it sends, without a display.

#include "shell/views/ViewRules.h"
#include "../casino/CasinoFixture.h"
#include "res/TestSystem.h"

#include <wx/defs.h>

#include <cstdlib>
#include <ctime>

namespace qbk::test {
namespace {

// The two overloads below flatten lines and rows to strings, so a whole list is compared at once
// and a failure prints readable text.
class ViewRulesTest : public CasinoTest {
protected:
    // The level goes in front, as in "2 Marian: hi", so a comparison covers who spoke as well as
    // the words: 2 is another player, 1 the user's own line, 0 a notice.
    std::vector<std::string> texts(const std::vector<PageLine>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            out.push_back(std::to_string(l.level) + " " + l.text);
        return out;
    }
    // The player's name stands before the bar and the shown text after it. A notice belongs to no
    // player, so its string starts with the bar.
    std::vector<std::string> texts(const std::vector<FriendsRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.name + "|" + r.text);
        return out;
    }
};

TEST_F(ViewRulesTest, ChannelLinesFollowTheClient) {
    // Missing lines are explained by three different notices: offline before the login, no
    // messages in the lobby after it, and loading for a private conversation whose history has not
    // come yet.
    EXPECT_EQ(texts(channelLines(&client, lang, "")),
              (std::vector<std::string>{"0 " + text("platform.messages_offline")}));
    login("Robin");
    EXPECT_EQ(texts(channelLines(&client, lang, "")),
              (std::vector<std::string>{"0 " + text("platform.casino_no_messages")}));
    EXPECT_EQ(texts(channelLines(&client, lang, "Marian")),
              (std::vector<std::string>{"0 " + text("platform.messages_loading")}));
    // Markup stays as it came at this stage; escaping belongs to the step that builds the page.
    server(R"({"t":"said","from":"Marian","text":"<script>alert(1)</script>"})");
    // The name differs in case from the login "Robin" and still counts as the user's own, hence
    // level 1 below. The server's spelling is what is shown.
    server(R"({"t":"said","from":"ROBIN","text":"hello"})");
    EXPECT_EQ(texts(channelLines(&client, lang, "")),
              (std::vector<std::string>{"2 Marian: <script>alert(1)</script>", "1 ROBIN: hello"}));
    // A private conversation shows once its history is there.
    client.openConversation("Marian");
    server(R"({"t":"conversation","name":"Marian","messages":[{"from":"Marian","text":"hi"}]})");
    EXPECT_EQ(texts(channelLines(&client, lang, "Marian")),
              (std::vector<std::string>{"2 Marian: hi"}));
}

TEST_F(ViewRulesTest, ContactTexts) {
    // The lobby and the table show their fixed names alone, so the lobby's 3 unread messages and
    // its presence are left out. A player's name gets up to two additions, unread before present,
    // and a count of 0 adds nothing.
    struct Case {
        net::ConversationView contact;
        std::string expected;
    } cases[] = {
        {{"", 3, true}, text("platform.messages_casino")},
        {{"#table", 0, true}, text("platform.messages_table")},
        {{"Marian", 0, false}, "Marian"},
        {{"Marian", 2, true},
         "Marian, " + text("platform.messages_unread", {{"n", 2}}) + ", " +
             text("platform.messages_present")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contactText(lang, c.contact), c.expected);
}

TEST_F(ViewRulesTest, ContactsFollowTheListAndFallBackToTheLobby) {
    login("Robin", R"({"t":"casino","players":[{"name":"Robin"},{"name":"Marian"}]})");
    server(R"({"t":"told","from":"Will","to":"Robin","text":"hi"})");
    // The lobby comes first, then Will, who has written, then Marian, who is merely present. The
    // user is among the players too but is not listed as a contact.
    const auto list = client.conversationList();
    ContactsChoice c = contactsFor(lang, list, "will");
    EXPECT_EQ(c.texts,
              (std::vector<std::string>{text("platform.messages_casino"),
                                        "Will, " + text("platform.messages_unread", {{"n", 1}}),
                                        "Marian, " + text("platform.messages_present")}));
    // Names are matched as stored: the view keeps the list's own spelling.
    EXPECT_EQ(c.index, 0);
    EXPECT_TRUE(c.lostSelected);
    c = contactsFor(lang, list, "Will");
    EXPECT_EQ(c.index, 1);
    EXPECT_FALSE(c.lostSelected);
    // The empty name is the lobby itself, so index 0 is a real match here; lostSelected tells it
    // apart from the same index used as a fallback above.
    c = contactsFor(lang, list, "");
    EXPECT_EQ(c.index, 0);
    EXPECT_FALSE(c.lostSelected);
    // At a table the table chat follows the lobby; gone, it falls back.
    EXPECT_TRUE(contactsFor(lang, list, "#table").lostSelected);
}

TEST_F(ViewRulesTest, OtherPlayersTextIsNeverMarkup) {
    // The ampersand is escaped without touching the entities made from the other characters, or
    // "&lt;" would turn into "&amp;lt;". The apostrophe passes unchanged, so the result does not
    // suit single-quoted attributes.
    EXPECT_EQ(escapeHtml(R"(<b a="1">&'</b>)"), "&lt;b a=&quot;1&quot;&gt;&amp;'&lt;/b&gt;");
    // Levels become elements: 2 gives h2, 1 gives h1 and 0 a plain paragraph, so the heading level
    // tells others' lines from the user's own.
    const std::string html =
        pageDocument(lang, {{2, "Marian: <script>alert(1)</script><img src=x onerror=y>"},
                            {1, "Robin: a & b"},
                            {0, "note"}});
    EXPECT_NE(html.find("<h2>Marian: &lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x "
                        "onerror=y&gt;</h2>"),
              std::string::npos);
    EXPECT_NE(html.find("<h1>Robin: a &amp; b</h1>"), std::string::npos);
    EXPECT_NE(html.find("<p>note</p>"), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    // The only script element is the page's own.
    EXPECT_EQ(html.find("<script>"), html.rfind("<script>"));
    // Lines added later go through JSON into textContent, never into markup;
    // text that is not UTF-8 cannot break the script.
    EXPECT_EQ(linesJson({{2, "a</script>\"\\"}, {1, std::string("bad \xff")}}),
              R"([{"level":2,"text":"a</script>\"\\"},{"level":1,"text":"bad )"
              "\xEF\xBF\xBD"
              R"("}])");
}

TEST_F(ViewRulesTest, PageAppendsNewLinesAndReplacesOtherwise) {
    // set takes this title as a quoted string ahead of the lines; it is the same for the lobby and
    // for a private conversation.
    const std::string title = "\"" + text("platform.messages_conversation") + "\"";
    // Carried through all the steps: each script depends on what the step before left here, so the
    // steps cannot be reordered or run alone.
    PageShown shown;
    const PageLine a{2, "M: a"}, b{1, "R: b"}, c{2, "M: c"}, note{0, "none"};
    // An empty script means there is nothing to do. add is enough when the shown lines are an
    // unchanged beginning of the new ones: after {a}, {a, b, c} sends just b and c. A forced
    // update, another channel or a changed beginning needs set. So does a notice on show, although
    // {note} is the beginning of {note, a}.
    struct Step {
        std::string channel;
        std::vector<PageLine> lines;
        bool forced;
        std::string script;
    } steps[] = {
        {"", {a}, false, "set(" + title + R"(,[{"level":2,"text":"M: a"}]);)"},
        {"", {a}, false, ""},
        {"", {a, b, c}, false, R"(add([{"level":1,"text":"R: b"},{"level":2,"text":"M: c"}]);)"},
        {"",
         {a, b, c},
         true,
         "set(" + title +
             R"(,[{"level":2,"text":"M: a"},)"
             R"({"level":1,"text":"R: b"},)"
             R"({"level":2,"text":"M: c"}]);)"},
        // Another channel, then the notice replaced by its first message.
        {"Marian", {note}, false, "set(" + title + R"(,[{"level":0,"text":"none"}]);)"},
        {"Marian",
         {note, a},
         false,
         "set(" + title + R"(,[{"level":0,"text":"none"},{"level":2,"text":"M: a"}]);)"},
        {"Marian", {a}, false, "set(" + title + R"(,[{"level":2,"text":"M: a"}]);)"},
        // The lobby dropped its oldest line: the beginning differs.
        {"Marian",
         {b, c},
         false,
         "set(" + title + R"(,[{"level":1,"text":"R: b"},{"level":2,"text":"M: c"}]);)"},
    };
    for (auto& s : steps) {
        EXPECT_EQ(pageUpdate(shown, s.channel, s.lines, s.forced, lang), s.script) << s.channel;
        // The record has to follow whichever script came out, or the next comparison would start
        // from lines the page no longer shows.
        EXPECT_EQ(shown.lines, s.lines);
        EXPECT_EQ(shown.channel, s.channel);
    }
}

TEST_F(ViewRulesTest, PageMessagesAndSendableText) {
    // digit and action keep their neutral values, -1 and None, unless the kind uses them. view2
    // focuses the contacts instead of switching. view0 carries a real digit, so callers must
    // compare with -1, not with 0. Exactly one digit may follow: viewx and view12 come to nothing.
    struct Case {
        std::string message;
        PageMessage::Kind kind;
        int digit;
        Action action;
    } cases[] = {
        {"tab", PageMessage::FocusLine, -1, Action::None},
        {"backtab", PageMessage::FocusContacts, -1, Action::None},
        {"view2", PageMessage::FocusContacts, -1, Action::None},
        {"view1", PageMessage::SwitchView, 1, Action::None},
        {"view0", PageMessage::SwitchView, 0, Action::None},
        {"viewx", PageMessage::Nothing, -1, Action::None},
        {"view12", PageMessage::Nothing, -1, Action::None},
        {"stream", PageMessage::Global, -1, Action::Stream},
        {"streamtitle", PageMessage::Global, -1, Action::StreamInfo},
        {"invite", PageMessage::Global, -1, Action::Invite},
        {"joininvite", PageMessage::Global, -1, Action::AcceptInvite},
        {"tableprivate", PageMessage::Global, -1, Action::TablePrivate},
        {"spectator", PageMessage::Global, -1, Action::Spectate},
        {"quit", PageMessage::Quit, -1, Action::None},
        {"<b>", PageMessage::Nothing, -1, Action::None},
    };
    for (const auto& c : cases) {
        const PageMessage m = pageMessage(c.message);
        EXPECT_EQ(m.kind, c.kind) << c.message;
        EXPECT_EQ(m.digit, c.digit) << c.message;
        EXPECT_EQ(m.action, c.action) << c.message;
    }
    // Spaces alone are not worth sending, but spaces in front of words are no obstacle.
    EXPECT_FALSE(sendable(""));
    EXPECT_FALSE(sendable("   "));
    EXPECT_TRUE(sendable("  hi"));
}

TEST_F(ViewRulesTest, PageLinesAreSaidAsAListIs) {
    const std::string first = text("platform.first") + ", ";
    const std::string last = text("platform.last") + ", ";
    // Just the first prefix is cut off, so a line that itself contains "say:" is read whole.
    // Prefixes are case-sensitive, which leaves "Say:x" silent. "empty" carries no text of its own
    // and is answered with the notice for a channel without messages. Of these messages, enter
    // alone sets follows.
    struct Case {
        std::string message;
        std::string said;
        bool follows;
    } cases[] = {
        {"say:Marian: hi", "Marian: hi", false},
        {"say:Marian: say:", "Marian: say:", false},
        {"first:Marian: hi", first + "Marian: hi", false},
        {"last:Robin: <b>", last + "Robin: <b>", false},
        {"enter:Robin: hello", "Robin: hello", true},
        {"empty", text("platform.casino_no_messages"), false},
        {"Say:x", "", false},
        {"tab", "", false},
    };
    for (const auto& c : cases) {
        const PageMessage m = pageMessage(c.message);
        EXPECT_EQ(pageSpeech(lang, m), c.said) << c.message;
        EXPECT_EQ(m.follows, c.follows) << c.message;
    }
}

TEST_F(ViewRulesTest, FriendsRowsBySection) {
    // The last argument picks the section: 0 is friends, 1 requests, 2 the players present and 3
    // all players.
    EXPECT_EQ(texts(friendsRows(&client, lang, 0)),
              (std::vector<std::string>{"|" + text("platform.friends_not_connected")}));
    login("Robin", R"({"t":"casino","players":[{"name":"Robin"},{"name":"Marian"}]})");
    EXPECT_EQ(texts(friendsRows(&client, lang, 0)),
              (std::vector<std::string>{"|" + text("platform.friends_loading")}));
    // The players came with the login, so this section is filled while the friends are still
    // loading. The user is left out of it.
    EXPECT_EQ(texts(friendsRows(&client, lang, 2)),
              (std::vector<std::string>{"Marian|Marian, " + text("platform.friend_status_none")}));
    // The requests in this answer matter beyond section 1: they also decide the friend status
    // shown for Marian and John in section 3.
    server(R"({"t":"friends","items":[
        {"name":"Will","where":"table","game":"archery","players":2,"max":8,"private":true},
        {"name":"Much","where":"offline","days_ago":3},
        {"name":"Tuck","where":"playing","game":"chess"}],
        "incoming":["Marian"],"outgoing":["John"]})");
    // A game is shown by its name from the language where there is one, as for archery; chess
    // appears as its bare id. The private mark follows the finished sentence.
    EXPECT_EQ(
        texts(friendsRows(&client, lang, 0)),
        (std::vector<std::string>{
            "Will|" +
                text("platform.friend_where_table",
                     {{"name", "Will"}, {"game", text("archery.name")}, {"n", 2}, {"max", 8}}) +
                ", " + text("platform.table_private"),
            "Much|" + text("platform.friend_where_offline_days", {{"name", "Much"}, {"n", 3}}),
            "Tuck|" +
                text("platform.friend_where_playing", {{"name", "Tuck"}, {"game", "chess"}})}));
    // Incoming requests come before outgoing ones, each under the other player's name.
    EXPECT_EQ(texts(friendsRows(&client, lang, 1)),
              (std::vector<std::string>{
                  "Marian|" + text("platform.friends_request_in", {{"name", "Marian"}}),
                  "John|" + text("platform.friends_request_out", {{"name", "John"}})}));
    // The friends answer does not fill this section; it waits for all_players.
    EXPECT_EQ(texts(friendsRows(&client, lang, 3)),
              (std::vector<std::string>{"|" + text("platform.friends_loading")}));
    server(R"({"t":"all_players","accounts":3,"items":[
        {"name":"Robin","online":true},{"name":"Marian","online":true},{"name":"John"}]})");
    // The user's own account is dropped. Marian, whose request came in, is "received" and online;
    // John has no online field and gets the "sent" status alone.
    EXPECT_EQ(
        texts(friendsRows(&client, lang, 3)),
        (std::vector<std::string>{"Marian|Marian, " + text("platform.friend_status_received") +
                                      ", " + text("platform.player_online"),
                                  "John|John, " + text("platform.friend_status_sent")}));
    // The number is the server's account count, 3, not the two rows listed.
    EXPECT_EQ(friendsSections(lang, client.accounts())[3],
              text("platform.friends_all", {{"n", 3}}));
    // An answer with empty lists differs from no answer: the section now says there is nothing
    // instead of loading.
    server(R"({"t":"friends","items":[],"incoming":[],"outgoing":[]})");
    EXPECT_EQ(texts(friendsRows(&client, lang, 1)),
              (std::vector<std::string>{"|" + text("platform.friends_requests_none")}));
    // A section number outside the known ones must not fail; it falls back to the notice for
    // having no friends.
    EXPECT_EQ(texts(friendsRows(&client, lang, 7)),
              (std::vector<std::string>{"|" + text("platform.friends_none")}));
}

TEST_F(ViewRulesTest, PeopleListRewritesTextsOrRefillsKeepingThePlayer) {
    const std::vector<FriendsRow> shown = {{"A", "A, here"}, {"B", "B, away"}, {"C", "C"}};
    // The same names in the same order let the rows stay, and rewrite lists the positions whose
    // text differs, 1 and 2 in the second case. select is 0 there although row 1 was selected, so
    // it means something only with refill. On a refill the name at the old selection is looked up
    // again: B moves from 1 to 2 behind C and D. Selections -1 and 7 name no row and give 0.
    struct Case {
        std::vector<FriendsRow> fresh;
        int selection;
        bool refill;
        std::vector<std::size_t> rewrite;
        int select;
    } cases[] = {
        {shown, 1, false, {}, 0},
        {{{"A", "A, here"}, {"B", "B, here"}, {"C", "C!"}}, 1, false, {1, 2}, 0},
        // B stays selected where it went; a player gone selects the first row.
        {{{"B", "B"}, {"C", "C"}}, 1, true, {}, 0},
        {{{"C", "C"}, {"D", "D"}, {"B", "B"}}, 1, true, {}, 2},
        {{{"C", "C"}, {"D", "D"}}, 1, true, {}, 0},
        {{{"", "Nobody."}}, 2, true, {}, 0},
        {{{"C", "C"}, {"B", "B"}}, -1, true, {}, 0},
        {{{"C", "C"}, {"B", "B"}}, 7, true, {}, 0},
    };
    for (const auto& c : cases) {
        const RowsChange change = rowsChange(shown, c.fresh, c.selection);
        EXPECT_EQ(change.refill, c.refill);
        EXPECT_EQ(change.rewrite, c.rewrite);
        EXPECT_EQ(change.select, c.select);
    }
}

TEST_F(ViewRulesTest, FriendLinesByWhere) {
    auto of = [](const char* where, std::int64_t daysAgo) {
        net::Friend f;
        f.name = "A";
        f.where = where;
        f.daysAgo = daysAgo;
        return f;
    };
    // A negative day count means it is not known and leaves the days out of the text; 0 is today,
    // and 1 already uses the counted form. "away" is no known place and reads as offline, with the
    // same day rules.
    struct Case {
        net::Friend f;
        std::string expected;
    } cases[] = {
        {of("casino", -1), text("platform.friend_where_casino", {{"name", "A"}})},
        {of("offline", -1), text("platform.friend_where_offline", {{"name", "A"}})},
        {of("offline", 0), text("platform.friend_where_offline_today", {{"name", "A"}})},
        {of("away", 1), text("platform.friend_where_offline_days", {{"name", "A"}, {"n", 1}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friendLine(lang, c.f), c.expected);
}

TEST_F(ViewRulesTest, OnlineLeaderboardLines) {
    const LeaderboardChoice week{"online", "archery", "week"};
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, week),
              (std::vector<std::string>{text("platform.leaderboard_not_connected")}));
    login("Robin");
    client.requestLeaderboard("archery", "week");
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, week),
              (std::vector<std::string>{text("platform.leaderboard_loading")}));
    auto line = [&](int rank, const std::string& name, int score) {
        return text("platform.leaderboard_line",
                    {{"rank", rank}, {"name", name}, {"score", score}});
    };
    auto you = [&](const std::string& l) {
        return text("platform.leaderboard_you", {{"line", l}});
    };
    server(R"({"t":"leaderboard","game":"archery","period":"week","items":[
        {"rank":1,"name":"Marian","score":90}],"mine":{"rank":4,"name":"Robin","score":40}})");
    // Rank 4 is not among the items, so the user's own line is added after them and wrapped as
    // "you".
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, week),
              (std::vector<std::string>{line(1, "Marian", 90), you(line(4, "Robin", 40))}));
    server(R"({"t":"leaderboard","game":"archery","period":"week","items":[
        {"rank":1,"name":"robin","score":90}],"mine":{"rank":1,"name":"Robin","score":90}})");
    // The item and "mine" are the same player although the case differs, so the line is marked in
    // place and not added a second time. The item's spelling is kept.
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, week),
              (std::vector<std::string>{you(line(1, "robin", 90))}));
    // Another period is loading until its answer comes.
    const LeaderboardChoice all{"online", "archery", "all"};
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, all),
              (std::vector<std::string>{text("platform.leaderboard_loading")}));
    // The answer below has neither items nor "mine"; it must end the loading notice all the same.
    client.requestLeaderboard("archery", "all");
    server(R"({"t":"leaderboard","game":"archery","period":"all","items":[]})");
    EXPECT_EQ(onlineLeaderboardLines(&client, lang, all),
              (std::vector<std::string>{text("platform.leaderboard_empty")}));
}

// Sets the time zone of the whole process for one scope and then puts the old one back, so local
// days come out the same on different machines and later tests keep their zone.
class LocalTime {
public:
    explicit LocalTime(const char* zone) {
        const char* old = std::getenv("TZ");
        // Copied at once, because the pointer from getenv may no longer be valid after the
        // environment is changed.
        if (old) previous = old;
        // An unset TZ and an empty one both leave previous empty, so the destructor needs this
        // flag to know which to restore.
        had = old != nullptr;
        test::setEnv("TZ", zone);
        test::readTimeZone();
    }
    ~LocalTime() {
        if (had)
            test::setEnv("TZ", previous.c_str());
        else
            test::unsetEnv("TZ");
        // The variable is restored first and read afterwards; the other way round the test's zone
        // would stay in force.
        test::readTimeZone();
    }

private:
    std::string previous;
    bool had = false;
};

TEST_F(ViewRulesTest, OfflineLeaderboardRanksDaysAndWeeks) {
    // The sign in this notation is reversed: CET-1 is one hour ahead of UTC. The rules after it
    // are for summer time and do not affect the January dates. The object has to live to the end
    // of the test, since later lines count local days too.
    LocalTime paris("CET-1CEST,M3.5.0,M10.5.0/3");
    // Wednesday 2026-01-14 00:10 in Paris (UTC+1) is Tuesday 2026-01-13 23:10 UTC.
    const std::int64_t now = 1768345800;
    const std::int64_t monday = 1768176000; // 2026-01-12 00:00 UTC
    // Weeks begin on Monday 00:00 UTC, whatever the local zone. now is 169800 seconds after
    // monday, just under two days, and falls in its week; monday itself belongs to it, and one
    // second earlier is already the week before.
    EXPECT_EQ(weekStart(now), monday);
    EXPECT_EQ(weekStart(monday), monday);
    EXPECT_EQ(weekStart(monday - 1), monday - 7 * 86400);
    const std::int64_t lateYesterday = now - 40 * 60; // 23:30 local, the day before
    // Calendar days count, not spans of 24 hours: 40 minutes back crosses local midnight and gives
    // 1, while 5 minutes back is 00:05 on the same day and gives 0. A time in the future gives a
    // negative number.
    EXPECT_EQ(localDaysBetween(lateYesterday, now), 1);
    EXPECT_EQ(localDaysBetween(now - 5 * 60, now), 0);
    EXPECT_EQ(localDaysBetween(now + 86400, now), -1);

    // The 70 is Monday 00:59 in Paris but Sunday in UTC: last week.
    const std::vector<ScoreEntry> scores = {{90, now - 60},
                                            {80, lateYesterday},
                                            {80, monday + 3600},
                                            {70, monday - 10},
                                            {60, now - 9 * 86400}};
    auto line = [&](int rank, int score, const std::string& when) {
        return text("platform.leaderboard_offline_line",
                    {{"rank", rank}, {"score", score}, {"when", when}});
    };
    const std::string today = text("platform.leaderboard_today");
    const std::string yesterday = text("platform.leaderboard_yesterday");
    auto ago = [&](int n) { return text("platform.leaderboard_days_ago", {{"n", n}}); };
    // Equal scores share a rank and the next one skips ahead: 1, 2, 2, 4, 5. Both entries of two
    // days ago fall on Monday in Paris, the 80 at 02:00 and the 70 just before 01:00.
    EXPECT_EQ(
        offlineLeaderboardLines(lang, scores, 90, "all", now),
        (std::vector<std::string>{line(1, 90, today), line(2, 80, yesterday), line(2, 80, ago(2)),
                                  line(4, 70, ago(2)), line(5, 60, ago(9))}));
    // The cut is made in UTC while the day words stay local: the 80 an hour after monday remains,
    // the 70 ten seconds before it goes, though both read as two days ago above.
    EXPECT_EQ(offlineLeaderboardLines(lang, scores, 90, "week", now),
              (std::vector<std::string>{line(1, 90, today), line(2, 80, yesterday),
                                        line(2, 80, ago(2))}));
    // Older scores only: the week is empty.
    const std::vector<ScoreEntry> old = {{60, monday - 10}};
    EXPECT_EQ(offlineLeaderboardLines(lang, old, 60, "week", now),
              (std::vector<std::string>{text("platform.leaderboard_offline_empty")}));
    // Without dated entries the best score still yields a line for "all", at rank 1 and with no
    // day.
    EXPECT_EQ(offlineLeaderboardLines(lang, {}, 55, "all", now),
              (std::vector<std::string>{
                  text("platform.leaderboard_offline_best", {{"rank", 1}, {"score", 55}})}));
    // A best score with no time cannot be placed in a week, so the same input gives the empty
    // notice here.
    EXPECT_EQ(offlineLeaderboardLines(lang, {}, 55, "week", now),
              (std::vector<std::string>{text("platform.leaderboard_offline_empty")}));
}

TEST_F(ViewRulesTest, ListEdgesAndShortcuts) {
    const std::string first = text("platform.first") + ", a";
    const std::string last = text("platform.last") + ", a";
    // The edge word comes when the key cannot move the selection further: Up or Home on row 0,
    // Down or End on row 2 of 3. A single row counts as the last one for Down. An empty list or no
    // selection says nothing, and neither does a key held with Shift or Ctrl, even on an edge row.
    struct Case {
        KeyFacts key;
        int count, selection;
        std::string expected;
    } cases[] = {
        {{WXK_UP}, 3, 0, first},  {{WXK_HOME}, 3, 0, first},      {{WXK_NUMPAD_UP}, 3, 0, first},
        {{WXK_UP}, 3, 1, ""},     {{WXK_DOWN}, 3, 2, last},       {{WXK_NUMPAD_END}, 3, 2, last},
        {{WXK_DOWN}, 3, 1, ""},   {{WXK_UP, ModShift}, 3, 0, ""}, {{WXK_UP, ModControl}, 3, 0, ""},
        {{WXK_UP}, 0, -1, ""},    {{WXK_UP}, 3, -1, ""},          {{WXK_LEFT}, 3, 0, ""},
        {{WXK_DOWN}, 1, 0, last},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listEdgeText(lang, edgeDirection(c.key), c.count, c.selection, "a"), c.expected)
            << c.key.code << " " << c.key.modifiers << " " << c.selection;

    struct Shortcut {
        KeyFacts key;
        Action action;
    } shortcuts[] = {
        {{'P', ModControl}, Action::Stream},
        {{'P', ModControl | ModShift}, Action::StreamInfo},
        {{'E', ModControl}, Action::Spectate},
        {{'H', ModControl}, Action::TablePrivate},
        {{'I', ModControl}, Action::Invite},
        {{'J', ModControl}, Action::AcceptInvite},
        {{'I', ModControl | ModShift}, Action::None},
        {{'I', 0}, Action::None},
        {{'P', ModAlt | ModControl}, Action::None},
        {{'2', ModControl}, Action::None},
    };
    for (const auto& s : shortcuts)
        EXPECT_EQ(sideViewShortcut(s.key), s.action) << s.key.code << " " << s.key.modifiers;
}

} // namespace
} // namespace qbk::test
