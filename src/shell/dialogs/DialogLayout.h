#pragma once
// The layout both dialogs share: content with a 12 dip margin above a standard
// OK/Cancel row, and two-column grids of labelled controls whose labels reach
// the screen reader. Window thread only.

#include <string>

typedef struct _GtkWidget GtkWidget;
class wxDialog;
class wxFlexGridSizer;
class wxSizer;
class wxString;
class wxWindow;

namespace qbk {

class Lang;

// A control's label as the toolkit is to show it: every '&' is a character,
// never a mnemonic (which both ports read it as), whatever a name holds.
wxString labelText(const std::string& text);

// A two-column grid, 12 dip between the columns and 8 dip between rows; the
// second column grows.
wxFlexGridSizer* makeGrid(wxWindow& owner);
// A row: a vertically centred label and the control filling its cell, named
// after the label for the screen reader.
void addRow(wxFlexGridSizer& grid, wxWindow& parent, const std::string& label, wxWindow& control);
// A row with an empty left cell (check boxes, buttons: they carry their text).
void addLone(wxFlexGridSizer& grid, wxWindow& control);
// Puts `content` above the OK ("platform.ok", the default) and Cancel
// ("platform.cancel", also Escape and the close box) row, fits and centres.
void finishDialog(wxDialog& dialog, wxSizer* content, const Lang& lang);
// Enter on a choice confirms the dialog, as it does on every other control:
// GTK's combo box would open its list instead. True when the key was used.
bool enterConfirms(wxDialog& dialog, int keyCode, int modifiers);
// The innermost window of `root` that holds the GTK widget, or null (wxGTK).
wxWindow* ownerOf(GtkWidget* widget, wxWindow& root);
// The window of `top` (a top-level window) that has GTK's keyboard focus. wx's
// own FindFocus misses a choice, whose inner button takes the focus.
wxWindow* focusedIn(wxWindow& top);
// Gives `control` the keyboard focus once the dialog is shown (showing a
// dialog otherwise focuses its first child); a key pressed before then is not
// undone.
void focusWhenShown(wxDialog& dialog, wxWindow* control);

} // namespace qbk
