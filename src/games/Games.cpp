/*
 * Builds the list of games once, on the first call, and returns the same static list every time.
 */
#include "games/ArcheryGame.h"
#include "games/IGame.h"

namespace qbk {

const std::vector<GameInfo>& games() {
    static const std::vector<GameInfo> registry = [] {
        std::vector<GameInfo> list;
        list.push_back(
            {ArcheryGame::kId, true, [] { return std::make_unique<ArcheryGame>(); }, true});
        return list;
    }();
    return registry;
}

} // namespace qbk
