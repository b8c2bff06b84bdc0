#pragma once
// The offline screens the main menu opens, for the shell to hand to the
// welcome screen. The online screen is the casino's; the shell adds it.

#include "core/OfflineMenus.h"

namespace qbk {

// The games menu and the latency test.
MainMenuLinks offlineMenuLinks();

} // namespace qbk
