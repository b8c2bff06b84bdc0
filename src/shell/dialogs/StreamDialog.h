#pragma once
// The internet radio dialog: a remembered station or a typed address, played
// for oneself or, for a table's host or a moderator, shared with the table.
// Delete in the list forgets the selected station after a question. Window
// thread only.

#include "shell/dialogs/DialogVoice.h"

#include <wx/dialog.h>
#include <wx/timer.h>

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

    // The OK rules; closes the dialog when they accept. Sharing with the table
    // first looks the station's name up on a thread of its own (a slow name
    // server must not stop the keys and the voice): the rules then run again
    // when the answer is in, through checkLookup().
    void confirm();
    bool lookingUp() const { return lookup && !lookupDone(); }
    // The timer's work: when the answer is in, runs the rules again.
    void checkLookup();
    // Asks, then forgets the selected station.
    void forgetSelected();

private:
    struct Inputs {
        std::string typed, remembered; // the field; the selected station's address
        bool share = false;
        bool operator==(const Inputs&) const = default;
    };
    struct Lookup;

    Inputs inputs() const;
    void fill(int wanted);
    void startLookup(const Inputs& asked, const std::string& host);
    bool lookupDone() const;
    std::vector<std::string> lookedUp(const std::string& host) const;

    const Lang& lang;
    StreamHistory& history;
    std::function<void(const std::string&)> speak;
    // The name being looked up or its answer; shared with the thread, which
    // may outlive the dialog (a name server cannot be interrupted).
    std::shared_ptr<Lookup> lookup;
    wxTimer lookupTimer;
};

} // namespace qbk
