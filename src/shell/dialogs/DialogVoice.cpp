#include "shell/dialogs/DialogVoice.h"

#include "res/Lang.h"
#include "shell/dialogs/DialogLayout.h"
#include "shell/views/SideView.h"
#include "shell/views/WebPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <initializer_list>

namespace qbk {

namespace {

std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

std::string utf8(const wxString& text) {
    return text.utf8_string();
}

// The control a focus lands in: GTK focuses inner widgets of some controls,
// whose wx window is then the control itself or one of its parents.
wxWindow* controlOf(wxWindow* window, wxDialog& dialog) {
    for (wxWindow* w = window; w && w != &dialog; w = w->GetParent())
        if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxSlider*>(w) ||
            dynamic_cast<wxChoice*>(w) || dynamic_cast<wxButton*>(w) ||
            dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxNotebook*>(w) ||
            dynamic_cast<wxListBox*>(w))
            return w;
    return nullptr;
}

} // namespace

DialogVoice::DialogVoice(wxDialog& dialog, const Lang& lang, Say say)
    : say(std::move(say)), dialog(dialog), lang(lang) {
    dialog.Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        event.Skip();
        // After the dialog has put the focus where it starts.
        this->dialog.CallAfter([this] { this->dialog.CallAfter([this] { opened(); }); });
    });
    dialog.Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        event.Skip();
        focusMoved(wxWindow::FindFocus());
    });
    // A list or choice at its end keeps its entry: the end is said, as in menus.
    dialog.Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (!isOpen || !listEdge(
                           event, lastFocus, this->lang,
                           [this](const std::string& text) { this->say(text, true); }, nullptr))
            event.Skip();
    });
    typing = std::make_unique<TypingEcho>(
        dialog, lang, [this](const std::string& text) { this->say(text, true); });
    watchNativeFocus();
    auto changed = [this](wxCommandEvent& event) {
        event.Skip();
        if (auto* control = dynamic_cast<wxWindow*>(event.GetEventObject())) valueChanged(*control);
    };
    dialog.Bind(wxEVT_CHECKBOX, changed);
    dialog.Bind(wxEVT_SLIDER, changed);
    dialog.Bind(wxEVT_CHOICE, changed);
    dialog.Bind(wxEVT_LISTBOX, changed);
    dialog.Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        event.Skip();
        auto* book = dynamic_cast<wxNotebook*>(event.GetEventObject());
        if (book && isOpen && !turning) {
            lastFocus = book;
            this->say(describe(*book), true);
        }
    });
}

DialogVoice::~DialogVoice() {
    unwatchNativeFocus();
}

void DialogVoice::opened() {
    isOpen = true;
    say(joined({utf8(dialog.GetTitle()), lang.get("platform.role_dialog"), message}), true);
    wxWindow* focus = controlOf(focusedIn(dialog), dialog);
    lastFocus = focus;
    typing->focused(focus);
    if (focus) say(describe(*focus), false);
}

void DialogVoice::focusMoved(wxWindow* focus, bool again) {
    // Before the title, the focus is still finding its first place.
    if (!isOpen) return;
    wxWindow* control = controlOf(focus, dialog);
    if (!control || (control == lastFocus && !again)) return;
    typing->focused(control);
    lastFocus = control;
    if (turning) return;
    say(describe(*control), true);
}

void DialogVoice::turnPage(wxNotebook& book, const std::function<void()>& turn) {
    turning = true;
    turn();
    turning = false;
    say(describe(book), true);
    wxWindow* page = book.GetCurrentPage();
    wxWindow* focus = lastFocus;
    if (!focus || focus == &book || !page) return;
    for (wxWindow* w = focus; w && w != &dialog; w = w->GetParent())
        if (w == page) {
            say(describe(*focus), false);
            return;
        }
}

void DialogVoice::valueChanged(wxWindow& control) {
    const std::string value = valueOf(control);
    if (!value.empty()) say(value, true);
}

std::string DialogVoice::valueOf(wxWindow& control) const {
    return controlValue(lang, control);
}

std::string DialogVoice::describe(wxWindow& control) const {
    return describeControl(lang, control);
}

std::string controlValue(const Lang& lang, wxWindow& control) {
    if (auto* check = dynamic_cast<wxCheckBox*>(&control))
        return lang.get(check->GetValue() ? "platform.checked" : "platform.not_checked");
    if (auto* slider = dynamic_cast<wxSlider*>(&control)) return std::to_string(slider->GetValue());
    if (auto* choice = dynamic_cast<wxChoice*>(&control)) return utf8(choice->GetStringSelection());
    if (auto* list = dynamic_cast<wxListBox*>(&control))
        return list->GetSelection() == wxNOT_FOUND ? lang.get("platform.blank")
                                                   : utf8(list->GetStringSelection());
    if (auto* text = dynamic_cast<wxTextCtrl*>(&control)) {
        // A password is never said aloud.
        if (text->HasFlag(wxTE_PASSWORD)) return {};
        const std::string value = utf8(text->GetValue());
        return value.empty() ? lang.get("platform.blank") : value;
    }
    return {};
}

std::string describeControl(const Lang& lang, wxWindow& control) {
    if (auto* check = dynamic_cast<wxCheckBox*>(&control))
        return joined({utf8(check->GetLabelText()), lang.get("platform.role_check_box"),
                       controlValue(lang, control)});
    if (auto* button = dynamic_cast<wxButton*>(&control))
        return joined({utf8(button->GetLabelText()), lang.get("platform.role_button")});
    if (auto* book = dynamic_cast<wxNotebook*>(&control)) {
        const int page = book->GetSelection();
        if (page == wxNOT_FOUND) return {};
        return joined(
            {utf8(book->GetPageText(static_cast<size_t>(page))), lang.get("platform.role_tab")});
    }
    // The rest are named after the label beside them.
    const std::string label = utf8(control.GetName());
    if (dynamic_cast<wxSlider*>(&control))
        return joined({label, lang.get("platform.role_slider"), controlValue(lang, control)});
    if (dynamic_cast<wxChoice*>(&control))
        return joined({label, lang.get("platform.role_combo_box"), controlValue(lang, control)});
    if (dynamic_cast<wxListBox*>(&control))
        return joined({label, lang.get("platform.role_list"), controlValue(lang, control)});
    // A page says its own lines.
    if (dynamic_cast<WebPage*>(&control))
        return joined({label, lang.get("platform.role_document")});
    if (auto* text = dynamic_cast<wxTextCtrl*>(&control)) {
        if (text->HasFlag(wxTE_PASSWORD))
            return joined({label, lang.get("platform.role_password"),
                           text->IsEmpty() ? lang.get("platform.blank") : std::string()});
        if (!text->IsEditable())
            return joined({label, lang.get("platform.role_text"), controlValue(lang, control),
                           lang.get("platform.read_only")});
        return joined({label, lang.get("platform.role_edit"), controlValue(lang, control)});
    }
    return {};
}

} // namespace qbk
