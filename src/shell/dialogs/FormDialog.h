#pragma once
// A form as a dialog: one labelled control per FormField, given back edited by
// result(). Titles, labels, values and options are already texts. Window
// thread only.

#include "core/FormField.h"
#include "shell/dialogs/DialogVoice.h"

#include <wx/dialog.h>

#include <memory>
#include <vector>

namespace qbk {

class Lang;

class FormDialog : public wxDialog {
public:
    FormDialog(wxWindow* parent, const Lang& lang, const std::string& title,
               std::vector<FormField> fields);

    // The fields with the user's input: selections and their option, ticks,
    // typed text as UTF-8; labels, kinds and options unchanged.
    std::vector<FormField> result() const;
    // Speaks through `say`, the program's own voice.
    void speakWith(DialogVoice::Say say);

    std::vector<FormField> fields;
    std::vector<wxWindow*> controls; // one per field, in field order
    std::unique_ptr<DialogVoice> voice;

private:
    const Lang& lang;
};

} // namespace qbk
