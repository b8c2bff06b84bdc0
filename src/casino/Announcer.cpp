/*
 * Turns a notice from the server into a sound and a spoken line. announceNotice is the way in: it
 * sends table stream notices to tableStreamNotice, which also starts or stops the stream, and puts
 * the others through noticeSound and then noticeText. Those two decide separately, and an empty
 * result from either means silence on that side, so a notice can be heard without being spoken or
 * the reverse. ctx.lang is required; speech, stream and the online client may be absent.
 */
#include "casino/Announcer.h"

#include "audio/AudioEngine.h"
#include "core/Context.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "speech/Speech.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"
#include "stream/StreamText.h"

#include <string_view>
#include <vector>

namespace qbk {
namespace online {
namespace {

// Friends share the sound files of everybody else and are told apart by this higher pitch.
constexpr float kFriendPitch = 1.3f;
// While this many one-shots play, one more notice sound adds nothing a person
// could tell apart; in a flood each would cost the mixer and the clean-up a
// voice more, and every line's handling would grow with them.
constexpr std::size_t kMaxSoundsForANotice = 16;

// Without a client nobody counts as a friend, and the normal pitch is used.
bool isFriend(Context& ctx, const std::string& name) {
    return ctx.online && ctx.online->findFriend(name) != nullptr;
}

} // namespace

// The name is looked up under the game's identifier plus ".name"; with no language loaded the
// identifier itself is returned.
std::string gameDisplayName(Context& ctx, const std::string& game) {
    return ctx.lang ? ctx.lang->get(game + ".name") : game;
}

// Joining and leaving look the person up to choose the pitch. Friend requests and acceptances are
// raised without a lookup, since the kind itself says it concerns a friend.
NoticeSound noticeSound(Context& ctx, const net::Notice& n) {
    using K = net::NoticeKind;
    switch (n.kind) {
    case K::PlayerJoined:
        return {"Casino/join", isFriend(ctx, n.who) ? kFriendPitch : 1.0f};
    case K::PlayerLeft:
        return {"Casino/leave", isFriend(ctx, n.who) ? kFriendPitch : 1.0f};
    case K::Said:
    case K::Told:
    case K::TableSaid:
    case K::Invited:
        return {"Casino/message"};
    case K::FriendRequested:
    case K::FriendRequestsWaiting:
        return {"Casino/message", kFriendPitch};
    case K::FriendAccepted:
        return {"Casino/join", kFriendPitch};
    case K::TableJoined:
    case K::TableBack:
    case K::TableCreated:
        return {"Casino/join"};
    case K::TableParted:
    case K::TableAway:
    case K::TableBanned:
        return {"Casino/leave"};
    // An empty name means no sound. Warnings and mutes end up here and are only spoken.
    default:
        return {};
    }
}

} // namespace online

namespace {

// The text of one notice and whether it interrupts; empty: silent.
struct Spoken {
    std::string text;
    bool now = false;
};

// Needs ctx.lang, which announceNotice has checked. The switch has no default, so a compiler that
// checks enum switches can point out a new kind without a case; until it gets one, such a kind is
// silent.
Spoken noticeText(Context& ctx, const net::Notice& n) {
    using K = net::NoticeKind;
    const Lang& lang = *ctx.lang;
    const std::vector<TextArg> name{{"name", n.who}};
    // Builds a line that waits its turn. Warned and Muted make their Spoken directly because they
    // set `now`.
    auto text = [&](const char* key, const std::vector<TextArg>& args) {
        return Spoken{lang.format(key, args), false};
    };
    switch (n.kind) {
    case K::PlayerJoined:
        return text(ctx.online && ctx.online->findFriend(n.who) ? "platform.friend_joined"
                                                                : "platform.casino_joined",
                    name);
    case K::PlayerLeft:
        return text(ctx.online && ctx.online->findFriend(n.who) ? "platform.friend_left"
                                                                : "platform.casino_left",
                    name);
    case K::Said:
        // The player's own words are not read back, here and in the next two cases, but
        // noticeSound still gives them the message sound.
        if (n.self) return {};
        return text("platform.chat_line", {{"name", n.who}, {"text", n.text}});
    case K::Told:
        if (n.self) return {};
        return text("platform.chat_private", {{"name", n.who}, {"text", n.text}});
    case K::TableSaid:
        if (n.self) return {};
        return text("platform.chat_table", {{"name", n.who}, {"text", n.text}});
    case K::Warned:
        return {lang.format("platform.casino_warned", {{"name", n.who}, {"text", n.text}}), true};
    // `number` is the length of the mute, so 0 says unmuted, while 5 says muted with n = 5.
    case K::Muted:
        if (n.number < 1) return {lang.get("platform.casino_unmuted"), true};
        return {lang.format("platform.casino_muted", {{"n", n.number}}), true};
    case K::ReportReceived:
        return text("platform.casino_report_received",
                    {{"from", n.who},
                     {"name", n.other},
                     {"text", n.text.empty() ? lang.get("platform.no_reason") : n.text}});
    case K::TableJoined:
        return text(n.number != 0 ? "platform.table_joined_spectator" : "platform.table_joined",
                    name);
    case K::TableParted:
        return text("platform.table_parted", name);
    case K::Invited:
        return text("platform.invited",
                    {{"name", n.who}, {"game", online::gameDisplayName(ctx, n.text)}});
    case K::InviteSent:
        return text("platform.invite_sent", name);
    case K::FriendRequested:
        return text("platform.friend_requested", name);
    case K::FriendAccepted:
        return text("platform.friend_accepted", name);
    case K::FriendRequestSent:
        return text("platform.friend_request_sent", name);
    case K::FriendAdded:
        return text("platform.friend_added", name);
    case K::FriendRefused:
        return text(n.flag ? "platform.friend_refused_by" : "platform.friend_refused", name);
    case K::FriendCancelled:
        return text(n.flag ? "platform.friend_cancelled_by" : "platform.friend_cancelled", name);
    case K::FriendRemoved:
        return text("platform.friend_removed", name);
    case K::FriendRequestsWaiting:
        return text("platform.friend_requests_waiting", {{"n", n.number}});
    case K::Renamed:
        return text("platform.renamed", {{"old", n.other}, {"name", n.who}});
    case K::RenamedSelf:
        return text("platform.renamed_self", name);
    case K::TableAway:
        return text("platform.table_away", {{"name", n.who}, {"n", n.number}});
    case K::TableBack:
        return text("platform.table_back", name);
    case K::TableCreated:
        return text("platform.table_created",
                    {{"name", n.who}, {"game", online::gameDisplayName(ctx, n.text)}});
    case K::TablePrivacy:
        return {
            lang.get(n.number != 0 ? "platform.table_now_private" : "platform.table_now_public"),
            false};
    case K::TableSpectator: {
        // `number` is looked at first: when it is not 0 the person is a spectator and `flag` plays
        // no part. At 0 `flag` chooses between the "next" text and the player text. So number 0,
        // self and flag give spectator_next_me, and the same without flag gives player_me.
        const char* key = nullptr;
        if (n.number != 0)
            key = n.self ? "platform.spectator_me" : "platform.spectator_other";
        else if (n.self)
            key = n.flag ? "platform.spectator_next_me" : "platform.player_me";
        else
            key = n.flag ? "platform.spectator_next_other" : "platform.player_other";
        return text(key, name);
    }
    case K::TableBanned:
        return text("platform.table_banned_me", name);
    case K::TableHost:
        if (n.self) return {lang.get("platform.host_now_me"), false};
        return text("platform.host_now", name);
    case K::TableStream:
        return {}; // spoken by tableStreamNotice, which also plays or stops it
    }
    return {};
}

// `number` other than 0 means the table's stream was stopped; 0 means `text` is the address to
// play.
void tableStreamNotice(Context& ctx, const net::Notice& n) {
    if (!ctx.stream) return;
    if (n.number != 0) {
        // Stops the stream only if it was started from the table and has this address. One the
        // player chose, or a newer one from the table, keeps playing.
        if (!ctx.tableStream || ctx.stream->url() != n.text) return;
        ctx.stream->stop();
        // Cleared so that a later notice with the same address starts it again.
        ctx.tableStream = false;
        if (ctx.speech)
            ctx.speech->say(ctx.lang->format("platform.table_stream_stopped", {{"name", n.who}}));
        return;
    }
    if (n.text.empty()) return;
    // A table update repeats the address: the stream already playing goes on.
    if (ctx.tableStream && ctx.stream->running() && ctx.stream->url() == n.text) return;
    // Every member's client fetches what the host shared: nothing local.
    if (!isShareableAddress(n.text)) {
        log("stream: the table's stream " + addressForLog(n.text) +
            " is not shareable, not played");
        return;
    }
    // Said after the checks above, so a repeated or refused address is not announced.
    if (ctx.speech)
        ctx.speech->say(ctx.lang->format(
            n.self ? "platform.table_stream_me" : "platform.table_stream", {{"name", n.who}}));
    if (ctx.streamHistory) ctx.streamHistory->add(n.text, "", true);
    ctx.stream->play(n.text, true);
    // Marks the stream as the table's own. The stop branch and the repeat check above both depend
    // on it.
    ctx.tableStream = true;
}

} // namespace

// The language check comes first because both paths below use ctx.lang unchecked; without a
// language there is no sound either.
void announceNotice(Context& ctx, const net::Notice& notice) {
    if (!ctx.lang) return;
    if (notice.kind == net::NoticeKind::TableStream) return tableStreamNotice(ctx, notice);
    const online::NoticeSound sound = online::noticeSound(ctx, notice);
    // With 15 one-shots playing the sound is still added; with 16 it is left out, and the text
    // below is spoken all the same.
    if (!sound.name.empty() && ctx.audio.oneShotCount() < online::kMaxSoundsForANotice)
        ctx.audio.play(soundPath(sound.name), SoundKind::Notification, 0.0f, 1.0f, sound.pitch);
    const Spoken spoken = noticeText(ctx, notice);
    // Checked after the sound, so a notice with no text, or a program without speech, can still be
    // heard.
    if (spoken.text.empty() || !ctx.speech) return;
    if (spoken.now)
        ctx.speech->answer(spoken.text); // cuts the line being said, not the news after it
    else
        ctx.speech->sayNotice(spoken.text);
}

} // namespace qbk
