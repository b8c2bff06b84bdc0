#include "games/MenuLinks.h"

#include "games/GameScreen.h"

namespace qbk {

MainMenuLinks offlineMenuLinks() {
    MainMenuLinks links;
    links.games = [](Context& ctx) { return makeGamesMenu(ctx); };
    return links;
}

} // namespace qbk
