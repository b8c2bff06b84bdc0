// The screen stack, the lifetime of removed screens, music, the screen text,
// the global shortcuts and the volume mixer.

#include "core/CoreFixture.h"
#include "core/MenuScreen.h"
#include "core/ProbeScreen.h"

#include "audio/Sound.h"
#include "net/OnlineClient.h"
#include "res/Paths.h"
#include "support/LoopbackTransport.h"
#include "support/TestTokenProtection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace qbk {
namespace {

using test::ProbeScreen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These tests compare the whole `events` list, in which each probe screen records the calls it
// gets, so both missing and extra calls fail. They clear the list after setting up, so that only
// the step under test is compared.
class ContextTest : public test::CoreFixture {
protected:
    // The context owns the pushed screen. The raw pointer returned is for steering the probe and
    // is valid only until the context destroys it, which happens some time after the screen has
    // left the stack.
    ProbeScreen* pushProbe(const std::string& name, const std::string& music = "Menus/menu_music") {
        auto screen = std::make_unique<ProbeScreen>(name, events, music);
        auto* raw = screen.get();
        ctx.push(std::move(screen));
        return raw;
    }
    // The title is captured by value, because the menu asks for it through the function long after
    // this call has returned.
    std::unique_ptr<MenuScreen> menu(std::string title) {
        return std::make_unique<MenuScreen>([title] { return title; },
                                            std::vector<MenuItem>{{[] { return "Line"; }, {}}});
    }
    // Looks for the probe's own record in `events`, so a destruction recorded before the last
    // `events.clear()` is no longer found.
    bool destroyed(const std::string& name) const {
        return std::find(events.begin(), events.end(), name + ".destroyed") != events.end();
    }
};

TEST_F(ContextTest, StackOperationsCoverEnterAndLog) {
    pushProbe("A");
    pushProbe("B");
    EXPECT_THAT(events, ElementsAre("A.enter(new)", "A.cover", "B.enter(new)"));
    events.clear();

    // The popped B gets no call of its own. It waits among the retired screens, which is why its
    // destruction shows up only after the update further down.
    ctx.pop();
    EXPECT_THAT(events, ElementsAre("A.enter(resumed)"));
    events.clear();

    ctx.replace(std::make_unique<ProbeScreen>("C", events));
    EXPECT_THAT(events, ElementsAre("C.enter(new)")) << "a replaced screen is not covered";
    EXPECT_EQ(ctx.screens.size(), 1u);
    EXPECT_EQ(ctx.top()->title(ctx), "C");
    events.clear();

    // The top screen is updated first, then the retired screens are freed in the order they left
    // the stack: B was popped before A was replaced.
    ctx.update(0.01);
    EXPECT_THAT(events, ElementsAre("C.update", "B.destroyed", "A.destroyed"));

    // A push logs the depth with the new screen counted, a pop the depth before it removes one. So
    // pushing A and B gives 1 and 2, and popping B gives 2 again.
    EXPECT_TRUE(data.logged("screens: push, depth 1"));
    EXPECT_TRUE(data.logged("screens: push, depth 2"));
    EXPECT_TRUE(data.logged("screens: pop, depth 2"));
}

TEST_F(ContextTest, BackToResumesTheTargetAndRetiresTheScreensAbove) {
    auto* a = pushProbe("A");
    pushProbe("B");
    pushProbe("C");
    events.clear();
    ctx.backTo(a);
    EXPECT_THAT(events, ElementsAre("A.enter(resumed)"));
    // B and C are only moved aside by `backTo`; both still exist here. The depth logged next is 3,
    // the count before they were taken off.
    EXPECT_EQ(ctx.retired.size(), 2u);
    EXPECT_TRUE(data.logged("screens: back to an earlier screen, depth 3"));
    // A tick of zero seconds is enough to free retired screens; no time has to pass.
    ctx.update(0.0);
    EXPECT_TRUE(destroyed("B"));
    EXPECT_TRUE(destroyed("C"));
}

TEST_F(ContextTest, PoppingTheLastScreenQuitsOnceAndBackToNever) {
    int quits = 0;
    ctx.quit = [&] { ++quits; };
    pushProbe("A");
    // A is the only screen, so this pop empties the stack, and that is what calls the quit hook.
    ctx.pop();
    EXPECT_EQ(quits, 1);
    ctx.pop();
    EXPECT_EQ(quits, 1) << "popping an empty stack only logs";
    EXPECT_TRUE(data.logged("screens: pop, depth 0"));

    pushProbe("B");
    pushProbe("C");
    // This probe is a local that was never pushed, so `backTo` searches the whole stack without
    // finding it.
    ProbeScreen elsewhere("elsewhere", events);
    ctx.backTo(&elsewhere);
    EXPECT_TRUE(ctx.screens.empty()) << "a target not on the stack empties it";
    // The count is still 1 although `backTo` has just emptied the stack: only a pop of the last
    // screen quits.
    EXPECT_EQ(quits, 1);
}

// Pop, help, an ordinary key and a tick all have to cope with there being no top screen. No quit
// hook is set here either.
TEST_F(ContextTest, EmptyStackIsHarmless) {
    ctx.pop();
    tap(Action::Help);
    tap(Action::Activate);
    ctx.update(0.1);
    EXPECT_EQ(ctx.top(), nullptr);
}

TEST_F(ContextTest, ScreenPoppingItselfInInputLivesUntilInputReturns) {
    pushProbe("A");
    auto* b = pushProbe("B");
    bool aliveAfterPop = false;
    // The callback runs inside B's own input call, so popping here removes the very screen whose
    // code is still on the call stack.
    b->onInput = [&](Context& c, const Input& in) {
        if (!in.down) return;
        c.pop();
        // Still inside B's input: B must not be destroyed yet.
        aliveAfterPop = !destroyed("B");
        b->name = "B"; // touches the popped screen (ASan catches a premature delete)
    };
    events.clear();
    press(Action::Activate);
    EXPECT_TRUE(aliveAfterPop);
    // B is destroyed before `press` returns, with no update in between: input frees retired
    // screens too, but only after the screen's handler has finished. A is resumed earlier, during
    // the pop itself.
    EXPECT_THAT(events, ElementsAre("B.input(7 down)", "A.enter(resumed)", "B.destroyed"));
    events.clear();
    release(Action::Activate);
    EXPECT_THAT(events, ElementsAre("A.input(7 up)")) << "the next action goes to the screen below";
}

TEST_F(ContextTest, ScreenReplacingItselfInUpdateLivesUntilUpdateReturns) {
    auto* a = pushProbe("A");
    // The same rule as for input, now for a tick: the screen replaces itself while its update is
    // running and must outlive that call.
    a->onUpdate = [&](Context& c) {
        c.replace(std::make_unique<ProbeScreen>("B", events));
        EXPECT_FALSE(destroyed("A"));
        a->name = "A";
    };
    events.clear();
    ctx.update(0.01);
    // B is entered but not updated in this tick, as there is no "B.update". A is freed at the end
    // of the same tick, not in the next one.
    EXPECT_THAT(events, ElementsAre("A.update", "B.enter(new)", "A.destroyed"));
}

TEST_F(ContextTest, InputIsLoggedWithoutRepeatsAndUpsAreForwarded) {
    pushProbe("A");
    events.clear();
    press(Action::Activate);
    // The third argument marks a key repeat. The screen receives it as "down repeat", but the log
    // leaves it out, so a held key does not fill the log.
    press(Action::Activate, true);
    release(Action::Activate);
    release(Action::Help); // a key-up of a global action still reaches the screen
    EXPECT_THAT(events, ElementsAre("A.input(7 down)", "A.input(7 down repeat)", "A.input(7 up)",
                                    "A.input(10 up)"));
    auto log = data.logLines();
    // An exact count is needed here: a mere search for the line would also pass if the repeat had
    // been logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), "input: action 7 down"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "input: action 7 up"), 1);
}

TEST_F(ContextTest, ControlAloneSilencesSpeechButKeepsWaitingGameSteps) {
    pushProbe("A");
    events.clear();
    int steps = 0;
    speech.say("A long sentence");
    // The step queues behind the sentence, which makes the two entries the log reports. Silencing
    // drops the sentence but must keep the step, or a game waiting for its speech to end would
    // never go on.
    speech.then([&] { ++steps; });
    press(Action::Silence);
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_TRUE(data.logged("speech: silence (2 queued)"));
    EXPECT_THAT(events, IsEmpty()) << "the screen does not see Silence";
    // With the sentence gone, nothing stands before the step, so the next tick runs it, once.
    ctx.update(0.01);
    EXPECT_EQ(steps, 1);
}

TEST_F(ContextTest, HelpGoesToTheTopScreen) {
    pushProbe("A");
    pushProbe("B");
    events.clear();
    // Help reaches the top screen as a call of its own rather than as input, and A below hears
    // nothing.
    press(Action::Help);
    EXPECT_THAT(events, ElementsAre("B.help"));
}

TEST_F(ContextTest, MusicPlaysOnBetweenMenusAndStopsForAGame) {
    // Sound names resolve inside the program's sounds folder only; the file is
    // private to this process, named after its own temporary folder.
    const test::TempDir unique;
    // The sounds folder is shared by all runs of the program, so the name of the unique temporary
    // folder keeps two test processes from using the same file.
    const std::string own = unique.path().filename().string();
    const std::string name = own + "/music";
    const auto folder = soundsFolder() / own;
    // Removes the folder even when an ASSERT leaves the test early. The `error_code` form is used
    // because an exception thrown from a destructor would end the process.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{folder};
    test::writeWav(folder / "music.wav", 0.5);
    // Checks the name first: if it did not resolve to this file, the music checks below would fail
    // for a reason that has nothing to do with the stack.
    ASSERT_EQ(soundPath(name), folder / "music.wav");

    pushProbe("menu one", name);
    ASSERT_NE(ctx.music, nullptr);
    EXPECT_EQ(ctx.musicName, name);
    EXPECT_TRUE(ctx.music->playing());
    const Sound* first = ctx.music.get();

    pushProbe("menu two", name);
    EXPECT_EQ(ctx.music.get(), first) << "same music name: not restarted";

    // An empty music name means silence: the sound is released, not merely paused, so `ctx.music`
    // becomes null.
    pushProbe("game", "");
    EXPECT_EQ(ctx.music, nullptr);
    EXPECT_EQ(ctx.musicName, "");

    // Resuming "menu two" applies its music name again. As the game had released the sound, a new
    // one is started.
    ctx.pop();
    ASSERT_NE(ctx.music, nullptr);
    EXPECT_EQ(ctx.musicName, name);
    EXPECT_TRUE(ctx.music->playing());
}

TEST_F(ContextTest, ScreenTextFollowsTheTopScreen) {
    pushProbe("Archery");
    EXPECT_TRUE(speech.outsideMenu);
    EXPECT_THAT(out.texts("setScreenText"), ElementsAre("Archery"));

    // A menu on top clears `outsideMenu` and sends no screen text, so the recorded list stays as
    // it was.
    ctx.push(menu("Main menu"));
    EXPECT_FALSE(speech.outsideMenu);
    EXPECT_THAT(out.texts("setScreenText"), ElementsAre("Archery"));

    ctx.pop();
    EXPECT_TRUE(speech.outsideMenu);
    // The list keeps growing over the test. The second "Archery" comes from the pop: the text is
    // sent again even though it equals the last one sent.
    EXPECT_THAT(out.texts("setScreenText"), ElementsAre("Archery", "Archery"));
}

// Without an online client or a stream player the global rules say why they
// cannot act, and the screen never sees the action.
TEST_F(ContextTest, GlobalRulesWithoutOnlineClientOrStreamPlayer) {
    struct Case {
        Action action;
        std::string said;
    };
    const Case cases[] = {
        {Action::WhoIsHost, "Not at a table"}, {Action::TablePrivate, "Not at a table"},
        {Action::Spectate, "Not at a table"},  {Action::LeaveTable, "Not at a table"},
        {Action::StreamInfo, "No stream"},     {Action::Stream, "Online unavailable"},
        {Action::Invite, "Log in first"},      {Action::AcceptInvite, "Log in first"},
    };
    pushProbe("A");
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // An older line is put in the queue on purpose. Finding only the new line below proves
        // that the key interrupts instead of waiting its turn.
        speech.say("something older");
        events.clear();
        press(c.action);
        EXPECT_THAT(lines(), ElementsAre(c.said)) << "spoken at once, interrupting";
        EXPECT_THAT(events, IsEmpty());
    }
}

TEST_F(ContextTest, StreamKeyOpensTheStreamDialogWhenNothingPlays) {
    int opened = 0;
    // With this hook set, the key calls it and says nothing; without the hook, the same key says
    // "Online unavailable", as the test above shows.
    ctx.openStream = [&] { ++opened; };
    press(Action::Stream);
    EXPECT_EQ(opened, 1);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(ContextTest, ShortcutsMenuListsTheNumberedKeysInOrder) {
    pushProbe("A");
    press(Action::Shortcuts);
    auto* shortcuts = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(shortcuts, nullptr);
    // The menu describes itself into the picture, which lets the test read title, lines and
    // selection without going through speech.
    Picture picture;
    shortcuts->picture(ctx, picture);
    EXPECT_EQ(picture.title, "Shortcuts");
    EXPECT_THAT(picture.items, ElementsAre("F1 help", "Control silence"));
    EXPECT_EQ(picture.selected, 0);
    EXPECT_THAT(lines(), ElementsAre("Shortcuts", "F1 help"));
}

// Replaces the fixture's usual texts with a list that has the menu's title but no numbered
// shortcut, so the menu finds nothing to list.
class ContextWithoutShortcuts : public test::CoreFixture {
protected:
    ContextWithoutShortcuts() : CoreFixture({"[platform]", "shortcuts = Shortcuts"}) {}
};

// The menu still opens when it has no lines, and then says its title alone.
TEST_F(ContextWithoutShortcuts, ShortcutsMenuIsEmpty) {
    press(Action::Shortcuts);
    auto* shortcuts = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(shortcuts, nullptr);
    EXPECT_TRUE(shortcuts->items.empty());
    EXPECT_THAT(lines(), ElementsAre("Shortcuts"));
}

// --- Volume mixer -----------------------------------------------------------

TEST_F(ContextTest, FirstMixerNextAnnouncesNotifications) {
    press(Action::MixerNext);
    // The mixer starts on channel 0, the effects, and moves before it speaks. The first press
    // therefore announces channel 1, and the effects come last in the round.
    EXPECT_EQ(ctx.mixerChannel, 1);
    EXPECT_THAT(lines(), ElementsAre("Notifications, 100 %"));
}

TEST_F(ContextTest, MixerNextCyclesThroughTheSixChannels) {
    const char* expected[] = {"Notifications, 100 %", "Music, 70 %",       "Stream, 70 %",
                              "Voice chat, 100 %",    "Microphone, 100 %", "Effects, 100 %"};
    for (const char* line : expected) {
        tap(Action::MixerNext);
        EXPECT_THAT(lines(), ElementsAre(line));
    }
    // Six steps from channel 0 lead through 1 to 5 and back to 0.
    EXPECT_EQ(ctx.mixerChannel, 0);
}

TEST_F(ContextTest, HoldingMixerNextMovesOneChannelOnly) {
    press(Action::MixerNext);
    // If repeats counted, the press and these five would make six moves and end on channel 0
    // again. The expected 1 shows that only the first press moves.
    for (int i = 0; i < 5; ++i)
        press(Action::MixerNext, true);
    release(Action::MixerNext);
    EXPECT_EQ(ctx.mixerChannel, 1);
}

TEST_F(ContextTest, HoldingMixerDownLowersByFiveOnEveryRepeatUntilZero) {
    // Channel 0, effects, starts at 100.
    press(Action::MixerDown);
    EXPECT_EQ(settings.effectsPercent, 95);
    // The loop goes on past zero: for the last two repeats `expected` is -5 and -10, while the
    // setting must stay at 0 and "0 %" must still be spoken.
    for (int expected = 90; expected >= -10; expected -= 5) {
        press(Action::MixerDown, true);
        const int value = std::max(expected, 0);
        EXPECT_EQ(settings.effectsPercent, value);
        EXPECT_THAT(lines(), ElementsAre(std::to_string(value) + " %"));
    }
    EXPECT_EQ(settings.effectsPercent, 0);
}

TEST_F(ContextTest, MixerMaximaAreTwoHundredForVoicesAndAHundredOtherwise) {
    struct Case {
        int channel;
        // A pointer to the member lets one loop check a different setting for each channel.
        int Settings::*field;
        int maximum;
    };
    const Case cases[] = {
        {0, &Settings::effectsPercent, 100},   {1, &Settings::notificationsPercent, 100},
        {2, &Settings::musicPercent, 100},     {3, &Settings::streamPercent, 100},
        {4, &Settings::voiceChatPercent, 200}, {5, &Settings::micPercent, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        ctx.mixerChannel = c.channel;
        press(Action::MixerUp);
        // With the first press this makes 41 steps of 5, or 205 points, enough to reach even the
        // maximum of 200 from any start and then to push against it.
        for (int i = 0; i < 40; ++i)
            press(Action::MixerUp, true);
        EXPECT_EQ(settings.*c.field, c.maximum);
        // A press at the maximum changes nothing but still says the value, so the user hears that
        // the key was taken.
        EXPECT_THAT(lines(), ElementsAre(std::to_string(c.maximum) + " %"));
    }
}

TEST_F(ContextTest, MixerChangeIsAppliedAtOnceAndSavedOnceTheKeyIsReleased) {
    int applied = 0;
    ctx.applySettings = [&] { ++applied; };
    ctx.mixerChannel = 4;
    press(Action::MixerUp);
    press(Action::MixerUp, true);
    EXPECT_EQ(applied, 2) << "every repeat is heard at once";
    // A separate object read back from the file, so it shows what has been written and not what
    // the mixer holds in memory.
    Settings saved;
    saved.load();
    EXPECT_EQ(saved.voiceChatPercent, 100) << "not written while the key is held";
    release(Action::MixerUp);
    saved.load();
    // Two steps of 5 on 100 give 110, written by the release itself; no tick is needed.
    EXPECT_EQ(saved.voiceChatPercent, 110);

    // A release that never comes: written a moment after the last change.
    ctx.mixerChannel = 1;
    press(Action::MixerDown);
    // Speech in progress also keeps the context from being restful. Stopping it leaves the pending
    // write as the only cause checked below.
    speech.stop();
    // After 0.3 seconds the change is still pending, after 0.6 it is written. The delay lets a run
    // of repeats end in one write.
    ctx.update(0.3);
    saved.load();
    EXPECT_EQ(saved.notificationsPercent, 100);
    EXPECT_FALSE(ctx.restful()) << "slow ticks would put the write off";
    ctx.update(0.3);
    saved.load();
    EXPECT_EQ(saved.notificationsPercent, 95);
    EXPECT_TRUE(ctx.restful());
}

TEST_F(ContextTest, MixerWithoutTheHookSetsTheEngineByTheVolumeLaw) {
    settings.musicPercent = 50;
    settings.streamPercent = 20;
    settings.voiceChatPercent = 150;
    settings.notificationsPercent = 80;
    ctx.mixerChannel = 0;
    // Only the first of the 15 presses is a fresh one. 15 steps of 5 take 75 off the 100.
    for (int i = 0; i < 15; ++i)
        press(Action::MixerDown, i > 0); // effects 100 -> 25
    release(Action::MixerDown);
    struct Case {
        SoundKind kind;
        float gain;
    };
    // Ambience has no channel of its own in the mixer and follows the effects at a lower level: 5
    // when they are at 25. Voice chat can go above 100 and does not use the volume curve: 150
    // percent is a plain factor of 1.5.
    const Case cases[] = {
        {SoundKind::Effect, volumeGain(25)},       {SoundKind::Ambience, volumeGain(5)},
        {SoundKind::Notification, volumeGain(80)}, {SoundKind::Music, volumeGain(50)},
        {SoundKind::Stream, volumeGain(20)},       {SoundKind::VoiceChat, 1.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(audio.volume(c.kind), c.gain) << static_cast<int>(c.kind);
    Settings saved;
    saved.load();
    EXPECT_EQ(saved.effectsPercent, 25);
}

TEST_F(ContextTest, UnsavedMixerChangeIsWrittenWhenTheContextEnds) {
    {
        // A second context on the fixture's own settings. It ends with the key still down and
        // without a single tick, so neither the release nor the delay can have caused the write.
        Context other{audio, &speech, &lang, &settings, nullptr};
        other.input({Action::MixerDown, true, false});
    }
    Settings saved;
    saved.load();
    EXPECT_EQ(saved.effectsPercent, 95);
}

// Neither first presses nor repeats get through. The screen on top would otherwise act on a key
// meant for the volume.
TEST_F(ContextTest, MixerKeysNeverReachTheScreen) {
    pushProbe("A");
    events.clear();
    press(Action::MixerNext);
    press(Action::MixerNext, true);
    press(Action::MixerUp);
    press(Action::MixerUp, true);
    EXPECT_THAT(events, IsEmpty());
}

// Every text the screens and shortcuts need exists in both shipped languages.
TEST(ContextTexts, ShippedLanguagesHaveEveryKey) {
    // The keys are listed by hand, so a new text used by the screens or shortcuts is covered only
    // once it is added here.
    const char* keys[] = {
        "platform.first",
        "platform.last",
        "platform.menu_help",
        "platform.shortcuts",
        "platform.shortcut_1",
        "platform.mixer_effects",
        "platform.mixer_notifications",
        "platform.mixer_music",
        "platform.mixer_stream",
        "platform.mixer_voice_chat",
        "platform.mixer_microphone",
        "platform.not_at_table",
        "platform.host_is_me",
        "platform.host_is",
        "platform.account_not_host",
        "platform.leave_table_confirm",
        "platform.yes",
        "platform.no",
        "platform.stream_title",
        "platform.stream_no_title",
        "platform.stream_none",
        "platform.stream_stopped",
        "platform.stream_playing",
        "platform.stream_unsupported",
        "platform.stream_failed",
        "platform.stream_ended",
        "platform.online_unavailable",
        "platform.invite_offline",
        "platform.invite_not_seated",
        "platform.invite_playing",
        "platform.invite_none",
        "platform.invite_busy",
        "platform.invite_joining",
    };
    for (const char* code : {"en", "fr"}) {
        Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
        ASSERT_TRUE(lang.load(code)) << code;
        for (const char* key : keys) {
            SCOPED_TRACE(std::string(code) + " " + key);
            // A missing text comes back from `get` as the key itself, which is what the English
            // check relies on. For French the loaded entries are searched directly, so only a text
            // in the French file counts.
            if (std::string(code) == "en")
                EXPECT_NE(lang.get(key), key);
            else
                EXPECT_TRUE(lang.entries.count(key)) << "missing from the French file";
        }
        // The shortcut list is contiguous: every numbered key up to the last one.
        int shortcuts = 0;
        // Counts up until a number has no text. With numbers 1 to 3 and 5 to 12 present, for
        // example, the count stops at 3 and the check below fails.
        while (lang.get("platform.shortcut_" + std::to_string(shortcuts + 1)) !=
               "platform.shortcut_" + std::to_string(shortcuts + 1))
            ++shortcuts;
        EXPECT_GE(shortcuts, 10) << code;
    }
}

} // namespace
} // namespace qbk

namespace qbk {
namespace {

// At a table the table keys act through the online client.
class ContextAtTableTest : public test::CoreFixture {
protected:
    // Static, because the constructor calls it to build the base class, before this object's own
    // members exist.
    static std::vector<std::string> texts() {
        auto t = test::coreTestTexts();
        t.insert(t.end(),
                 {"host_is_me = You host", "host_is = {name} hosts", "account_not_host = Host only",
                  "leave_table_confirm = Leave anyway?", "yes = Yes", "no = No"});
        return t;
    }

    ContextAtTableTest() : CoreFixture(texts()) {}

    // Logged in as Me (a moderator with `admin`) at table 7, hosted by `host`,
    // `playing` or not.
    void sitAt(const std::string& host, bool playing, const std::string& players = R"(["Me"])",
               bool admin = false) {
        // From here on the table keys find a client. The messages then follow the order of a real
        // session: connection, welcome, login, the players present, and last the table.
        ctx.online = &client;
        client.connect("en");
        transport.open();
        serve(R"({"t":"welcome"})");
        serve(std::string(R"({"t":"logged_in","name":"Me","token":"t","admin":)") +
              (admin ? "true" : "false") + "}");
        serve(R"({"t":"casino","players":[{"name":"Me"}]})");
        // `players` is pasted in as JSON text, so it has to be a complete array. Whether "Me" is
        // in it decides if the user plays or only watches.
        serve(R"({"t":"table","id":7,"game":"archery","host":")" + host + R"(","players":)" +
              players + R"(,"playing":)" + (playing ? "true" : "false") + "}");
        // Throws away what connecting and logging in have sent, so that a test sees only what its
        // own keys send.
        transport.takeSent();
    }
    // Receiving only puts the message in the queue; the client acts on it during its tick, so both
    // steps are needed before a test can look at the result.
    void serve(const std::string& text) {
        transport.receive(text);
        client.tick(0);
    }

    // The order of these members matters: the account file uses the protection, and the client
    // uses both transport and account. Each is built after what it needs and destroyed before it.
    test::LoopbackTransport transport;
    test::TestTokenProtection protection;
    net::AccountFile account{data.path() / "account.json", protection};
    net::OnlineClient client{transport, account, net::ServerAddress{}};
};

// The ticks may slow down only while nothing is under way: speech, the
// connection, or a screen that is not a menu waiting for a key.
TEST_F(ContextAtTableTest, RestsOnlyWhenNothingIsUnderWay) {
    EXPECT_TRUE(ctx.restful()); // nothing at all
    // A probe is not a menu, so it counts as something under way even when it is silent: a game
    // may need its ticks at any time.
    ctx.push(std::make_unique<test::ProbeScreen>("game", events));
    EXPECT_FALSE(ctx.restful());
    ctx.push(std::make_unique<MenuScreen>([] { return "Paused"; },
                                          std::vector<MenuItem>{{[] { return "Resume"; }, {}}}));
    EXPECT_FALSE(ctx.restful()) << "the menu's first line is being said";
    speech.stop();
    EXPECT_TRUE(ctx.restful());
    speech.say("A line");
    EXPECT_FALSE(ctx.restful());
    speech.stop();
    ctx.online = &client;
    client.connect("en");
    EXPECT_FALSE(ctx.restful()) << "connecting";
    transport.open();
    serve(R"({"t":"welcome"})");
    // Any speech caused by connecting would also keep the ticks awake, so it is stopped before the
    // connection alone is checked.
    speech.stop();
    // Connected, the ticks rest between the server's messages: each one
    // wakes them, and they stay awake until it has been taken.
    bool woken = false;
    transport.setEventWaker([&] { woken = true; });
    EXPECT_TRUE(ctx.restful()) << "connected, nothing waiting";
    transport.receive(R"({"t":"pong","id":1})");
    EXPECT_TRUE(woken);
    EXPECT_FALSE(ctx.restful()) << "a message waits";
    client.tick(0);
    EXPECT_TRUE(ctx.restful()) << "taken";
    // Unlike the pong, this answer is not used up by the client's tick. It is kept for a screen to
    // collect, and until then the context stays awake.
    transport.receive(R"({"t":"account_error","code":"not_host"})");
    client.tick(0);
    EXPECT_FALSE(ctx.restful()) << "an answer waits for the screen";
    // The waker refers to the local `woken`, while the transport lives on after the test body, so
    // it is taken out before that variable goes away.
    transport.setEventWaker({});
}

TEST_F(ContextAtTableTest, HostKeysFollowTheHostAndTheModeratorRight) {
    // The host is written "ME" while the login name is "Me": names are compared without regard to
    // case, so the user still counts as host.
    sitAt("ME", false);
    press(Action::WhoIsHost);
    EXPECT_THAT(lines(), ElementsAre("You host"));
    press(Action::TablePrivate);
    // The table message did not mark the table as private, so the key asks for true. The JSON
    // library sorts the keys by name, which puts "private" before "t".
    EXPECT_THAT(transport.takeSent(), ElementsAre(R"({"private":true,"t":"set_table_private"})"));
    press(Action::Spectate);
    EXPECT_THAT(transport.takeSent(), ElementsAre(R"({"t":"toggle_spectator"})"));

    // The same table with a new host: the next message replaces what the client knew, and the
    // host's rights go with it.
    serve(R"({"t":"table","id":7,"game":"archery","host":"Robin","private":true})");
    press(Action::WhoIsHost);
    EXPECT_THAT(lines(), ElementsAre("Robin hosts"));
    press(Action::TablePrivate);
    EXPECT_THAT(lines(), ElementsAre("Host only"));
    // The refusal is decided on this side; the server is not asked at all.
    EXPECT_THAT(transport.takeSent(), IsEmpty());
}

TEST_F(ContextAtTableTest, AModeratorSetsAnotherHostsTableAsWell) {
    // The last argument makes the user a moderator. It is the only reason the key works here, as
    // the host is Robin and the user is not.
    sitAt("Robin", false, R"(["Me"])", true);
    ASSERT_TRUE(client.admin());
    press(Action::TablePrivate);
    EXPECT_THAT(transport.takeSent(), ElementsAre(R"({"private":true,"t":"set_table_private"})"));
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(ContextAtTableTest, LeavingARunningGameAsksFirst) {
    // "me" in the list counts as the user "Me", so the user has a seat in a running game. Both
    // conditions are needed for the question to appear.
    sitAt("Robin", true, R"(["Robin","me"])");
    press(Action::LeaveTable);
    // Nothing may be sent while the question is open, or the seat would be lost before the user
    // has answered.
    EXPECT_THAT(transport.takeSent(), IsEmpty());
    auto* question = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->menuTitle(), "Leave anyway?");
    press(Action::Up); // from "No" to "Yes"
    press(Action::Activate);
    EXPECT_THAT(transport.takeSent(), ElementsAre(R"({"t":"leave_table"})"));
    // Answering also closes the question, so the stack is as empty as before the key.
    EXPECT_EQ(ctx.top(), nullptr);
}

TEST_F(ContextAtTableTest, LeavingAsASpectatorOrBeforeTheGameIsAtOnce) {
    // The game is running but "Me" is not among its players, so there is no seat to lose and the
    // request goes out without a question.
    sitAt("Robin", true, R"(["Robin"])");
    press(Action::LeaveTable);
    EXPECT_THAT(transport.takeSent(), ElementsAre(R"({"t":"leave_table"})"));
    EXPECT_EQ(ctx.top(), nullptr);
}

TEST_F(ContextAtTableTest, TheClientTicksWithTheContext) {
    ctx.online = &client;
    client.connect("en");
    transport.open();
    // Nothing here calls the client's own tick. The hello goes out only because the context passes
    // its update on.
    ctx.update(0.0);
    ASSERT_FALSE(transport.sent.empty());
    EXPECT_NE(transport.sent.front().find(R"("t":"hello")"), std::string::npos);
    // The server never sends its welcome, so the attempt is given up once enough time has passed.
    // This shows that the seconds of the update reach the client as well.
    ctx.update(15.5);
    EXPECT_EQ(client.state(), net::ConnectionState::Failed);
}

} // namespace
} // namespace qbk
