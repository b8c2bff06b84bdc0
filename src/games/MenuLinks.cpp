/*
 * Links the games menu and the latency test to lambdas that build each one only when called.
 */
#include "games/MenuLinks.h"

#include "games/GameScreen.h"
#include "games/LatencyTest.h"

namespace qbk {

MainMenuLinks offlineMenuLinks() {
    MainMenuLinks links;
    links.games = [](Context& ctx) { return makeGamesMenu(ctx); };
    links.latency = [](Context& ctx) { return makeLatencyTest(ctx); };
    return links;
}

} // namespace qbk
