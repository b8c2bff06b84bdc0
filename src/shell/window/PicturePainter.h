#pragma once
// Paints the game view for sighted onlookers: the top screen's title, its menu
// or the archery target with the aim, and the last spoken lines. Window thread.

#include "shell/window/ShellRules.h"

#include <wx/gdicmn.h>

#include <vector>

class wxDC;
class wxWindow;

namespace qbk {

class Lang;

// Draws `shown` on `dc` over the whole client area of `window`; `itemRects`
// receives the rectangle of every menu item drawn, in item order. Outside the
// game view only the background is drawn.
void paintPicture(wxDC& dc, wxWindow& window, const ShownPicture& shown, const Lang& lang,
                  bool gameView, std::vector<wxRect>& itemRects);

} // namespace qbk
