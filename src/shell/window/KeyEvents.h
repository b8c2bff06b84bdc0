#pragma once
// The facts KeyMap decides on, read from one toolkit key event. One file per
// port (KeyEventsGtk.cpp, KeyEventsMsw.cpp): each brings its port's raw key
// data to the codes KeyMap.h describes. Window thread only.

#include "shell/window/KeyMap.h"

class wxKeyEvent;

namespace qbk {

KeyFacts factsOf(const wxKeyEvent& event);

} // namespace qbk
