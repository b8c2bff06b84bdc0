/*
 * Shows the lines of the voice view in a list box and turns key presses into voice actions, view
 * switches or a spoken notice at the list's edge. The member view supplies the text and acts on
 * the voice keys, while the panel copies its lines into the list and passes back the selected
 * index. Opening the panel, a tick while it is shown and an accepted key all go through refresh,
 * which touches the list only when rebuild reports a change. The callbacks for speech and for
 * switching views may be empty and are tested before each use.
 */
#include "shell/VoiceWindow.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/Accessibility.h"

#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <optional>

namespace qbk {
namespace {

// The digit of a key as the main window reads view keys: the top row, the
// keypad, and the keypad's own keys with Num Lock off.
int digitOf(int code) {
    // The keypad gives the same digit with Num Lock on or off: WXK_NUMPAD3 and WXK_NUMPAD_PAGEDOWN
    // both yield 3. Since 0 is a real digit, -1 stands for no digit and callers must test for >=
    // 0.
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9) return code - WXK_NUMPAD0;
    switch (code) {
    case WXK_NUMPAD_INSERT:
        return 0;
    case WXK_NUMPAD_END:
        return 1;
    case WXK_NUMPAD_DOWN:
        return 2;
    case WXK_NUMPAD_PAGEDOWN:
        return 3;
    case WXK_NUMPAD_LEFT:
        return 4;
    case WXK_NUMPAD_BEGIN:
        return 5;
    case WXK_NUMPAD_RIGHT:
        return 6;
    case WXK_NUMPAD_HOME:
        return 7;
    case WXK_NUMPAD_UP:
        return 8;
    case WXK_NUMPAD_PAGEUP:
        return 9;
    default:
        return -1;
    }
}

bool isUp(int code) {
    return code == WXK_UP || code == WXK_NUMPAD_UP;
}
bool isDown(int code) {
    return code == WXK_DOWN || code == WXK_NUMPAD_DOWN;
}

// At the first or last entry of the list, a key toward that edge plays the
// edge sound and says where the user is instead of doing nothing.
bool listEdge(wxKeyEvent& event, wxListBox& list, const Lang& lang,
              const std::function<void(const std::string&)>& speak,
              const std::function<void()>& edgeSound) {
    // Shift has to be let through here, since Shift with Up or Down is a voice key in onKey.
    if (event.HasAnyModifiers() || event.ShiftDown() || !speak) return false;
    const int code = event.GetKeyCode();
    const bool first =
        code == WXK_HOME || code == WXK_UP || code == WXK_NUMPAD_HOME || code == WXK_NUMPAD_UP;
    const bool last =
        code == WXK_END || code == WXK_DOWN || code == WXK_NUMPAD_DOWN || code == WXK_NUMPAD_END;
    if (!first && !last) return false;
    const int count = static_cast<int>(list.GetCount());
    const int selected = list.GetSelection();
    if (wxWindow::FindFocus() != &list || count == 0 || selected == wxNOT_FOUND) return false;
    // With 5 entries, Up answers only at index 0 and Down only at index 4; elsewhere the key is
    // left to the list. A single entry answers in both directions.
    if (first ? selected != 0 : selected != count - 1) return false;
    if (edgeSound) edgeSound();
    speak(lang.get(first ? "platform.first" : "platform.last") + ", " +
          list.GetString(static_cast<unsigned>(selected)).utf8_string());
    return true;
}

} // namespace

VoiceWindow::VoiceWindow(wxWindow* parent, const Lang& lang_, const net::OnlineClient& online,
                         VoiceChat& voice, std::function<void(int)> switchView,
                         std::function<void(const std::string&)> speak)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"),
      lang(lang_), view(lang_, online, voice), switchTo(std::move(switchView)),
      say(std::move(speak)) {
    // Tests say at the time of the call, so an empty callback makes the view silent instead of
    // throwing.
    view.speak = [this](const std::string& text) {
        if (say) say(text);
    };
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const std::string labelText = lang.get("platform.voice_people");
    auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(labelText), wxDefaultPosition,
                                   wxDefaultSize, 0, "staticText");
    people = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxLB_SINGLE, wxDefaultValidator, "listBox");
    sizer->Add(label, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    sizer->Add(people, 1, wxEXPAND | wxALL, FromDIP(10));
    SetSizer(sizer);
    setAccessibleName(*people, labelText);
    labelControl(*label, *people);
    // A char hook is offered to the focused window and then to its parents before normal key
    // handling, so the panel sees keys ahead of the list box.
    Bind(wxEVT_CHAR_HOOK, &VoiceWindow::onKey, this);
    Hide();
}

// Fills the list before the focus lands on it, so the focus meets current lines. The panel is not
// made visible here.
void VoiceWindow::show() {
    log("voice: tab open");
    refresh();
    people->SetFocus();
}

void VoiceWindow::tick() {
    if (IsShown()) refresh();
}

void VoiceWindow::refresh() {
    const std::size_t oldCount = people->GetCount();
    if (!view.rebuild()) return;
    const std::vector<std::string>& lines = view.lines();
    // With an unchanged count the strings are replaced in place, and only where they differ, which
    // keeps the selection and leaves unchanged rows alone.
    if (lines.size() == oldCount) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const wxString text = wxString::FromUTF8(lines[i]);
            if (people->GetString(static_cast<unsigned>(i)) != text)
                people->SetString(static_cast<unsigned>(i), text);
        }
        return;
    }
    const int selected = people->GetSelection();
    people->Freeze();
    people->Clear();
    for (const std::string& line : lines)
        people->Append(wxString::FromUTF8(line));
    // Clear drops the selection, so it is restored by index and not by text. With index 4 selected
    // and 3 lines left, min(4, 2) selects the last one; with no earlier selection none is set.
    if (selected != wxNOT_FOUND && !lines.empty())
        people->SetSelection(std::min(selected, static_cast<int>(lines.size()) - 1));
    people->Thaw();
}

void VoiceWindow::onKey(wxKeyEvent& event) {
    // Goes first, so an arrow, Home or End that cannot move any further is consumed here and never
    // reaches the list.
    if (listEdge(event, *people, lang, say, view.edgeSound)) return;
    const int code = event.GetKeyCode();
    const int mods = event.GetModifiers();
    // The comparison is exact: Control+Shift+3 is no view key. Control with a key that is no digit
    // falls through and is skipped at the end.
    if (mods == wxMOD_CONTROL) {
        const int digit = digitOf(code);
        if (digit == 3) {
            people->SetFocus();
            return;
        }
        if (digit >= 0) {
            if (switchTo) switchTo(digit);
            return;
        }
    }
    if (code == WXK_ESCAPE && mods == wxMOD_NONE) {
        if (switchTo) switchTo(1);
        return;
    }
    std::optional<VoiceKey> key;
    const bool enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
    // Plain Up and Down get no voice key while a row is selected, because the list box moves its
    // selection with them once the event is skipped. Letters arrive as capitals in a char hook, so
    // only the modifiers tell M from Shift+M.
    if (mods == wxMOD_SHIFT && isUp(code))
        key = VoiceKey::Up;
    else if (mods == wxMOD_SHIFT && isDown(code))
        key = VoiceKey::Down;
    else if (mods == wxMOD_NONE && (code == WXK_LEFT || code == WXK_NUMPAD_LEFT))
        key = VoiceKey::Previous;
    else if (mods == wxMOD_NONE && (code == WXK_RIGHT || code == WXK_NUMPAD_RIGHT))
        key = VoiceKey::Next;
    else if (mods == wxMOD_NONE && enter)
        key = VoiceKey::Enter;
    else if (mods == wxMOD_NONE && code == 'M')
        key = VoiceKey::Mute;
    else if (mods == wxMOD_SHIFT && code == 'M')
        key = VoiceKey::UnmuteAll;
    const int selected = people->GetSelection();
    const bool onRow = selected != wxNOT_FOUND && !view.rows().empty();
    // On the not-connected or no-table line, plain arrows also say it again.
    if (!key && !onRow && selected != wxNOT_FOUND && mods == wxMOD_NONE &&
        (isUp(code) || isDown(code)))
        key = VoiceKey::Mute;
    // A key that is unmapped or that the view declines is skipped, so it goes on to the list and
    // the other handlers.
    if (!key || !view.key(*key, selected == wxNOT_FOUND ? -1 : selected)) {
        event.Skip();
        return;
    }
    // Shows the effect of the accepted key at once instead of at the next tick.
    refresh();
}

} // namespace qbk
