#include "shell/dialogs/SettingsDialog.h"

#include "res/Paths.h"
#include "shell/access/Accessibility.h"
#include "shell/dialogs/DialogLayout.h"
#include "shell/dialogs/QuestionDialog.h"
#include "shell/window/KeyMap.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace qbk {

namespace {

constexpr const char* kPrivacyLabels[kPrivacyCount] = {
    "platform.privacy_messages", "platform.privacy_invites", "platform.privacy_joins",
    "platform.privacy_presence", "platform.privacy_tables"};
constexpr const char* kPrivacyChoices[] = {"platform.privacy_nobody", "platform.privacy_everyone",
                                           "platform.privacy_friends",
                                           "platform.privacy_friends_of_friends"};

int selectionOf(const wxChoice* choice) {
    return choice ? choice->GetSelection() : wxNOT_FOUND;
}

// Each page: a panel whose grid sits 12 dip inside its edges.
wxPanel* makePage(wxWindow* book, wxFlexGridSizer*& grid) {
    auto* page = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    grid = makeGrid(*page);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(grid, 1, wxEXPAND | wxALL, page->FromDIP(12));
    page->SetSizer(outer);
    return page;
}

} // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, Lang& lang, const Settings& settings,
                               std::vector<OutputDevice> outputs, std::vector<InputDevice> inputs,
                               std::optional<PrivacyValues> givenPrivacy)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(lang.get("platform.settings"))), lang(lang),
      draft(settings), languages(lang.available()), outputDevices(std::move(outputs)),
      inputDevices(std::move(inputs)) {
    std::copy(std::begin(kPrivacyDefaults), std::end(kPrivacyDefaults), privacy.begin());
    systemIndex = languageIndex(systemLanguage(), languages);
    if (givenPrivacy) {
        privacy = *givenPrivacy;
        privacyShown = true;
    }

    book = new wxNotebook(this, wxID_ANY);
    book->AddPage(buildGeneral(book), labelText(text("platform.settings_general")), true);
    book->AddPage(buildAudio(book), labelText(text("platform.settings_audio")));
    book->AddPage(buildPrivacy(book), labelText(text("platform.settings_privacy")));
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(book, 1, wxEXPAND);
    finishDialog(*this, content, lang);

    fill(settings);
    if (settings.language.empty()) {
        // The system language has no file: show the language in use.
        int inUse = languageIndex(lang.code, languages);
        if (inUse >= 0) languageChoice->SetSelection(inUse);
    }

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { restoreDefaults(); }, wxID_RESET);
    inputChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        fillChannels(0);
        event.Skip(); // the dialog's voice says the new choice
    });
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent& event) {
            collect();
            event.Skip(); // the dialog then ends with OK as usual
        },
        wxID_OK);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (!pageKey(event) && !sliderKey(event) &&
            !enterConfirms(*this, event.GetKeyCode(), event.GetModifiers()))
            event.Skip();
    });
    focusWhenShown(*this, languageChoice);
}

wxWindow* SettingsDialog::buildGeneral(wxWindow* book) {
    wxFlexGridSizer* grid = nullptr;
    wxPanel* page = makePage(book, grid);
    languageChoice = new wxChoice(page, wxID_ANY);
    for (const auto& l : languages)
        languageChoice->Append(wxString::FromUTF8(l.name));
    addRow(*grid, *page, text("platform.language"), *languageChoice);
    confirmQuitCheck = new wxCheckBox(page, wxID_ANY, labelText(text("platform.confirm_quit")));
    addLone(*grid, *confirmQuitCheck);
    maximizeCheck = new wxCheckBox(page, wxID_ANY, labelText(text("platform.maximize")));
    addLone(*grid, *maximizeCheck);
    auto* restore = new wxButton(page, wxID_RESET, labelText(text("platform.restore_defaults")));
    addLone(*grid, *restore);
    return page;
}

wxWindow* SettingsDialog::buildAudio(wxWindow* book) {
    wxFlexGridSizer* grid = nullptr;
    wxPanel* page = makePage(book, grid);
    auto slider = [&](int index, int maximum, const char* key) {
        auto* s = new wxSlider(page, wxID_ANY, 0, 0, maximum, wxDefaultPosition, wxDefaultSize,
                               wxSL_HORIZONTAL);
        s->SetLineSize(5);
        s->SetPageSize(10);
        volumeSliders[static_cast<std::size_t>(index)] = s;
        addRow(*grid, *page, text(key), *s);
    };
    auto output = [&](int bus, const char* key) {
        auto* c = new wxChoice(page, wxID_ANY);
        c->Append(wxString::FromUTF8(text("platform.output_default")));
        c->Append(wxString::FromUTF8(text("platform.output_off")));
        for (const auto& d : outputDevices)
            c->Append(wxString::FromUTF8(d.name));
        outputChoices[static_cast<std::size_t>(bus)] = c;
        addRow(*grid, *page, text(key), *c);
    };
    slider(0, 100, "platform.effects_volume");
    output(0, "platform.output_effects");
    slider(1, 100, "platform.notifications_volume");
    output(1, "platform.output_notifications");
    slider(2, 100, "platform.music_volume");
    output(2, "platform.output_music");
    slider(5, 100, "platform.stream_volume");
    output(4, "platform.output_stream");
    streamTitlesCheck = new wxCheckBox(page, wxID_ANY, labelText(text("platform.stream_titles")));
    addLone(*grid, *streamTitlesCheck);
    slider(3, 200, "platform.voice_chat_volume");
    output(3, "platform.output_voice_chat");
    inputChoice = new wxChoice(page, wxID_ANY);
    inputChoice->Append(wxString::FromUTF8(text("platform.default_input")));
    for (const auto& d : inputDevices)
        inputChoice->Append(wxString::FromUTF8(d.name));
    addRow(*grid, *page, text("platform.input_device"), *inputChoice);
    channelChoice = new wxChoice(page, wxID_ANY);
    addRow(*grid, *page, text("platform.input_channel"), *channelChoice);
    slider(4, 200, "platform.mic_volume");
    borderSoundCheck = new wxCheckBox(page, wxID_ANY, labelText(text("platform.border_sound")));
    addLone(*grid, *borderSoundCheck);
    binauralCheck = new wxCheckBox(page, wxID_ANY, labelText(text("platform.binaural")));
    addLone(*grid, *binauralCheck);
    return page;
}

wxWindow* SettingsDialog::buildPrivacy(wxWindow* book) {
    wxFlexGridSizer* grid = nullptr;
    wxPanel* page = makePage(book, grid);
    if (privacyShown) {
        for (int i = 0; i < kPrivacyCount; ++i) {
            auto* c = new wxChoice(page, wxID_ANY);
            for (const char* key : kPrivacyChoices)
                c->Append(wxString::FromUTF8(text(key)));
            privacyChoices[static_cast<std::size_t>(i)] = c;
            addRow(*grid, *page, text(kPrivacyLabels[i]), *c);
        }
    } else {
        // Tall enough for the text: GTK complains about a multi-line field
        // squeezed below the height of its scroll bars.
        auto* offline = new wxTextCtrl(
            page, wxID_ANY, wxString::FromUTF8(text("platform.privacy_offline")), wxDefaultPosition,
            page->FromDIP(wxSize(260, 80)), wxTE_READONLY | wxTE_MULTILINE | wxTE_WORDWRAP);
        addRow(*grid, *page, text("platform.settings_privacy"), *offline);
    }
    return page;
}

void SettingsDialog::fill(const Settings& s) {
    const std::string wanted = s.language.empty() ? systemLanguage() : s.language;
    languageChoice->SetSelection(languageSelection(wanted, languages));
    confirmQuitCheck->SetValue(s.confirmQuit);
    maximizeCheck->SetValue(s.maximize);
    for (int bus = 0; bus < Settings::busCount; ++bus) {
        const auto b = static_cast<std::size_t>(bus);
        outputChoices[b]->SetSelection(outputSelection(s.outputs[b], outputDevices));
    }
    const int percents[6] = {s.effectsPercent,   s.notificationsPercent, s.musicPercent,
                             s.voiceChatPercent, s.micPercent,           s.streamPercent};
    for (std::size_t i = 0; i < volumeSliders.size(); ++i)
        volumeSliders[i]->SetValue(percents[i]);
    inputChoice->SetSelection(inputSelection(s.micInput, inputDevices));
    fillChannels(s.micChannel);
    borderSoundCheck->SetValue(s.borderSound);
    streamTitlesCheck->SetValue(s.streamTitles);
    if (privacyShown)
        for (std::size_t i = 0; i < privacyChoices.size(); ++i)
            privacyChoices[i]->SetSelection(privacy[i]);
    binauralCheck->SetValue(s.binaural);
}

void SettingsDialog::fillChannels(int wanted) {
    const int count = channelCount(selectionOf(inputChoice), inputDevices);
    channelChoice->Clear();
    for (int n = 1; n <= count; ++n)
        channelChoice->Append(
            wxString::FromUTF8(lang.format("platform.input_channel_n", {{"n", n}})));
    channelChoice->SetSelection(channelSelection(wanted, count));
}

void SettingsDialog::collect() {
    draft.language = collectLanguage(selectionOf(languageChoice), restored, systemIndex, languages,
                                     draft.language);
    draft.confirmQuit = confirmQuitCheck->GetValue();
    draft.maximize = maximizeCheck->GetValue();
    for (int bus = 0; bus < Settings::busCount; ++bus) {
        const auto b = static_cast<std::size_t>(bus);
        draft.outputs[b] = outputSetting(selectionOf(outputChoices[b]), outputDevices);
    }
    draft.effectsPercent = volumeSliders[0]->GetValue();
    draft.notificationsPercent = volumeSliders[1]->GetValue();
    draft.musicPercent = volumeSliders[2]->GetValue();
    draft.voiceChatPercent = volumeSliders[3]->GetValue();
    draft.micPercent = volumeSliders[4]->GetValue();
    draft.streamPercent = volumeSliders[5]->GetValue();
    draft.micInput = inputSetting(selectionOf(inputChoice), inputDevices);
    draft.micChannel = std::max(selectionOf(channelChoice), 0);
    draft.borderSound = borderSoundCheck->GetValue();
    draft.streamTitles = streamTitlesCheck->GetValue();
    if (privacyShown)
        for (std::size_t i = 0; i < privacyChoices.size(); ++i)
            privacy[i] = std::max(selectionOf(privacyChoices[i]), 0);
    draft.binaural = binauralCheck->GetValue();
}

void SettingsDialog::restoreDefaults() {
    QuestionDialog question(this, lang, text("platform.restore_defaults"),
                            text("platform.restore_confirm"));
    if (voice) question.speakWith(voice->say);
    const bool yes = question.ask();
    // Back where the user was, as a screen reader says it.
    if (voice) voice->focusMoved(wxWindow::FindFocus(), true);
    if (!yes) return;
    Settings defaults = draft;
    defaults.resetToDefaults();
    std::copy(std::begin(kPrivacyDefaults), std::end(kPrivacyDefaults), privacy.begin());
    fill(defaults);
    restored = true;
}

bool SettingsDialog::sliderKey(wxKeyEvent& event) {
    wxWindow* focused = wxWindow::FindFocus();
    auto it = std::find(volumeSliders.begin(), volumeSliders.end(), focused);
    if (it == volumeSliders.end() || !focused) return false;
    const int step = sliderStep(event.GetKeyCode(), event.GetModifiers());
    if (step == 0) return false;
    wxSlider* slider = *it;
    // GTK's range accessible reports the new value to AT-SPI itself.
    slider->SetValue(clampSlider(slider->GetValue() + step, slider->GetMin(), slider->GetMax()));
    if (voice) voice->valueChanged(*slider);
    return true;
}

bool SettingsDialog::pageKey(wxKeyEvent& event) {
    const int direction = pageSwitch(event.GetKeyCode(), event.GetModifiers());
    if (direction == 0) return false;
    auto turn = [&] { book->AdvanceSelection(direction > 0); };
    if (voice)
        voice->turnPage(*book, turn);
    else
        turn();
    return true;
}

void SettingsDialog::speakWith(DialogVoice::Say say) {
    voice = std::make_unique<DialogVoice>(*this, lang, std::move(say));
}

} // namespace qbk
