/*
 * Checks what a player hears when the server reports something: which sound starts, at what pitch,
 * and which line is spoken. Some tests hand a Notice straight to announceNotice, which isolates
 * the wording; others send the server's JSON, so that the client's parsing and the casino menu are
 * covered too. The player is logged in as Me with one friend, Pal, since friends get their own
 * wording and pitch. The remaining tests cover interruption, limits under a flood of chat, and
 * streams shared at a table.
 */
#include "casino/Announcer.h"
#include "casino/CasinoFixture.h"
#include "casino/FormRules.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"

namespace qbk::test {
namespace {

using K = net::NoticeKind;

// Fills the fields in the order Notice declares them. What number and flag mean depends on the
// kind: for TableAway the number is the 30 that is read out, for TableJoined 1 marks a spectator,
// and for TablePrivacy 1 means private.
net::Notice note(K kind, std::string who = "", std::string other = "", std::string text = "",
                 std::int64_t number = 0, bool flag = false, bool self = false) {
    return {kind, std::move(who), std::move(other), std::move(text), number, flag, self};
}

// Pal is put on the friends list through a server message, the way the client learns of friends.
// Without it the friend rows would get the ordinary casino wording and pitch.
class AnnouncerTest : public CasinoTest {
protected:
    void SetUp() override {
        CasinoTest::SetUp();
        login("Me");
        server(R"({"t":"friends","items":[{"name":"Pal","where":"lobby"}]})");
        speech.stop();
    }
};

// Each notice: its sound (and pitch) and the one line it queues.
TEST_F(AnnouncerTest, NoticesSoundAndSpeak) {
    // An empty sound means the notice is spoken without one. The pitch 1.3 marks friend matters,
    // including a request from Ann, who is not a friend yet. The row with "pal" in lower case
    // shows that friends are matched regardless of case. The report without a reason expects the
    // words "no reason given" in its place.
    struct Case {
        net::Notice notice;
        std::string sound;
        float pitch;
        std::string key;
        std::vector<TextArg> args;
    } cases[] = {
        {note(K::PlayerJoined, "Ann"),
         "Casino/join",
         1.0f,
         "platform.casino_joined",
         {{"name", "Ann"}}},
        {note(K::PlayerJoined, "pal"),
         "Casino/join",
         1.3f,
         "platform.friend_joined",
         {{"name", "pal"}}},
        {note(K::PlayerLeft, "Pal"),
         "Casino/leave",
         1.3f,
         "platform.friend_left",
         {{"name", "Pal"}}},
        {note(K::Said, "Ann", "", "hi"),
         "Casino/message",
         1.0f,
         "platform.chat_line",
         {{"name", "Ann"}, {"text", "hi"}}},
        {note(K::Told, "Ann", "", "psst"),
         "Casino/message",
         1.0f,
         "platform.chat_private",
         {{"name", "Ann"}, {"text", "psst"}}},
        {note(K::ReportReceived, "Ann", "Bob", ""),
         "",
         1.0f,
         "platform.casino_report_received",
         {{"from", "Ann"}, {"name", "Bob"}, {"text", "no reason given"}}},
        {note(K::TableJoined, "Ann", "", "", 1),
         "Casino/join",
         1.0f,
         "platform.table_joined_spectator",
         {{"name", "Ann"}}},
        {note(K::Invited, "Ann", "", "archery"),
         "Casino/message",
         1.0f,
         "platform.invited",
         {{"name", "Ann"}, {"game", lang.get("archery.name")}}},
        {note(K::FriendRequested, "Ann"),
         "Casino/message",
         1.3f,
         "platform.friend_requested",
         {{"name", "Ann"}}},
        // The one who refused or withdrew, and the other party, who hears who did it.
        {note(K::FriendRefused, "Ann"), "", 1.0f, "platform.friend_refused", {{"name", "Ann"}}},
        {note(K::FriendRefused, "Ann", "", "", 0, true),
         "",
         1.0f,
         "platform.friend_refused_by",
         {{"name", "Ann"}}},
        {note(K::FriendCancelled, "Ann"), "", 1.0f, "platform.friend_cancelled", {{"name", "Ann"}}},
        {note(K::FriendCancelled, "Ann", "", "", 0, true),
         "",
         1.0f,
         "platform.friend_cancelled_by",
         {{"name", "Ann"}}},
        {note(K::FriendRequestsWaiting, "", "", "", 2),
         "Casino/message",
         1.3f,
         "platform.friend_requests_waiting",
         {{"n", 2}}},
        {note(K::Renamed, "Newname", "Oldname"),
         "",
         1.0f,
         "platform.renamed",
         {{"old", "Oldname"}, {"name", "Newname"}}},
        {note(K::TableAway, "Ann", "", "", 30),
         "Casino/leave",
         1.0f,
         "platform.table_away",
         {{"name", "Ann"}, {"n", 30}}},
        {note(K::TablePrivacy, "Ann", "", "", 1), "", 1.0f, "platform.table_now_private", {}},
        {note(K::TableSpectator, "Me", "", "", 0, true, true),
         "",
         1.0f,
         "platform.spectator_next_me",
         {}},
        {note(K::TableSpectator, "Ann", "", "", 0, false, false),
         "",
         1.0f,
         "platform.player_other",
         {{"name", "Ann"}}},
        {note(K::TableHost, "Me", "", "", 0, false, true), "", 1.0f, "platform.host_now_me", {}},
        {note(K::TableHost, "Ann"), "", 1.0f, "platform.host_now", {{"name", "Ann"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        speech.stop();
        const auto sound = online::noticeSound(ctx, c.notice);
        EXPECT_EQ(sound.name, c.sound);
        EXPECT_FLOAT_EQ(sound.pitch, c.pitch);
        // The sound chosen is the one that starts, on the notification bus.
        const std::size_t before = audio.oneShotCount();
        announceNotice(ctx, c.notice);
        EXPECT_EQ(audio.oneShotCount(), before + (c.sound.empty() ? 0 : 1));
        // Comparing the whole list also catches a notice that speaks twice.
        EXPECT_EQ(lines(), std::vector<std::string>{text(c.key, c.args)});
    }
}

TEST_F(AnnouncerTest, OwnChatIsNotReadBackButSounds) {
    for (K kind : {K::Said, K::Told, K::TableSaid}) {
        // The final true is the self flag. The sound still confirms to the player that the message
        // went out, while the text they have just typed is not read back.
        net::Notice mine{kind, "Me", "", "hello", 0, false, true};
        EXPECT_EQ(online::noticeSound(ctx, mine).name, "Casino/message");
        announceNotice(ctx, mine);
        EXPECT_TRUE(lines().empty());
    }
}

// A warning cuts the line being said; the news waiting behind it stays.
TEST_F(AnnouncerTest, WarningsAndMutesInterrupt) {
    speech.say("something long");
    // The update hands the first line to the speech output, so it is the one being said while
    // Ann's line still waits behind it.
    speech.update(0);
    speech.say("Ann leaves the casino.");
    announceNotice(ctx, note(K::Warned, "Mod", "", "be nice"));
    // The warning goes ahead of the waiting line instead of joining the end of the queue, and does
    // not clear what was waiting.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           text("platform.casino_warned", {{"name", "Mod"}, {"text", "be nice"}}),
                           "Ann leaves the casino."}));
    speech.stop();
    // The number is the length in minutes; 0 means the mute was lifted and has its own text.
    announceNotice(ctx, note(K::Muted, "", "", "", 0));
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.casino_unmuted")});
    // Starts the unmute line, so the mute that follows has something to interrupt; afterwards just
    // the new line is left.
    speech.update(0);
    announceNotice(ctx, note(K::Muted, "", "", "", 5));
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.casino_muted", {{"n", 5}})});
}

// The kinds the table above leaves out, each from the server's own message to
// what the lobby says, with the members the server may add.
TEST_F(AnnouncerTest, EveryOtherNoticeFromTheServerIsHeardInTheLobby) {
    const std::string archery = lang.get("archery.name");
    // Several messages carry members their line does not use, such as "seconds", "spectator" or
    // "minutes"; these must neither break the parsing nor change what is said. Keep the rows in
    // order: renamed_self makes the player Mee, and the warned row after it uses that name.
    struct Case {
        std::string message;
        std::string line;
    } cases[] = {
        {R"({"t":"table_parted","name":"Ann","text":"archery"})",
         text("platform.table_parted", {{"name", "Ann"}})},
        {R"({"t":"table_said","from":"Ann","text":"gg","spectator":true})",
         text("platform.chat_table", {{"name", "Ann"}, {"text", "gg"}})},
        {R"({"t":"invite_sent","name":"Bob","game":"archery"})",
         text("platform.invite_sent", {{"name", "Bob"}})},
        {R"({"t":"friend_accepted","name":"Ann"})",
         text("platform.friend_accepted", {{"name", "Ann"}})},
        {R"({"t":"friend_request_sent","name":"Ann"})",
         text("platform.friend_request_sent", {{"name", "Ann"}})},
        {R"({"t":"friend_added","name":"Ann"})", text("platform.friend_added", {{"name", "Ann"}})},
        {R"({"t":"friend_removed","name":"Ann"})",
         text("platform.friend_removed", {{"name", "Ann"}})},
        {R"({"t":"renamed_self","name":"Mee"})", text("platform.renamed_self", {{"name", "Mee"}})},
        {R"({"t":"table_back","name":"Ann","seconds":12})",
         text("platform.table_back", {{"name", "Ann"}})},
        {R"({"t":"table_created","name":"Ann","game":"archery"})",
         text("platform.table_created", {{"name", "Ann"}, {"game", archery}})},
        {R"({"t":"table_banned","by":"Ann","spectator":false,"next":false})",
         text("platform.table_banned_me", {{"name", "Ann"}})},
        {R"({"t":"warned","by":"Mod","name":"Mee","text":"calm","minutes":5})",
         text("platform.casino_warned", {{"name", "Mod"}, {"text", "calm"}})},
        {R"({"t":"report_received","from":"Ann","name":"Bob","reason":"spam","minutes":3})",
         text("platform.casino_report_received",
              {{"from", "Ann"}, {"name", "Bob"}, {"text", "spam"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        speech.stop();
        // The message takes the full path, from JSON through the client to the open casino menu,
        // so a kind lost at any stage leaves lines() empty and fails here.
        server(c.message);
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
}

// Through the client: a server message becomes a spoken line on the casino menu.
TEST_F(AnnouncerTest, ServerMessagesReachTheCasinoMenu) {
    server(R"({"t":"joined","name":"Ann"})");
    server(R"({"t":"said","from":"Ann","text":"hello all"})");
    // Two notices that do not interrupt are queued in the order they arrived.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           text("platform.casino_joined", {{"name", "Ann"}}),
                           text("platform.chat_line", {{"name", "Ann"}, {"text", "hello all"}})}));
}

// A lobby-chat flood, arriving faster than ticks: what every line costs the
// window thread depends on how many sounds play and lines wait, so both stay
// bounded however long it lasts; the user's own answer is still said, and
// the newest chat line is the last heard.
TEST_F(AnnouncerTest, AChatFloodKeepsSoundsAndWaitingLinesBounded) {
    // Queued before the flood, this stands for the reply to something the user did, which chat
    // must not push out.
    speech.say("my answer");
    // 250 ticks of 180 messages make 45,000 lines, numbered 0 to 44999, within one second of
    // simulated time (250 × 0.004).
    for (int tick = 0; tick < 250; ++tick) {
        for (int i = 0; i < 180; ++i)
            transport.receive(R"({"t":"said","from":"Flooder","text":"line )" +
                              std::to_string(tick * 180 + i) + "\"}");
        ctx.update(0.004);
        // Checked on every tick, not just at the end, because a peak in the middle would cost as
        // much. ASSERT stops at the first tick over the limit instead of reporting hundreds.
        ASSERT_LE(audio.oneShotCount(), 16u) << "tick " << tick;
        // The one beyond kMaxServerLines leaves room for the user's own line.
        ASSERT_LE(lines().size(), Speech::kMaxServerLines + 1) << "tick " << tick;
    }
    // These are the texts that reached the speech output, unlike lines(), so the first one shows
    // that the answer was really spoken.
    auto said = out.texts("speak");
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "my answer");
    auto waiting = lines();
    ASSERT_FALSE(waiting.empty());
    // The last message has the number 249 * 180 + 179 = 44999. Finding it at the end means that
    // older chat lines give way to newer ones when the queue is full.
    EXPECT_EQ(waiting.back(),
              text("platform.chat_line", {{"name", "Flooder"}, {"text", "line 44999"}}));
}

// A stream the host shares: played, remembered and announced, unless it
// points into a local network; stopped when the host stops sharing it.
TEST_F(AnnouncerTest, TableStreamPlaysSharedAddressesOnly) {
    // The player and the history belong to this test while ctx belongs to the fixture and outlives
    // them, which is why both pointers are cleared at the end.
    StreamPlayer player(audio, {}, {});
    StreamHistory history(data.path() / "streams.json");
    ctx.stream = &player;
    ctx.streamHistory = &history;

    // An address in a private range and an empty one are both dropped without a word: nothing is
    // spoken, no table stream is marked and the history stays empty. Otherwise a host could make
    // the other players' machines contact devices in their own networks.
    announceNotice(ctx, note(K::TableStream, "Host", "", "http://192.168.1.2/live"));
    announceNotice(ctx, note(K::TableStream, "Host", "", ""));
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(ctx.tableStream);
    EXPECT_TRUE(history.entries().empty());

    const std::string address = "http://radio.example.org/live";
    // With number left at 0 the host is sharing the address; the same kind with number 1, below,
    // means that sharing has stopped.
    announceNotice(ctx, note(K::TableStream, "Host", "", address));
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.table_stream", {{"name", "Host"}})});
    // tableStream records that what is playing came from the table; it is set with the start and
    // must be cleared with the stop.
    EXPECT_TRUE(ctx.tableStream);
    EXPECT_EQ(player.url(), address);
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries()[0].url, address);

    speech.stop();
    announceNotice(ctx, note(K::TableStream, "Host", "", address, 1));
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.table_stream_stopped", {{"name", "Host"}})});
    EXPECT_FALSE(ctx.tableStream);
    EXPECT_FALSE(player.running());
    ctx.stream = nullptr;
    ctx.streamHistory = nullptr;
}

} // namespace
} // namespace qbk::test
