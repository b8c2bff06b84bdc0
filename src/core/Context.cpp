/*
 * Routes key events either to the global shortcuts or to the top screen, and runs the tick that
 * moves speech, the online client, the stream and that screen forward. Stack changes share one
 * order: the old screen is covered or retired, the music is matched to the new top, the new top is
 * entered, then the text for screens outside menus is refreshed. Removed screens go to `retired`
 * first, because the call that removes a screen often comes from that screen's own code. Mixer
 * changes are heard at once but reach the settings file later, through saveMixer().
 */
#include "core/Context.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "core/MenuScreen.h"
#include "core/OfflineMenus.h"
#include "net/FoldName.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "res/Settings.h"
#include "speech/Speech.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qbk {
namespace {

// One volume the mixer keys can change: the language key of its spoken name, the Settings member
// that holds the percentage, and its upper limit. The lower limit is 0 for each row and is applied
// in mixer().
struct MixerChannel {
    const char* key;
    int Settings::*field;
    int maximum;
};

// The row order is the order in which MixerNext steps through the channels, and
// Context::mixerChannel is an index into it. mixer() clamps that index to 5, so a change in the
// number of rows has to be made there too.
constexpr std::array<MixerChannel, 6> kMixer{{
    {"platform.mixer_effects", &Settings::effectsPercent, 100},
    {"platform.mixer_notifications", &Settings::notificationsPercent, 100},
    {"platform.mixer_music", &Settings::musicPercent, 100},
    {"platform.mixer_stream", &Settings::streamPercent, 100},
    {"platform.mixer_voice_chat", &Settings::voiceChatPercent, 200},
    {"platform.mixer_microphone", &Settings::micPercent, 200},
}};

constexpr int kMixerStep = 5;
// Seconds after the last mixer change that the settings are saved when the
// key's release never comes (the window lost the focus while it was held).
constexpr double kMixerSaveDelay = 0.5;

// Counts nested input/update calls for the lifetime of retired screens.
struct Nesting {
    // The parameter hides the member of the same name, but both refer to the caller's counter, so
    // the increment lands there. The destructor undoes it on each return path, which is why
    // input() can return from the middle of its switch.
    explicit Nesting(int& depth) : depth(depth) { ++depth; }
    ~Nesting() { --depth; }
    int& depth;
};

} // namespace

Context::Context(AudioEngine& audio, Speech* speech, Lang* lang, Settings* settings,
                 Storage* storage)
    : audio(audio), speech(speech), lang(lang), settings(settings), storage(storage),
      lastUpdate(std::chrono::steady_clock::now()) {}

Context::~Context() {
    // A volume change may still be waiting for its key release or its delay; without this call it
    // would be lost on exit.
    saveMixer();
    // Screens first: they may still hold sounds or queued speech of their own.
    retired.clear();
    screens.clear();
    music.reset();
}

Screen* Context::top() const {
    return screens.empty() ? nullptr : screens.back().get();
}

// The old top hears cover() while it is still the top. enter() gets false, which marks a first
// entry and not a return. refreshScreenText() looks up the top again, so it stays right even if
// enter() itself changed the stack.
void Context::push(std::unique_ptr<Screen> screen) {
    if (!screen) return;
    log("screens: push, depth " + std::to_string(screens.size() + 1));
    if (Screen* covered = top()) covered->cover(*this);
    screens.push_back(std::move(screen));
    updateMusic();
    screens.back()->enter(*this, false);
    refreshScreenText();
}

// The screen below is entered again as resumed. Removing the last screen stops the music and calls
// quit, whereas a pop on an already empty stack returns before either.
void Context::pop() {
    log("screens: pop, depth " + std::to_string(screens.size()));
    if (screens.empty()) return;
    retireTop();
    if (!screens.empty()) {
        resumeTop();
        return;
    }
    updateMusic();
    if (quit) quit();
}

// With the stack A, B, C, D and target B, D and then C are retired and B is resumed. A target that
// is already on top is still entered again, so it speaks again.
void Context::backTo(const Screen* target) {
    log("screens: back to an earlier screen, depth " + std::to_string(screens.size()));
    while (!screens.empty() && screens.back().get() != target)
        retireTop();
    resumeTop();
}

// The screen below the replaced one is neither covered nor resumed, since it does not become the
// top in between. On an empty stack this works like push() without the log line.
void Context::replace(std::unique_ptr<Screen> screen) {
    if (!screen) return;
    if (!screens.empty()) retireTop();
    screens.push_back(std::move(screen));
    updateMusic();
    screens.back()->enter(*this, false);
    refreshScreenText();
}

// Only the ownership moves; the object stays alive, so a screen may remove itself and still finish
// the method it is in.
void Context::retireTop() {
    retired.push_back(std::move(screens.back()));
    screens.pop_back();
}

// After screens were removed: the new top, if any, is entered again.
void Context::resumeTop() {
    // Done before the check for an empty stack, so that the music also stops when no screen is
    // left.
    updateMusic();
    if (screens.empty()) return;
    screens.back()->enter(*this, true);
    refreshScreenText();
}

// An empty name means silence. The name is stored before the sound is made, so a track that could
// not be made is not tried again until another name is wanted.
void Context::updateMusic() {
    std::string wanted = screens.empty() ? std::string() : screens.back()->music();
    // Same name: the music plays on without a break from one menu to the next.
    if (wanted == musicName) return;
    if (music) {
        music->stop();
        music.reset();
    }
    musicName = std::move(wanted);
    if (musicName.empty()) return;
    music = audio.makeSound(soundPath(musicName), SoundKind::Music, true);
    if (music) {
        music->setLooping(true);
        music->start();
    }
}

// Marks whether the top is something other than a MenuScreen and, if so, hands its title to the
// speech side. An empty stack counts as not outside a menu.
void Context::refreshScreenText() {
    if (!speech) return;
    Screen* screen = top();
    speech->outsideMenu = screen && !dynamic_cast<MenuScreen*>(screen);
    if (speech->outsideMenu) speech->setScreenText(screen->title(*this));
}

// Runs inside the Nesting of its caller, so a depth of 1 is the outermost call. At 2 or more, a
// handler has led back into input() or update(), and an outer frame may still be running in a
// retired screen. Input paths that skip forward() leave their retired screens for a later call, at
// the latest the next outermost tick.
void Context::destroyRetired() {
    if (depth > 1) return;
    // Moved out first: a destructor that reaches the Context finds it consistent.
    auto dead = std::move(retired);
    retired.clear();
    dead.clear();
}

void Context::forward(const Input& in) {
    if (Screen* screen = top()) screen->input(*this, in);
    destroyRetired();
}

// Sorts an event by release, repeat and first press, in that order. The global shortcuts act on
// the first press; their releases still go to the top screen, and so do their repeats, except for
// the mixer keys.
void Context::input(const Input& in) {
    Nesting nesting(depth);
    const auto action = in.action;
    if (!in.repeat)
        log("input: action " + std::to_string(static_cast<int>(action)) +
            (in.down ? " down" : " up"));
    if (!in.down) {
        // Held F6 or F7 changed the volume on every repeat; the file is written once.
        if (action == Action::MixerDown || action == Action::MixerUp) saveMixer();
        return forward(in);
    }
    if (in.repeat) {
        // Holding F6 or F7 keeps changing the volume; holding F5 moves one channel only.
        if (action == Action::MixerNext) return;
        if (action == Action::MixerDown || action == Action::MixerUp) return mixer(action);
        return forward(in);
    }
    switch (action) {
    case Action::Silence:
        if (speech) speech->silence();
        return;
    case Action::Help:
        if (Screen* screen = top()) screen->help(*this);
        return;
    case Action::Invite:
    case Action::AcceptInvite:
        // False means that no online screen is open, so the key belongs to the top screen.
        if (!invitation(action)) forward(in);
        return;
    case Action::StreamInfo:
    case Action::Stream:
    case Action::LeaveTable:
    case Action::WhoIsHost:
    case Action::TablePrivate:
    case Action::Spectate:
    case Action::Shortcuts:
        return globalRule(action);
    case Action::MixerNext:
    case Action::MixerDown:
    case Action::MixerUp:
        return mixer(action);
    default:
        return forward(in);
    }
}

void Context::update(double seconds) {
    Nesting nesting(depth);
    lastUpdate = std::chrono::steady_clock::now();
    if (speech) speech->update(seconds);
    // The client ticks before the stream, so updateStream() compares the player with the table
    // state of this tick.
    if (online) online->tick(seconds);
    if (stream) updateStream();
    if (Screen* screen = top()) screen->update(*this, seconds);
    // The time is added only while a change is unsaved, and mixer() sets it back to 0 on each
    // change. With ticks of 0.1 seconds the fifth one after the last change saves, unless the key
    // release did so earlier.
    if (mixerUnsaved && (mixerUnsavedFor += seconds) >= kMixerSaveDelay) saveMixer();
    audio.reap();
    destroyRetired();
}

// One busy part is enough for false. A client that is offline, or connected and idle, counts as
// resting; one between those states, such as while connecting, does not.
bool Context::restful() const {
    if (speech && !speech->idle()) return false;
    if (mixerUnsaved) return false; // its delay is counted in ticks
    // A connection rests between events: its transport wakes the ticks.
    if (online && online->state() != net::ConnectionState::Offline &&
        (online->state() != net::ConnectionState::Connected || !online->idle()))
        return false;
    // A stream needs quick ticks only until its sound is made.
    if (stream && stream->running() && !stream->settled()) return false;
    const Screen* screen = top();
    return !screen || screen->restful();
}

void Context::speakText(const std::string& text) {
    // The answer cuts what is being said, never the steps waiting behind it.
    if (speech) speech->interject(text);
}

void Context::speak(const char* key) {
    if (lang) speakText(lang->get(key));
}

// MixerNext moves first and then speaks the channel with its value. From the initial channel 0 the
// first press therefore names channel 1, notifications, while MixerUp or MixerDown before that
// changes channel 0, effects. After channel 5 comes (5 + 1) % 6 = 0.
void Context::mixer(Action action) {
    if (!settings) return;
    if (action == Action::MixerNext) {
        mixerChannel = (mixerChannel + 1) % static_cast<int>(kMixer.size());
        const auto& channel = kMixer[static_cast<std::size_t>(mixerChannel)];
        speakText((lang ? lang->get(channel.key) : std::string(channel.key)) + ", " +
                  std::to_string(settings->*channel.field) + " %");
        return;
    }
    // `mixerChannel` is a public member, so the index is bounded before it is used on the array.
    const auto& channel = kMixer[static_cast<std::size_t>(std::clamp(mixerChannel, 0, 5))];
    int& value = settings->*channel.field;
    // Values off the grid of 5 still end exactly on the limits: 98 + 5 gives 100 for music, and 3
    // - 5 gives 0.
    value = std::clamp(value + (action == Action::MixerUp ? kMixerStep : -kMixerStep), 0,
                       channel.maximum);
    // Heard at once; written once the key is released (see saveMixer).
    mixerUnsaved = true;
    mixerUnsavedFor = 0.0;
    if (applySettings) {
        applySettings();
    } else {
        const Settings& s = *settings;
        audio.applyVolumes(s.effectsPercent, s.notificationsPercent, s.musicPercent,
                           s.streamPercent, s.voiceChatPercent, s.binaural);
    }
    speakText(std::to_string(value) + " %");
}

// Reached from the key release, the delay in update() and the destructor. The flag lets whichever
// comes first write the file and turns the others into no-ops.
void Context::saveMixer() {
    if (!mixerUnsaved || !settings) return;
    mixerUnsaved = false;
    settings->save();
}

// Returns true when the key was dealt with, even if the answer was just a spoken refusal. The
// login check comes first because the code after it uses `online` without a null check.
bool Context::invitation(Action action) {
    if (!loggedIn()) {
        speak("platform.invite_offline");
        return true;
    }
    Screen* onlineScreen = topmostOnlineScreen();
    if (!onlineScreen) return false;
    const bool playing = online->atTable() && online->currentTable().playing;
    if (action == Action::Invite) {
        if (!online->atTable())
            speak("platform.invite_not_seated");
        else if (playing)
            speak("platform.invite_playing");
        else if (makeInviteMenu)
            push(makeInviteMenu(*this, *onlineScreen));
        return true;
    }
    // A reference into the client, not a copy; the name in it is spoken below before
    // acceptInvitation() is called.
    const net::Invitation& invitation = online->invitation();
    if (!invitation.valid) {
        speak("platform.invite_none");
        return true;
    }
    if (playing) {
        speak("platform.invite_busy");
        return true;
    }
    // Back to the lobby menu right above the online screen, which takes the
    // table's answer (the online screen itself would leave the user in
    // silence); then the words, which the lobby's own line would cut.
    backTo(aboveOnlineScreen(onlineScreen));
    if (lang) speakText(lang->format("platform.invite_joining", {{"name", invitation.from}}));
    online->acceptInvitation();
    return true;
}

// Checks what each shortcut needs before acting on it: the table keys need a seat at or view of a
// table, the stream keys a running player. tableRule() relies on that check and uses `online`
// directly.
void Context::globalRule(Action action) {
    switch (action) {
    case Action::WhoIsHost:
    case Action::TablePrivate:
    case Action::Spectate:
    case Action::LeaveTable:
        if (!atTable()) {
            speak("platform.not_at_table");
            return;
        }
        return tableRule(action);
    case Action::StreamInfo:
        if (!streamPlaying()) {
            speak("platform.stream_none");
            return;
        }
        if (lang) {
            const std::string title = stream->title();
            if (title.empty())
                speakText(lang->format("platform.stream_no_title", {{"name", stream->station()}}));
            else
                speakText(lang->format("platform.stream_title",
                                       {{"name", stream->station()}, {"title", title}}));
        }
        return;
    case Action::Stream:
        if (!streamPlaying()) {
            if (openStream)
                openStream();
            else
                speak("platform.online_unavailable");
            return;
        }
        // The host or an admin stops a shared stream for the whole table by asking the server. The
        // local player is not touched here; updateStream() stops it once the table's stream no
        // longer matches. Other members fall through and stop just their own player.
        if (tableStream && atTable() && !online->tableStream().empty() &&
            (online->admin() ||
             net::foldName(online->currentTable().host) == net::foldName(online->name()))) {
            // The server tells every member, this client included, to stop.
            online->stopTableStream();
            return;
        }
        stream->stop();
        // Left set, the flag would make updateStream() stop a later stream whose address is not
        // the table's.
        tableStream = false;
        speak("platform.stream_stopped");
        return;
    case Action::Shortcuts:
        return showShortcuts();
    default:
        return;
    }
}

void Context::showShortcuts() {
    if (!lang) return;
    Lang* texts = lang;
    std::vector<MenuItem> items;
    // The texts are numbered from 1 without gaps, and a result equal to the key marks the end.
    // With texts 1 to 3 present, the loop stops at 4 and would not see a text 5.
    for (int n = 1;; ++n) {
        std::string key = "platform.shortcut_" + std::to_string(n);
        if (texts->get(key) == key) break;
        items.push_back({[texts, key] { return texts->get(key); }, {}});
    }
    push(std::make_unique<MenuScreen>([texts] { return texts->get("platform.shortcuts"); },
                                      std::move(items), 0));
}

bool Context::loggedIn() const {
    return online && online->state() == net::ConnectionState::Connected && online->loggedIn();
}

bool Context::atTable() const {
    return loggedIn() && online->atTable();
}

// Call it only when atTable() holds. Names are compared in folded form, so spellings that fold
// alike count as the same user.
void Context::tableRule(Action action) {
    const net::TableInfo& table = online->currentTable();
    const bool host = net::foldName(table.host) == net::foldName(online->name());
    switch (action) {
    case Action::WhoIsHost:
        if (host)
            speak("platform.host_is_me");
        else if (lang)
            speakText(lang->format("platform.host_is", {{"name", table.host}}));
        return;
    case Action::TablePrivate:
        if (!host && !online->admin())
            speak("platform.account_not_host");
        else
            online->setTablePrivate(!table.isPrivate);
        return;
    case Action::Spectate:
        online->toggleSpectator();
        return;
    // Asks for confirmation only when the user is among the players of a running game. Spectators,
    // and players at a table that is not playing, leave at once.
    case Action::LeaveTable: {
        const std::string me = net::foldName(online->name());
        const bool seated =
            std::any_of(table.players.begin(), table.players.end(),
                        [&](const std::string& player) { return net::foldName(player) == me; });
        if (!table.playing || !seated) {
            online->leaveTable();
            return;
        }
        // The answer comes in a later call, so the handler checks the client again and captures
        // nothing from this one.
        push(makeConfirm(*this, "platform.leave_table_confirm", [](Context& ctx) {
            if (ctx.online) ctx.online->leaveTable();
        }));
        return;
    }
    default:
        return;
    }
}

bool Context::streamPlaying() const {
    return stream && stream->running();
}

// Needs a non-null `stream`, which update() checks. atTable() is tested before `online` is used,
// so a lost client or login also ends a table stream.
void Context::updateStream() {
    if (tableStream && stream->running() &&
        (!atTable() || online->tableStream() != stream->url())) {
        stream->stop();
        tableStream = false;
    }
    stream->update();
    StreamPlayer::Event event;
    while (stream->pollEvent(event)) {
        // Events are still taken off the queue when they cannot be spoken, so the loop ends and no
        // old news is left for later.
        if (!lang || !speech) continue;
        switch (event.kind) {
        case StreamPlayer::Event::Playing:
            if (streamHistory) streamHistory->setName(stream->url(), event.text);
            speech->say(lang->format("platform.stream_playing", {{"name", event.text}}));
            break;
        case StreamPlayer::Event::Failed:
            speech->say(lang->get(event.text == "unsupported" || event.text == "hls"
                                      ? "platform.stream_unsupported"
                                      : "platform.stream_failed"));
            break;
        case StreamPlayer::Event::Ended:
            speech->say(lang->get("platform.stream_ended"));
            break;
        case StreamPlayer::Event::Title:
            // Queued behind what is being said, never cutting it.
            if (!settings || settings->streamTitles)
                speech->say(lang->format("platform.stream_new_title", {{"title", event.text}}));
            break;
        }
    }
}

bool Context::onlineScreenOnStack() const {
    return topmostOnlineScreen() != nullptr;
}

// For a stack of main menu, online screen, lobby and game this gives the lobby. The loop stops one
// short of the end so that i + 1 stays valid.
Screen* Context::aboveOnlineScreen(Screen* onlineScreen) const {
    for (std::size_t i = 0; i + 1 < screens.size(); ++i)
        if (screens[i].get() == onlineScreen) return screens[i + 1].get();
    return onlineScreen;
}

// Searches from the top down, so the uppermost of several matches wins. Without the casino's hook
// no screen counts as online.
Screen* Context::topmostOnlineScreen() const {
    if (!isOnlineScreen) return nullptr;
    for (auto it = screens.rbegin(); it != screens.rend(); ++it)
        if (*it && isOnlineScreen(**it)) return it->get();
    return nullptr;
}

} // namespace qbk
