/*
 * Runs the radio dialog from choosing or typing a station to an accepted address. Every way of
 * confirming ends in one method, which either applies the rules at once or first starts a name
 * lookup on a detached thread. A timer on the window thread polls the shared lookup record and
 * calls the same method again when the answer is there and the inputs are still the same. The
 * thread touches only that record and never the dialog, so closing the dialog while a lookup runs
 * leaves the thread with valid data.
 */
#include "shell/dialogs/StreamDialog.h"

#include "res/Lang.h"
#include "shell/access/Accessibility.h"
#include "shell/dialogs/DialogLayout.h"
#include "shell/dialogs/QuestionDialog.h"
#include "stream/StreamChoice.h"
#include "stream/StreamHistory.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace qbk {
namespace {

constexpr std::chrono::milliseconds kSayWaitAfter{500};

} // namespace

// The request fields are set before the thread starts and not changed afterwards, so they are read
// without the lock. The announcement flag belongs to the window thread alone; only the answer and
// its done flag are written by one thread and read by another.
struct StreamDialog::Lookup {
    Inputs asked; // what the dialog showed at the OK that started it
    std::string host;
    std::chrono::steady_clock::time_point started;
    bool announced = false; // the wait was said
    mutable std::mutex lock;
    bool done = false;            // guarded by lock
    std::vector<std::string> ips; // guarded by lock
};

StreamDialog::StreamDialog(wxWindow* parent, const Lang& lang_, StreamHistory& history_,
                           std::function<void(const std::string&)> speak_, bool allowTable)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(lang_.get("platform.stream_window"))),
      lang(lang_), history(history_), speak(std::move(speak_)) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* listLabel =
        new wxStaticText(this, wxID_ANY, labelText(lang.get("platform.stream_remembered")));
    list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(FromDIP(360), FromDIP(160)));
    setAccessibleName(*list, lang.get("platform.stream_remembered"));
    labelControl(*listLabel, *list);
    column->Add(listLabel, 0, wxBOTTOM, FromDIP(4));
    column->Add(list, 1, wxEXPAND | wxBOTTOM, FromDIP(8));

    wxFlexGridSizer* grid = makeGrid(*this);
    field = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(FromDIP(260), -1),
                           wxTE_PROCESS_ENTER);
    addRow(*grid, *this, lang.get("platform.stream_address"), *field);
    if (allowTable) {
        target = new wxChoice(this, wxID_ANY);
        target->Append(wxString::FromUTF8(lang.get("platform.stream_for_me")));
        target->Append(wxString::FromUTF8(lang.get("platform.stream_for_table")));
        target->SetSelection(0);
        addRow(*grid, *this, lang.get("platform.stream_for"), *target);
    }
    column->Add(grid, 0, wxEXPAND);
    finishDialog(*this, column, lang);

    // Filling comes before the focus choice, which depends on whether the list has entries: with
    // none remembered, the user starts in the address field.
    fill(0);
    focusWhenShown(*this, list->GetCount() > 0 ? static_cast<wxWindow*>(list) : field);

    // The owner is set before the binding because SetOwner gives the timer the id that the binding
    // then reads.
    lookupTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { checkLookup(); }, lookupTimer.GetId());
    // The handler doesn't skip the event, so the standard OK handling doesn't close the dialog; it
    // stays open until confirm() accepts.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { confirm(); }, wxID_OK);
    field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { confirm(); });
    list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { confirm(); });
    // Enter and Delete act only without modifiers. All other keys are skipped so that the list
    // keeps its own navigation.
    list->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if (event.GetModifiers() == wxMOD_NONE) {
            if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) return confirm();
            if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) return forgetSelected();
        }
        event.Skip();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (!enterConfirms(*this, event.GetKeyCode(), event.GetModifiers())) event.Skip();
    });
}

void StreamDialog::speakWith(DialogVoice::Say say) {
    voice = std::make_unique<DialogVoice>(*this, lang, std::move(say));
}

// List positions must match the history's order, since inputs() and forgetSelected() use the
// selected position as a history index. The clamp serves deletion: after removing entry 2 of
// three, two remain and entry 1 is selected.
void StreamDialog::fill(int wanted) {
    list->Clear();
    for (const StreamHistory::Entry& e : history.entries())
        list->Append(wxString::FromUTF8(e.name.empty() ? e.url : e.name));
    const int count = static_cast<int>(list->GetCount());
    if (count > 0) list->SetSelection(std::clamp(wanted, 0, count - 1));
}

StreamDialog::Inputs StreamDialog::inputs() const {
    Inputs now;
    const int selected = list->GetSelection();
    if (selected != wxNOT_FOUND && static_cast<std::size_t>(selected) < history.entries().size())
        now.remembered = history.entries()[static_cast<std::size_t>(selected)].url;
    // Without the sharing choice the pointer is null and the result is false, so the rules see a
    // private request.
    now.share = target && target->GetSelection() == 1;
    now.typed = field->GetValue().utf8_string();
    return now;
}

void StreamDialog::confirm() {
    const Inputs now = inputs();
    const std::string host = hostToResolve(now.typed, now.remembered, now.share);
    if (!host.empty()) {
        // A lookup counts only for the exact inputs it was started with. If the user edits the
        // address and presses OK again, a new lookup replaces the pending one.
        if (!lookup || !(lookup->asked == now)) {
            startLookup(now, host);
            return;
        }
        // A second OK while the name is looked up changes nothing.
        if (!lookupDone()) return;
    }
    // The callback hands over the stored answer instead of asking the name server here, which
    // would block the window. The lookup must stay in place until this call returns.
    const StreamChoice choice =
        chooseStream(now.typed, now.remembered, now.share,
                     [this](const std::string& name) { return lookedUp(name); });
    // The next OK asks the name server again.
    lookup.reset();
    // Every outcome but Ok leaves the dialog open for another try. The results are stored before
    // EndModal so that the opener finds them when the modal loop ends.
    switch (choice.outcome) {
    case StreamChoice::Nothing:
        return;
    case StreamChoice::BadAddress:
        if (speak) speak(lang.get("platform.stream_bad_address"));
        return;
    case StreamChoice::Refused:
        if (speak) speak(lang.get("platform.account_stream_refused"));
        return;
    case StreamChoice::Ok:
        address = choice.address;
        shareWithTable = choice.shareWithTable;
        EndModal(wxID_OK);
        return;
    }
}

void StreamDialog::startLookup(const Inputs& asked, const std::string& host) {
    auto fresh = std::make_shared<Lookup>();
    fresh->asked = asked;
    fresh->host = host;
    fresh->started = std::chrono::steady_clock::now();
    // An earlier lookup still running keeps its own record through its thread's pointer, so its
    // late answer can't be mistaken for this one.
    lookup = fresh;
    // The function is copied on the window thread and moved into the new one, which then needs
    // nothing from the dialog.
    std::function<std::vector<std::string>(const std::string&)> find =
        resolve ? resolve : resolveHost;
    // The search runs before the lock is taken; otherwise the timer's polling would wait for the
    // name server. Addresses and flag are set under one lock, so whoever sees the flag also finds
    // the full answer.
    std::thread([fresh, find = std::move(find)] {
        std::vector<std::string> ips = find(fresh->host);
        std::lock_guard<std::mutex> hold(fresh->lock);
        fresh->ips = std::move(ips);
        fresh->done = true;
    }).detach();
    lookupTimer.Start(20);
}

// Needs a lookup to exist; callers check the pointer first.
bool StreamDialog::lookupDone() const {
    std::lock_guard<std::mutex> hold(lookup->lock);
    return lookup->done;
}

// Gives an empty list for a host other than the one looked up, and also while the answer is
// pending.
std::vector<std::string> StreamDialog::lookedUp(const std::string& host) const {
    if (!lookup || lookup->host != host) return {};
    std::lock_guard<std::mutex> hold(lookup->lock);
    return lookup->ips;
}

void StreamDialog::checkLookup() {
    // confirm() can drop the lookup while the timer runs, for instance when the user turns sharing
    // off and presses OK. The next tick then ends the polling.
    if (!lookup) {
        lookupTimer.Stop();
        return;
    }
    if (!lookupDone()) {
        // A quick answer goes unnoticed; a slow one is not met with silence.
        if (!lookup->announced &&
            std::chrono::steady_clock::now() - lookup->started >= kSayWaitAfter) {
            lookup->announced = true;
            if (speak) speak(lang.get("platform.stream_checking"));
        }
        return;
    }
    lookupTimer.Stop();
    // Changed since that OK: the user decides again with the next one.
    if (lookup->asked == inputs())
        confirm();
    else
        lookup.reset();
}

void StreamDialog::forgetSelected() {
    const int selected = list->GetSelection();
    if (selected == wxNOT_FOUND) return;
    const std::string text =
        lang.format("platform.stream_delete_confirm",
                    {{"name", list->GetString(static_cast<unsigned>(selected)).utf8_string()}});
    bool yes = false;
    if (ask) {
        // Both branches only produce the yes or no; removal and focus handling below are the same
        // for either.
        yes = ask(text);
    } else {
        QuestionDialog question(this, lang, lang.get("platform.stream_window"), text);
        if (voice) question.speakWith(voice->say);
        yes = question.ask();
    }
    if (yes) {
        // The history changes first because fill() rebuilds the list from it. Passing the old
        // position selects the station that moved up into the gap, or the new last one.
        history.remove(static_cast<std::size_t>(selected));
        fill(selected);
    }
    list->SetFocus();
    // Back where the user was, and what the list holds now.
    if (voice) voice->focusMoved(list, true);
}

} // namespace qbk
