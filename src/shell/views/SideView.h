#pragma once
// What every side view of the main window shares: a panel of labelled
// controls one below the other, the control that last had the focus, the
// callbacks the main window gives it, and the list-edge routine. The views
// read the online client's snapshot; they own no online state. Window thread
// only.

#include "shell/views/TypingEcho.h"

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxControlWithItems;
class wxKeyEvent;
class wxSizer;
class wxStaticText;

namespace qbk {

class Lang;

using SpeakCallback = std::function<void(const std::string&)>;
using EdgeCallback = std::function<void()>;
using SwitchCallback = std::function<void(int digit)>;

class SideView : public wxPanel {
public:
    // `name`: the view's name, which the screen reader reads for the panel.
    SideView(wxWindow* parent, const std::string& name);
    ~SideView() override;

    // After the view has been made visible: requests what it shows, rebuilds,
    // takes the focus.
    virtual void show() = 0;
    // The main window's tick: rebuilds when what it shows changed.
    virtual void tick() = 0;

    // The control the main window focuses: the last one focused, else the first.
    wxWindow* preferred() const;
    // Gives that control the keyboard focus.
    void focusPreferred() { focusOn(preferred()); }
    // Before the view hides: a focus inside it goes to `to`, and true. The
    // toolkit does not see the focus enter a web page, so it may believe `to`
    // has it already and not move it, leaving the keys in the hidden page.
    bool handFocusTo(wxWindow& to);

    // Set by the main window right after construction.
    EdgeCallback edgeSound;
    // The program's own voice for a control the focus moved to (`moved`) or
    // whose entry changed; silent while a screen reader does this job.
    std::function<void(wxWindow& control, bool moved)> ownVoice;
    // The program's own voice for a text, cutting what it says (`interrupt`)
    // or after it; silent while a screen reader runs.
    std::function<void(const std::string& text, bool interrupt)> ownSay;
    // A screen reader runs (and reads the controls itself).
    std::function<bool()> screenReaderRuns;
    // Tab found no other control: the focus stays, so no screen reader hears
    // of it; the control is said again by whatever voice is speaking.
    std::function<void(wxWindow& control)> sayAgain;
    // Likewise the control's value alone.
    std::function<void(wxWindow& control)> sayValue;
    // The program's own voice for the control the focus is back on after a
    // menu or a dialog (no focus event reports it); silent while a screen
    // reader runs, which says it itself.
    std::function<void(wxWindow& control)> sayBack;
    void sayFocusAgain();
    // From now on the view's text fields echo typing through `ownSay`; set by
    // the main window with it.
    void echoTyping(const Lang& lang);

protected:
    // A label (a static text with `labelText`) above `control`, which is named
    // after it for the screen reader. `fill`: the control takes the remaining
    // height; `last`: bordered at the bottom too.
    void addLabelled(const std::string& labelText, wxWindow* control, bool fill = false,
                     bool last = false);
    // The control's focus is remembered (and `log` written, when not empty).
    // Tab and Shift+Tab move between these controls in this order.
    void trackFocus(wxWindow* control, const std::string& log = {});
    // Tab or Shift+Tab: the focus moves to the next or previous control, and
    // the key is used up.
    bool tabKey(const wxKeyEvent& event);
    // A key its control has no use for, with which GTK would move the focus
    // out of the view, where the next keys reach the game view's screen
    // unheard: Up, Down, Page Up or Page Down in a one-line field, Left or
    // Right on a choice. The key is used up and the control's value said.
    // True when used.
    bool strayKey(const wxKeyEvent& event);
    // The keys of a list box, or of a control whose GTK widget `widget` takes
    // its keys before wx does, reach the view's char hook (and the window's).
    void routeKeys(wxWindow* control, void* widget = nullptr);
    // Gives `control` the keyboard focus.
    virtual void focusOn(wxWindow* control);
    // Replaces a choice's or list's entries; the keyboard focus stays on it.
    void refill(wxControlWithItems& list, const std::vector<std::string>& texts);
    // The keyboard focus is on `control` or inside it.
    bool holdsFocus(wxWindow* control) const;

    wxSizer* box = nullptr;
    wxWindow* first = nullptr;
    wxWindow* lastFocus = nullptr;

private:
    struct Tracked {
        wxWindow* control;
        std::string log;
    };
    // The toolkit's focus reports: every move of the window's focus.
    void watchNativeFocus(wxWindow* parent);
    void unwatchNativeFocus();
    // The window's focus moved (`widget`: the toolkit's own focus object, or null).
    void focusMoved(void* widget);
    // The focus landed on tracked control `t` (`native`: the toolkit's focus object).
    void focusLanded(const Tracked& t, void* native);
    // Names the inner widget the screen reader lands on in `control`, if any.
    void nameInner(wxStaticText& label, wxWindow& control, const std::string& labelText);

    std::vector<Tracked> tracked;
    std::unique_ptr<TypingEcho> typing;
    unsigned long focusHandler = 0; // wxGTK: the top-level window's "set-focus" handler
    void* focusWindow = nullptr;    // wxGTK: that window's GtkWindow
    void* spokenWidget = nullptr;   // the focus widget the own voice last said
    wxWindow* landing = nullptr;    // a list the focus is landing on, said once it has
};

// Home/Up toward the first entry, End/Down toward the last, on a choice or a
// list box that holds the focus: at the edge it plays the edge sound, speaks
// "Top of list, <entry>" and returns true (the key is used up). False for
// every other case, so the control moves.
// `focused`: the view's control with the keyboard focus (wxGTK's own idea of
// the focus misses a choice's inner button).
bool listEdge(wxKeyEvent& event, wxWindow* focused, const Lang& lang, const SpeakCallback& speak,
              const EdgeCallback& edge);

// The Control-with-digit of a side view's key: 0..9, or -1.
int sideViewDigit(const wxKeyEvent& event);

} // namespace qbk
