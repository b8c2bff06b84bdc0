#pragma once
// The accessible side of our windows on GTK. wxWindow::SetName only renames
// the wx window: GTK's accessibility layer (ATK, which the AT-SPI bridge shows
// to Orca) never sees it, so a slider given a name still has an empty name for
// the screen reader. These functions set what the screen reader reads.
// Window thread only.

#include <string>

class wxMenu;
class wxWindow;
class wxStaticText;

namespace qbk {

// The window's name for wx and for the screen reader alike.
void setAccessibleName(wxWindow& control, const std::string& name);
// Ties a label to its control (label-for / labelled-by relations).
void labelControl(wxStaticText& label, wxWindow& control);
// A check box or button carries its own text: ties it to that, so that GTK
// does not guess a label from a neighbouring row.
void labelByOwnText(wxWindow& control);
// A dialog window is a dialog, not a frame, for the screen reader; a
// question is an alert, whose text the screen reader reads on opening.
void markDialog(wxWindow& dialog, bool alert = false);

// The text of the window's keyboard-focus widget (the game view): with
// `notify` the change is signalled, so a screen reader announces it; without,
// it is only there to be read.
void setFocusText(wxWindow& window, const std::string& text, bool notify);
// The text last set by setFocusText.
std::string focusText(wxWindow& window);
// Tells assistive technology that the window's client area has the focus.
void notifyFocus(wxWindow& window);
// The game view took the keyboard focus: what the platform's accessibility
// does not tell by itself (GTK's does it all).
void focusGained(wxWindow& window);

// A menu just opened from the keyboard selects its first entry, which the
// screen reader then reads.
void selectFirstEntry(wxMenu& menu);

} // namespace qbk
