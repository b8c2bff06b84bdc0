#include "shell/dialogs/QuestionDialog.h"

#include "res/Lang.h"
#include "shell/access/Accessibility.h"
#include "shell/dialogs/DialogLayout.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace qbk {

QuestionDialog::QuestionDialog(wxWindow* parent, const Lang& lang, const std::string& title,
                               const std::string& question)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title)), lang(lang), question(question) {
    // The buttons come first among the children: wxGTK makes a text the
    // mnemonic label of the control created after it, and GTK then reports
    // the question as the label of a button, which a screen reader does not
    // read out as the question.
    auto* yes = new wxButton(this, wxID_YES, labelText(lang.get("platform.yes")));
    auto* no = new wxButton(this, wxID_NO, labelText(lang.get("platform.no")));
    auto* message = new wxStaticText(this, wxID_ANY, labelText(question));
    message->Wrap(FromDIP(360));
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(message, 1, wxEXPAND | wxALL, FromDIP(12));
    auto* buttons = new wxStdDialogButtonSizer();
    no->SetDefault();
    buttons->AddButton(yes);
    buttons->AddButton(no);
    buttons->Realize();
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
    SetEscapeId(wxID_NO);
    SetAffirmativeId(wxID_YES);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_YES); }, wxID_YES);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_NO); }, wxID_NO);
    SetSizerAndFit(column);
    Centre();
    markDialog(*this, true);
    focusWhenShown(*this, no);
}

void QuestionDialog::speakWith(DialogVoice::Say say) {
    voice = std::make_unique<DialogVoice>(*this, lang, std::move(say));
    voice->message = question;
}

bool QuestionDialog::ask() {
    return ShowModal() == wxID_YES;
}

} // namespace qbk
