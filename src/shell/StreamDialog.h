#pragma once
// The internet radio dialog: a remembered station or a typed address, played
// for oneself or, for a table's host or a moderator, shared with the table.
// Delete in the list forgets the selected station after a question. Window
// thread only.

#include "shell/DialogVoice.h"

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxChoice;
class wxListBox;
class wxTextCtrl;

namespace qbk {

class Lang;
class StreamHistory;

class StreamDialog : public wxDialog {
public:
    // `speak` says a refusal in the dialog; `allowTable` offers sharing.
    StreamDialog(wxWindow* parent, const Lang& lang, StreamHistory& history,
                 std::function<void(const std::string&)> speak, bool allowTable);

    void speakWith(DialogVoice::Say say);

    // After OK.
    std::string address;
    bool shareWithTable = false;

    // Tests replace the name lookup of the sharing check.
    std::function<std::vector<std::string>(const std::string&)> resolve;
    // Tests replace the question before forgetting a station: yes or no.
    std::function<bool(const std::string& question)> ask;

    wxListBox* list = nullptr;
    wxTextCtrl* field = nullptr;
    wxChoice* target = nullptr; // null unless sharing is offered
    std::unique_ptr<DialogVoice> voice;

    // The OK rules; closes the dialog when they accept.
    void confirm();
    // Asks, then forgets the selected station.
    void forgetSelected();

private:
    void fill(int wanted);

    const Lang& lang;
    StreamHistory& history;
    std::function<void(const std::string&)> speak;
};

} // namespace qbk
