// The voice view until voice chat has a view of its own: one line saying it
// is not available, so that Control+3 still opens a named, focusable view.

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/SideView.h"

#include <wx/listbox.h>

namespace qbk {

namespace {

class VoicePlaceholder : public SideView {
public:
    VoicePlaceholder(wxWindow* parent, const Lang& lang, VoiceViewHooks hooks)
        : SideView(parent, lang.get("platform.view_voice")), lang(lang), hooks(std::move(hooks)) {
        list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxLB_SINGLE, wxDefaultValidator, "listBox");
        list->Append(wxString::FromUTF8(lang.get("platform.voice_unavailable")));
        // The row must be selected, because listEdge answers only when there is a selection. With
        // one entry, that entry is both the first and the last.
        list->SetSelection(0);
        addLabelled(lang.get("platform.view_voice"), list, true, true);
        // Without this the list's own GTK handlers would take Enter and the arrows before the char
        // hook bound below.
        routeKeys(list);
        trackFocus(list);
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            // Members are reached through this because the lambda does not capture the
            // constructor's parameters, and the hooks parameter has already been moved from.
            if (listEdge(event, lastFocus, this->lang, this->hooks.speak, this->hooks.edgeSound))
                return;
            // 3 is this view's own digit, so Control+3 only returns the focus to the list. -1
            // means no view digit and falls through to Escape, then to Skip.
            const int digit = sideViewDigit(event);
            if (digit == 3) return list->SetFocus();
            if (digit >= 0 && this->hooks.switchView) return this->hooks.switchView(digit);
            if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == 0 &&
                this->hooks.switchView)
                return this->hooks.switchView(1);
            event.Skip();
        });
    }

    void show() override {
        log("voice: view open");
        focusPreferred();
    }
    void tick() override {}

private:
    const Lang& lang;
    VoiceViewHooks hooks;
    wxListBox* list = nullptr;
};

} // namespace

SideView* makeVoiceView(wxWindow* parent, const Lang& lang, VoiceViewHooks hooks) {
    return new VoicePlaceholder(parent, lang, std::move(hooks));
}

} // namespace qbk
