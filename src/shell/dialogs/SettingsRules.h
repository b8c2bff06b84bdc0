#pragma once
// The settings dialog's rules for turning settings into control selections and
// back (fill and collect), its slider keys, and what the main window re-routes
// once the dialog is confirmed. All pure but rerouteChanged, which the window
// thread calls.

#include "audio/AudioEngine.h"
#include "res/Lang.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

// An output choice: 0 "default", 1 "off", 2 + the device's index. A setting
// naming no present device shows the default entry.
int outputSelection(std::string_view setting, const std::vector<OutputDevice>& devices);
// The setting an output choice stands for; a device chosen through a stored
// "name:" setting is written back as its id.
std::string outputSetting(int selection, const std::vector<OutputDevice>& devices);

// The input choice: 0 the default device, 1 + the device's index (ids only).
int inputSelection(std::string_view micInput, const std::vector<InputDevice>& inputs);
std::string inputSetting(int selection, const std::vector<InputDevice>& inputs);
// Channels offered for an input selection: the device's count, the first
// device's for the default entry; 2 when that is 0 or there is no device.
int channelCount(int inputSelection, const std::vector<InputDevice>& inputs);
// The channel entry to select: the zero-based channel clamped to the count.
int channelSelection(int wanted, int count);

// Index of the language whose code is `code`, or -1.
int languageIndex(std::string_view code, const std::vector<LanguageInfo>& languages);
// The selection fill() makes: the wanted code's entry, else 0, else -1 for an
// empty list.
int languageSelection(std::string_view wanted, const std::vector<LanguageInfo>& languages);
// The "language" setting collect() writes for selection `k`: empty to follow
// the system after restoring the defaults with the system's entry still
// chosen, the entry's code, or `current` when nothing is selected.
std::string collectLanguage(int k, bool restored, int systemIndex,
                            const std::vector<LanguageInfo>& languages, const std::string& current);

// Volume sliders: the step a key makes (+5, −5, +10, −10), or 0 when the key
// is left to the slider. `code` is a wxWidgets key code, `modifiers` the
// mask of KeyMap.h.
int sliderStep(int code, int modifiers);
int clampSlider(int value, int minimum, int maximum);
// The page a key turns to from any control, as tab controls do: +1 for the
// next (Control+Tab, Control+Page Down), -1 for the one before
// (Control+Shift+Tab, Control+Page Up), 0 for any other key.
int pageSwitch(int code, int modifiers);

// Routes every bus whose output setting changed from `before` to `after`, in
// bus order, and gives those buses; an unchanged bus is not touched, so its
// card stays open and nothing is logged for it again, unless no card mixes it
// (its device was lost): choosing the same device again reopens it.
std::vector<Bus> rerouteChanged(AudioEngine& audio,
                                const std::array<std::string, kBusCount>& before,
                                const std::array<std::string, kBusCount>& after);

// The five privacy values (messages, invites, joins, presence, tables), each
// an index into nobody, everyone, friends, friends of friends.
inline constexpr int kPrivacyCount = 5;
inline constexpr int kPrivacyDefaults[kPrivacyCount] = {1, 1, 1, 2, 2};

} // namespace qbk
