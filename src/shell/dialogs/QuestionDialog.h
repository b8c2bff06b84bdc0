#pragma once
// A yes-or-no question as an alert of our own: named after its title, with
// the question as plain text that the focus never stops on, and Yes and No
// buttons, No the default and also Escape and the close box. Window thread
// only.

#include "shell/dialogs/DialogVoice.h"

#include <wx/dialog.h>

#include <memory>
#include <string>

namespace qbk {

class Lang;

class QuestionDialog : public wxDialog {
public:
    QuestionDialog(wxWindow* parent, const Lang& lang, const std::string& title,
                   const std::string& question);

    // Shows it modally: true for Yes.
    bool ask();
    // Speaks through `say`, the program's own voice: the title, the
    // question, then the button with the focus.
    void speakWith(DialogVoice::Say say);

    std::unique_ptr<DialogVoice> voice;

private:
    const Lang& lang;
    std::string question;
};

} // namespace qbk
