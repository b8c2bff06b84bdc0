#pragma once
// A Context on the real engines: the audio engine on "off" cards, a speech
// queue on a recording back end, a private data folder and a small language
// table whose texts the tests can predict.

#include "audio/AudioEngine.h"
#include "core/Context.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"
#include "support/RecordingSpeechOutput.h"
#include "support/SpeechLines.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbk::test {

inline std::vector<std::string> coreTestTexts() {
    return {
        "[platform]",
        "first = Top",
        "last = Bottom",
        "menu_help = Menu help",
        "shortcuts = Shortcuts",
        "shortcut_1 = F1 help",
        "shortcut_2 = Control silence",
        "mixer_effects = Effects",
        "mixer_notifications = Notifications",
        "mixer_music = Music",
        "mixer_stream = Stream",
        "mixer_voice_chat = Voice chat",
        "mixer_microphone = Microphone",
        "not_at_table = Not at a table",
        "stream_none = No stream",
        "online_unavailable = Online unavailable",
        "invite_offline = Log in first",
    };
}

class CoreFixture : public ::testing::Test {
protected:
    explicit CoreFixture(std::vector<std::string> texts = coreTestTexts())
        : lang(writeLangFolder(langDir.path(), {{"en", std::move(texts)}})) {
        lang.load("en");
        started = audio.start({"off", "off", "off", "off", "off"});
    }

    void SetUp() override { ASSERT_TRUE(started); }

    // The texts of the line being said and of the queued lines, in order.
    std::vector<std::string> lines() const { return queuedLines(speech); }

    void press(Action action, bool repeat = false) { ctx.input({action, true, repeat}); }
    void release(Action action) { ctx.input({action, false, false}); }
    // A key press and release, as a side view delivers an action.
    void tap(Action action) {
        press(action);
        release(action);
    }

    TempDataFolder data;
    // Before ctx: screens write here when the Context destroys them.
    std::vector<std::string> events;
    TempDir langDir;
    Lang lang;
    Settings settings;
    AudioEngine audio;
    bool started = false;
    RecordingSpeechOutput out;
    Speech speech{audio, out};
    Context ctx{audio, &speech, &lang, &settings, nullptr};
};

} // namespace qbk::test
