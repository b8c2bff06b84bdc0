// Whatever the quick tables reader accepts, the JSON reader reads the same:
// the same tables, member for member, with the defaults of a missing member.

#include "net/MessageFields.h"
#include "net/TablesScan.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qbk::net;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto quick = scanPlainTables(text);
    if (!quick) return 0;
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("t", "") != "tables" || !doc["items"].is_array() ||
        doc["items"].size() != quick->size())
        std::abort();
    for (std::size_t i = 0; i < quick->size(); ++i) {
        const auto& item = doc["items"][i];
        if (!item.is_object()) std::abort();
        const Fields m(item);
        TableInfo t;
        t.id = m.int32("id");
        t.game = m.text("game");
        t.host = m.text("host");
        t.players = m.strings("players");
        t.max = m.int32("max", 8);
        t.isPrivate = m.flag("private");
        t.playing = m.flag("playing");
        t.saved = m.flag("saved");
        t.round = m.int32("round");
        t.waiting = m.strings("waiting");
        if (!(t == (*quick)[i])) std::abort();
    }
    return 0;
}
