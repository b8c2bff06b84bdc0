/*
 * Translates between stored settings and the positions of the dialog's controls, turns key presses
 * into slider steps or page turns, and applies changed output settings to the audio engine. The
 * selection functions go from setting to control position and the setting functions go back, so
 * both sides must keep the same offsets for the fixed entries that precede the devices.
 * Out-of-range selections fall back to a default instead of being used as an index. Only the
 * re-routing step at the end touches anything beyond its arguments.
 */
#include "shell/dialogs/SettingsRules.h"

#include "shell/window/KeyMap.h"

#include <algorithm>
#include <wx/defs.h>

namespace qbk {

// With "name:Headset" and a device of that name at index 1, the result is 3, because two fixed
// entries come first. An empty setting returns early so that it can't match a device with an empty
// id.
int outputSelection(std::string_view setting, const std::vector<OutputDevice>& devices) {
    if (setting.empty()) return 0;
    int selection = setting == "off" ? 1 : 0;
    constexpr std::string_view prefix = "name:";
    const bool byName = setting.starts_with(prefix);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The last matching device wins.
        if (devices[i].id == setting ||
            (byName && devices[i].name == setting.substr(prefix.size())))
            selection = static_cast<int>(i) + 2;
    }
    return selection;
}

std::string outputSetting(int selection, const std::vector<OutputDevice>& devices) {
    if (selection == 1) return "off";
    // The subtraction is converted to an unsigned type only after the check for 2 or more, since a
    // negative value would become a huge index. Selection 0, -1 and anything past the list give an
    // empty setting.
    if (selection >= 2 && static_cast<std::size_t>(selection - 2) < devices.size())
        return devices[static_cast<std::size_t>(selection - 2)].id;
    return {};
}

int inputSelection(std::string_view micInput, const std::vector<InputDevice>& inputs) {
    int selection = 0;
    if (micInput.empty()) return selection;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].id == micInput) selection = static_cast<int>(i) + 1;
    return selection;
}

std::string inputSetting(int selection, const std::vector<InputDevice>& inputs) {
    if (selection < 1 || static_cast<std::size_t>(selection - 1) >= inputs.size()) return {};
    return inputs[static_cast<std::size_t>(selection - 1)].id;
}

// A selection past the end of the list is treated like the default entry and takes the first
// device's count.
int channelCount(int inputSelection, const std::vector<InputDevice>& inputs) {
    int count = 0;
    if (inputSelection >= 1 && static_cast<std::size_t>(inputSelection - 1) < inputs.size())
        count = inputs[static_cast<std::size_t>(inputSelection - 1)].channels;
    else if (!inputs.empty())
        count = inputs.front().channels;
    return count > 0 ? count : 2;
}

int channelSelection(int wanted, int count) {
    // The inner max keeps the upper bound at 0 or more, as std::clamp needs ordered bounds. Wanted
    // 5 of 2 channels gives 1; a count of 0 gives 0.
    return std::clamp(wanted, 0, std::max(count - 1, 0));
}

int languageIndex(std::string_view code, const std::vector<LanguageInfo>& languages) {
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == code) return static_cast<int>(i);
    return -1;
}

int languageSelection(std::string_view wanted, const std::vector<LanguageInfo>& languages) {
    int k = languageIndex(wanted, languages);
    if (k < 0 && !languages.empty()) k = 0;
    return k;
}

std::string collectLanguage(int k, bool restored, int systemIndex,
                            const std::vector<LanguageInfo>& languages,
                            const std::string& current) {
    // This must come before the lookup by index, which would return the entry's own code and so
    // fix the language instead of following the system.
    if (restored && k == systemIndex) return {};
    if (k >= 0 && static_cast<std::size_t>(k) < languages.size())
        return languages[static_cast<std::size_t>(k)].code;
    return current;
}

int sliderStep(int code, int modifiers) {
    // Only these four modifiers count, so other bits in the mask can't spoil the exact comparisons
    // below. Shift is accepted with the arrows but not with the page keys.
    const int mods = modifiers & (ModAlt | ModControl | ModShift | ModMeta);
    const bool none = mods == 0;
    const bool noneOrShift = none || mods == ModShift;
    switch (code) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        return noneOrShift ? 5 : 0;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        return noneOrShift ? -5 : 0;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        return none ? 10 : 0;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        return none ? -10 : 0;
    default:
        return 0;
    }
}

int pageSwitch(int code, int modifiers) {
    const int mods = modifiers & (ModAlt | ModControl | ModShift | ModMeta);
    switch (code) {
    case WXK_TAB:
        return mods == ModControl ? 1 : mods == (ModControl | ModShift) ? -1 : 0;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        return mods == ModControl ? 1 : 0;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        return mods == ModControl ? -1 : 0;
    default:
        return 0;
    }
}

int clampSlider(int value, int minimum, int maximum) {
    return std::clamp(value, minimum, maximum);
}

// The engine is asked about a bus only when its setting is unchanged. The result can therefore
// include buses whose text is the same before and after.
std::vector<Bus> rerouteChanged(AudioEngine& audio,
                                const std::array<std::string, kBusCount>& before,
                                const std::array<std::string, kBusCount>& after) {
    std::vector<Bus> routed;
    for (int b = 0; b < kBusCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        // Confirming a device whose card was lost (unplugged) reopens it.
        if (after[i] == before[i] && audio.busMixed(static_cast<Bus>(b))) continue;
        audio.route(static_cast<Bus>(b), after[i]);
        routed.push_back(static_cast<Bus>(b));
    }
    return routed;
}

} // namespace qbk
