#pragma once
// The program's own voice in a dialog, for users without a screen reader: it
// says what a screen reader would, the dialog's title on opening, each
// control's label, kind, value and state as the focus moves to it, and every
// change of a value. The main window gives it a way to speak that is silent
// while a screen reader runs (which then does this job). Window thread only.

#include "shell/views/TypingEcho.h"

#include <functional>
#include <memory>
#include <string>

class wxDialog;
class wxNotebook;
class wxWindow;

namespace qbk {

class Lang;

// "Label, kind, value, state" of a control, and its value or state alone;
// empty for anything else. A password's content is never given.
std::string describeControl(const Lang& lang, wxWindow& control);
std::string controlValue(const Lang& lang, wxWindow& control);

class DialogVoice {
public:
    // `interrupt`: cut what is being said first (a new focus, a new value);
    // otherwise the text follows it (the first control after the title).
    using Say = std::function<void(const std::string& text, bool interrupt)>;

    // Listens to the dialog's focus and value events; lives as long as it.
    DialogVoice(wxDialog& dialog, const Lang& lang, Say say);
    ~DialogVoice();
    DialogVoice(const DialogVoice&) = delete;
    DialogVoice& operator=(const DialogVoice&) = delete;

    // Text said after the title on opening (a question's text).
    std::string message;

    // The title and kind, the message, then the control with the focus.
    void opened();
    // Says the control the focus moved to, once per move (`again`: also when
    // it is where the focus was, as after a question over the dialog).
    void focusMoved(wxWindow* focus, bool again = false);
    // Says the control's new value or state.
    void valueChanged(wxWindow& control);
    // Runs `turn`, a change of the book's page by key, then says the new tab
    // and the control the focus landed on in it (GTK moves it there from the
    // page before).
    void turnPage(wxNotebook& book, const std::function<void()>& turn);

    // "Label, kind, value, state" of a control; empty for anything else.
    std::string describe(wxWindow& control) const;
    // Its value or state alone.
    std::string valueOf(wxWindow& control) const;

    const Say say;

private:
    // The toolkit's own focus signal, where wx's events miss some moves.
    void watchNativeFocus();
    void unwatchNativeFocus();

    wxDialog& dialog;
    const Lang& lang;
    wxWindow* lastFocus = nullptr;
    bool isOpen = false;         // the title has been said
    bool turning = false;        // in turnPage: focus moves are noted, not said
    void* focusWindow = nullptr; // GtkWidget*, on wxGTK
    unsigned long focusHandler = 0;
    std::unique_ptr<TypingEcho> typing;
};

} // namespace qbk
