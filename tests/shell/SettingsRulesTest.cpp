/*
 * Checks the rules that turn stored settings into list positions and back, and key presses into
 * slider steps and page turns, on small tables and without opening a window. For outputs both
 * directions run in a chain: a setting becomes a position, and that position becomes the setting
 * that would be collected. Positions and settings that match nothing have to land on a usable
 * default. The key tests pin the modifiers as tightly as the keys, since sliders and pages share
 * Page Up and Page Down.
 */
#include "shell/dialogs/SettingsRules.h"
#include "shell/window/KeyMap.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

namespace qbk {
namespace {

// Two entries come ahead of the devices, the default at 0 and "off" at 1, so device i sits at i +
// 2: Headset is device 1 and is selected as 3.
const std::vector<OutputDevice> kOutputs = {{"Speakers", "aa01"}, {"Headset", "bb02"}};

TEST(SettingsRules, OutputChoice) {
    struct Case {
        std::string setting;
        int selection;
        std::string collected;
    };
    // An id that is not listed does not survive the round trip: "cc03" selects 0 and comes back
    // empty.
    const Case cases[] = {
        {"", 0, ""},
        {"off", 1, "off"},
        {"aa01", 2, "aa01"},
        {"bb02", 3, "bb02"},
        {"name:Headset", 3, "bb02"}, // written back as the id
        {"name:Gone", 0, ""},        // a vanished device shows the default
        {"cc03", 0, ""},
        {"name:", 0, ""},
    };
    for (const auto& c : cases) {
        int k = outputSelection(c.setting, kOutputs);
        EXPECT_EQ(k, c.selection) << c.setting;
        EXPECT_EQ(outputSetting(k, kOutputs), c.collected) << c.setting;
    }
    EXPECT_EQ(outputSelection("off", {}), 1);
    // Neither no selection (-1) nor a position past the last device (3) may index the list; both
    // give the default.
    EXPECT_EQ(outputSetting(-1, kOutputs), "");
    EXPECT_EQ(outputSetting(9, kOutputs), "");
    // Two devices of the same name: the last one wins.
    EXPECT_EQ(outputSelection("name:Twin", {{"Twin", "01"}, {"Twin", "02"}}), 3);
}

TEST(SettingsRules, InputAndChannels) {
    const std::vector<InputDevice> inputs = {
        {"Mic", "m1", 1}, {"Array", "m2", 4}, {"Odd", "m3", 0}};
    EXPECT_EQ(inputSelection("", inputs), 0);
    // Inputs have no "off" entry, so device i sits at i + 1.
    EXPECT_EQ(inputSelection("m2", inputs), 2);
    EXPECT_EQ(inputSelection("Array", inputs), 0); // ids only
    EXPECT_EQ(inputSetting(0, inputs), "");
    EXPECT_EQ(inputSetting(2, inputs), "m2");
    EXPECT_EQ(inputSetting(7, inputs), "");

    EXPECT_EQ(channelCount(0, inputs), 1); // default: the first device's count
    EXPECT_EQ(channelCount(2, inputs), 4);
    EXPECT_EQ(channelCount(3, inputs), 2); // 0 channels offers two
    EXPECT_EQ(channelCount(0, {}), 2);
    EXPECT_EQ(channelCount(-1, {}), 2);

    EXPECT_EQ(channelSelection(5, 2), 1); // micChannel 5 on two channels
    EXPECT_EQ(channelSelection(-3, 2), 0);
    EXPECT_EQ(channelSelection(2, 4), 2);
}

TEST(SettingsRules, Language) {
    const std::vector<LanguageInfo> langs = {
        {"de", "Deutsch"}, {"en", "English"}, {"fr", "Français"}};
    EXPECT_EQ(languageSelection("fr", langs), 2);
    EXPECT_EQ(languageSelection("xx", langs), 0);
    // An empty list has no first entry to fall back on, unlike the unknown "xx" above.
    EXPECT_EQ(languageSelection("fr", {}), -1);

    const int system = languageIndex("fr", langs);
    EXPECT_EQ(collectLanguage(1, false, system, langs, ""), "en");
    // After restoring the defaults with the system's language still chosen,
    // the setting follows the system again.
    EXPECT_EQ(collectLanguage(2, true, system, langs, "en"), "");
    // Moving off the system's language after the restore is an explicit choice, so "de" is stored
    // although the flag is still set.
    EXPECT_EQ(collectLanguage(0, true, system, langs, "en"), "de");
    // With nothing chosen, the old setting is kept, unless the defaults were restored: then it is
    // cleared.
    EXPECT_EQ(collectLanguage(-1, false, -1, langs, "en"), "en");
    EXPECT_EQ(collectLanguage(-1, true, -1, langs, "en"), "");
}

TEST(SettingsRules, SliderKeys) {
    struct Case {
        int code;
        int modifiers;
        int step;
    };
    // Shift is tolerated with the arrows but not with the paging keys.
    const Case cases[] = {
        {WXK_UP, 0, 5},
        {WXK_NUMPAD_UP, 0, 5},
        {WXK_UP, ModShift, 5},
        {WXK_DOWN, ModShift, -5},
        {WXK_NUMPAD_DOWN, 0, -5},
        {WXK_PAGEUP, 0, 10},
        {WXK_NUMPAD_PAGEUP, 0, 10},
        {WXK_PAGEDOWN, 0, -10},
        {WXK_PAGEUP, ModShift, 0},
        {WXK_UP, ModControl, 0}, // left to the slider
        {WXK_UP, ModAlt, 0},
        {WXK_LEFT, 0, 0},
        {WXK_HOME, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sliderStep(c.code, c.modifiers), c.step) << c.code;
    EXPECT_EQ(clampSlider(95 + 10, 0, 100), 100);
    EXPECT_EQ(clampSlider(195 + 10, 0, 200), 200);
    EXPECT_EQ(clampSlider(-5, 0, 100), 0);
}

TEST(SettingsRules, PageKeys) {
    struct Case {
        int code;
        int modifiers;
        int direction;
    };
    // Tab uses Shift to go backwards, while the paging keys carry their own direction and stop
    // matching once Shift is added.
    const Case cases[] = {
        {WXK_TAB, ModControl, 1},
        {WXK_TAB, ModControl | ModShift, -1},
        {WXK_PAGEDOWN, ModControl, 1},
        {WXK_NUMPAD_PAGEDOWN, ModControl, 1},
        {WXK_PAGEUP, ModControl, -1},
        {WXK_NUMPAD_PAGEUP, ModControl, -1},
        {WXK_TAB, 0, 0}, // moves the focus
        {WXK_TAB, ModShift, 0},
        {WXK_PAGEUP, 0, 0}, // a slider's step
        {WXK_PAGEDOWN, ModControl | ModShift, 0},
        {WXK_TAB, ModControl | ModAlt, 0},
        {WXK_RIGHT, ModControl, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageSwitch(c.code, c.modifiers), c.direction) << c.code << " " << c.modifiers;
}

} // namespace
} // namespace qbk
