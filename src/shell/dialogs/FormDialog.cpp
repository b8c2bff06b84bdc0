#include "shell/dialogs/FormDialog.h"

#include "shell/dialogs/DialogLayout.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace qbk {

FormDialog::FormDialog(wxWindow* parent, const Lang& lang, const std::string& title,
                       std::vector<FormField> givenFields)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title)), fields(std::move(givenFields)),
      lang(lang) {
    wxFlexGridSizer* grid = makeGrid(*this);
    wxWindow* firstFocus = nullptr;
    for (const auto& field : fields) {
        wxWindow* control = nullptr;
        switch (field.kind) {
        case FormField::Choice: {
            auto* choice = new wxChoice(this, wxID_ANY);
            for (const auto& option : field.options)
                choice->Append(wxString::FromUTF8(option));
            if (!field.options.empty())
                choice->SetSelection(
                    std::clamp(field.selected, 0, static_cast<int>(field.options.size()) - 1));
            addRow(*grid, *this, field.label, *choice);
            control = choice;
            if (!firstFocus) firstFocus = choice;
            break;
        }
        case FormField::CheckBox: {
            auto* check = new wxCheckBox(this, wxID_ANY, labelText(field.label));
            check->SetValue(field.ticked);
            addLone(*grid, *check);
            control = check;
            break;
        }
        default: {
            long style = field.kind == FormField::Password ? wxTE_PASSWORD : 0;
            auto* textCtrl = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(field.value),
                                            wxDefaultPosition, wxSize(FromDIP(260), -1), style);
            addRow(*grid, *this, field.label, *textCtrl);
            control = textCtrl;
            if (!firstFocus && field.value.empty()) firstFocus = textCtrl;
            break;
        }
        }
        controls.push_back(control);
    }
    finishDialog(*this, grid, lang);
    if (!firstFocus && !controls.empty()) firstFocus = controls.front();
    focusWhenShown(*this, firstFocus);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (!enterConfirms(*this, event.GetKeyCode(), event.GetModifiers())) event.Skip();
    });
}

void FormDialog::speakWith(DialogVoice::Say say) {
    voice = std::make_unique<DialogVoice>(*this, lang, std::move(say));
}

std::vector<FormField> FormDialog::result() const {
    std::vector<FormField> out = fields;
    for (std::size_t i = 0; i < out.size() && i < controls.size(); ++i) {
        FormField& field = out[i];
        switch (field.kind) {
        case FormField::Choice: {
            int k = static_cast<wxChoice*>(controls[i])->GetSelection();
            field.selected = k;
            field.value = k >= 0 && static_cast<std::size_t>(k) < field.options.size()
                              ? field.options[static_cast<std::size_t>(k)]
                              : std::string();
            break;
        }
        case FormField::CheckBox:
            field.ticked = static_cast<wxCheckBox*>(controls[i])->GetValue();
            break;
        default:
            field.value = static_cast<wxTextCtrl*>(controls[i])->GetValue().utf8_string();
            break;
        }
    }
    return out;
}

} // namespace qbk
