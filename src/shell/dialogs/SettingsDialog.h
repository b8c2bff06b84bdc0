#pragma once
// The settings dialog: a working copy of the settings on three pages
// (general, audio, privacy). The opener reads `draft` and `privacy` after the
// dialog ended with OK; nothing changes otherwise. Window thread only.

#include "audio/AudioEngine.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "shell/dialogs/DialogVoice.h"
#include "shell/dialogs/SettingsRules.h"

#include <wx/dialog.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxKeyEvent;
class wxNotebook;
class wxSlider;

namespace qbk {

using PrivacyValues = std::array<int, kPrivacyCount>;

class SettingsDialog : public wxDialog {
public:
    // `privacy`: the account's values when logged in and known; none shows the
    // offline text on the privacy page.
    SettingsDialog(wxWindow* parent, Lang& lang, const Settings& settings,
                   std::vector<OutputDevice> outputs, std::vector<InputDevice> inputs,
                   std::optional<PrivacyValues> privacy);

    Lang& lang;
    Settings draft;
    std::vector<LanguageInfo> languages;
    std::vector<OutputDevice> outputDevices;
    std::vector<InputDevice> inputDevices;
    bool restored = false;
    int systemIndex = -1;
    wxChoice* languageChoice = nullptr;
    wxCheckBox* confirmQuitCheck = nullptr;
    wxCheckBox* maximizeCheck = nullptr;
    std::array<wxChoice*, Settings::busCount> outputChoices{};
    // 0 effects, 1 notifications, 2 music, 3 voice chat, 4 microphone, 5 stream.
    std::array<wxSlider*, 6> volumeSliders{};
    wxChoice* inputChoice = nullptr;
    wxChoice* channelChoice = nullptr;
    wxCheckBox* borderSoundCheck = nullptr;
    wxCheckBox* streamTitlesCheck = nullptr;
    wxCheckBox* binauralCheck = nullptr;
    PrivacyValues privacy{};
    bool privacyShown = false;
    std::array<wxChoice*, kPrivacyCount> privacyChoices{};

    void fill(const Settings& settings);
    void fillChannels(int wanted);
    void collect();
    void restoreDefaults();
    // Volume keys on a focused slider; true when the key was used.
    bool sliderKey(wxKeyEvent& event);
    // Control+Tab and its kin turn the page from any control, not only from
    // the tabs (GTK would move the focus, or a slider take Control+Page Up);
    // true when the key was used.
    bool pageKey(wxKeyEvent& event);
    // Speaks through `say` (the program's own voice), and so does the
    // restore question it asks.
    void speakWith(DialogVoice::Say say);

    std::unique_ptr<DialogVoice> voice;

private:
    wxNotebook* book = nullptr;
    wxWindow* buildGeneral(wxWindow* book);
    wxWindow* buildAudio(wxWindow* book);
    wxWindow* buildPrivacy(wxWindow* book);
    std::string text(const char* key) const { return lang.get(key); }
};

} // namespace qbk
