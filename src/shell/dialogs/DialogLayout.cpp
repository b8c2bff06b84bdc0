#include "shell/dialogs/DialogLayout.h"

#include "res/Lang.h"
#include "shell/access/Accessibility.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

namespace qbk {

wxString labelText(const std::string& text) {
    return wxControl::EscapeMnemonics(wxString::FromUTF8(text));
}

wxFlexGridSizer* makeGrid(wxWindow& owner) {
    auto* grid = new wxFlexGridSizer(2, owner.FromDIP(8), owner.FromDIP(12));
    grid->AddGrowableCol(1, 1);
    return grid;
}

void addRow(wxFlexGridSizer& grid, wxWindow& parent, const std::string& label, wxWindow& control) {
    auto* text = new wxStaticText(&parent, wxID_ANY, labelText(label));
    grid.Add(text, 0, wxALIGN_CENTER_VERTICAL);
    grid.Add(&control, 1, wxEXPAND);
    setAccessibleName(control, label);
    labelControl(*text, control);
}

void addLone(wxFlexGridSizer& grid, wxWindow& control) {
    grid.AddSpacer(0);
    grid.Add(&control, 1, wxEXPAND);
    labelByOwnText(control);
}

void finishDialog(wxDialog& dialog, wxSizer* content, const Lang& lang) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(content, 1, wxEXPAND | wxALL, dialog.FromDIP(12));
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(&dialog, wxID_OK, labelText(lang.get("platform.ok")));
    auto* cancel = new wxButton(&dialog, wxID_CANCEL, labelText(lang.get("platform.cancel")));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(cancel);
    buttons->Realize();
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, dialog.FromDIP(12));
    dialog.SetEscapeId(wxID_CANCEL);
    dialog.SetSizerAndFit(column);
    dialog.Centre();
    markDialog(dialog);
}

bool enterConfirms(wxDialog& dialog, int keyCode, int modifiers) {
    if ((keyCode != WXK_RETURN && keyCode != WXK_NUMPAD_ENTER) || modifiers != wxMOD_NONE)
        return false;
    // While a choice's list is open, GTK gives the keys to the list, so a
    // choice with the focus here is closed.
    if (!dynamic_cast<wxChoice*>(focusedIn(dialog))) return false;
    auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
    if (!ok || !ok->IsEnabled()) return false;
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(click);
    return true;
}

void focusWhenShown(wxDialog& dialog, wxWindow* control) {
    if (!control) return;
    control->SetFocus();
    // GTK takes the focus of a combo box only once it is shown, so the focus is
    // set again when the dialog is first active, before any key it receives,
    // and once more when it has settled. A key pressed by then has already
    // moved the focus on from here: moving it back would undo the user's key.
    auto keyCame = std::make_shared<bool>(false);
    dialog.Bind(wxEVT_CHAR_HOOK, [keyCame](wxKeyEvent& event) {
        *keyCame = true;
        event.Skip();
    });
    dialog.Bind(wxEVT_ACTIVATE, [control, keyCame](wxActivateEvent& event) {
        event.Skip();
        if (event.GetActive() && !*keyCame) control->SetFocus();
    });
    dialog.Bind(wxEVT_INIT_DIALOG, [&dialog, control, keyCame](wxInitDialogEvent& event) {
        event.Skip();
        dialog.CallAfter([control, keyCame] {
            if (!*keyCame) control->SetFocus();
        });
    });
}

} // namespace qbk
