/*
 * Shows the lines VoiceView builds in a list box and turns key presses into VoiceKey commands for
 * it. The constructor wires the callbacks and leaves the list empty and hidden; show() and tick()
 * fill it through refresh(). List and model share only the row index, so refresh() also runs after
 * each key the model accepts, before the row is read again.
 */
#include "shell/views/VoiceWindow.h"

#include "res/Lang.h"
#include "res/Paths.h"

#include <wx/listbox.h>

#include <algorithm>
#include <optional>

namespace qbk {
namespace {

bool isUp(int code) {
    return code == WXK_UP || code == WXK_NUMPAD_UP;
}
bool isDown(int code) {
    return code == WXK_DOWN || code == WXK_NUMPAD_DOWN;
}

} // namespace

VoiceWindow::VoiceWindow(wxWindow* parent, const Lang& lang_, const net::OnlineClient& online,
                         VoiceChat& voice, std::function<void(int)> switchView,
                         std::function<void(const std::string&)> speak)
    : SideView(parent, lang_.get("platform.view_voice")), lang(lang_), view(lang_, online, voice),
      switchTo(std::move(switchView)), say(std::move(speak)) {
    view.speak = [this](const std::string& text) {
        if (say) say(text);
    };
    // Looked up at each call rather than copied, so an edgeSound set after construction is still
    // used.
    view.edgeSound = [this] {
        if (edgeSound) edgeSound();
    };
    people = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxLB_SINGLE, wxDefaultValidator, "listBox");
    addLabelled(lang.get("platform.voice_people"), people, true, true);
    routeKeys(people);
    trackFocus(people);
    Bind(wxEVT_CHAR_HOOK, &VoiceWindow::onKey, this);
    Hide();
}

void VoiceWindow::show() {
    log("voice: tab open");
    refresh();
    focusPreferred();
}

void VoiceWindow::tick() {
    if (IsShown()) refresh();
}

void VoiceWindow::refresh() {
    if (!view.rebuild()) return;
    const std::vector<std::string>& lines = view.lines();
    // Read before refill, which can drop the selection. If row 4 of five was selected and three
    // lines remain, min(4, 2) selects the new last row.
    const int selected = people->GetSelection();
    refill(*people, lines);
    // refill keeps the selection of a list of the same length only.
    if (selected != wxNOT_FOUND && !lines.empty() && people->GetSelection() == wxNOT_FOUND)
        people->SetSelection(std::min(selected, static_cast<int>(lines.size()) - 1));
}

void VoiceWindow::onKey(wxKeyEvent& event) {
    // The order matters: a key taken by the list edge or Tab rule never reaches the view digits or
    // the model.
    if (listEdge(event, lastFocus, lang, say, edgeSound) || tabKey(event)) return;
    const int code = event.GetKeyCode();
    const int mods = event.GetModifiers();
    const int digit = sideViewDigit(event);
    // 3 is this view itself, so it only brings the focus back to the list; other digits leave
    // through switchTo.
    if (digit == 3) {
        people->SetFocus();
        return;
    }
    if (digit >= 0) {
        if (switchTo) switchTo(digit);
        return;
    }
    if (code == WXK_ESCAPE && mods == wxMOD_NONE) {
        if (switchTo) switchTo(1);
        return;
    }
    std::optional<VoiceKey> key;
    const bool enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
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
    // A selected line need not be a person: the list can hold a notice while the model has no
    // rows.
    const bool onRow = selected != wxNOT_FOUND && !view.rows().empty();
    // On the not-connected or no-table line, plain arrows also say it again.
    if (!key && !onRow && selected != wxNOT_FOUND && mods == wxMOD_NONE &&
        (isUp(code) || isDown(code)))
        key = VoiceKey::Mute;
    // Plain Up and Down on a person leave key empty and are skipped here, so the list box moves
    // its own selection.
    if (!key || !view.key(*key, selected == wxNOT_FOUND ? -1 : selected)) {
        event.Skip();
        return;
    }
    // Copied before refresh() rewrites the list, as the old text is what shows whether the key
    // changed this row.
    const wxString before = onRow ? people->GetString(static_cast<unsigned>(selected)) : wxString();
    refresh();
    // A volume or switch changed on the line: its new text is said, with or
    // without a screen reader (Orca does not read a list entry's new text).
    const int now = people->GetSelection();
    if (onRow && now == selected && people->GetString(static_cast<unsigned>(now)) != before &&
        sayValue && IsShown())
        sayValue(*people);
}

} // namespace qbk
