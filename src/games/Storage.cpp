/*
 * Keeps the data of all games in one JSON object in memory and mirrors it to a file. The accessors
 * reach a game's member through entry, which repairs it if needed, and the methods that change
 * progress or scores call save before they return. The constructors only set the path and the
 * clock, so the store stays empty until load is called. Problems with the file become user
 * notices, not exceptions.
 */
#include "games/Storage.h"

#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/Paths.h"
#include "res/UserNotices.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qbk {

using nlohmann::json;

namespace {
// Ten scores and a saved game per game fit in a few kilobytes.
constexpr std::size_t kMaxGamesBytes = 16u << 20;
} // namespace

std::int64_t jsonInt(const json& object, const char* key, std::int64_t fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    // The unsigned test must come first: is_number_integer is also true for unsigned values, and
    // reading one above the signed maximum as signed would not keep its value. Here 2^63 becomes
    // 2^63 - 1.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return value > max ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return fallback;
}

Storage::Storage() : Storage(dataFolder() / "games.json") {}

Storage::Storage(std::filesystem::path file) : file_(std::move(file)) {
    clock = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

json& Storage::entry(const std::string& id) {
    // Indexing creates a missing member, so even a query such as hasProgress adds an empty object
    // for an unknown id, and the next save writes it.
    json& value = data_[id];
    if (!value.is_object()) value = json::object();
    return value;
}

bool Storage::hasProgress(const std::string& id) {
    json& e = entry(id);
    auto it = e.find("progress");
    // A "progress" that is not an object counts as none, so progress can promise its callers an
    // object.
    return it != e.end() && it->is_object();
}

json Storage::progress(const std::string& id) {
    return hasProgress(id) ? entry(id)["progress"] : json::object();
}

void Storage::setProgress(const std::string& id, json progress) {
    entry(id)["progress"] = std::move(progress);
    save();
}

void Storage::clearProgress(const std::string& id) {
    entry(id).erase("progress");
    save();
}

std::int64_t Storage::highScore(const std::string& id) {
    return jsonInt(entry(id), "highScore", 0);
}

std::vector<ScoreEntry> Storage::scores(const std::string& id) {
    std::vector<ScoreEntry> list;
    json& e = entry(id);
    auto it = e.find("scores");
    if (it == e.end() || !it->is_array()) return list;
    // Only non-objects are skipped; an object without an integer score is listed with 0.
    for (const json& item : *it)
        if (item.is_object()) list.push_back({jsonInt(item, "score", 0), jsonInt(item, "when", 0)});
    return list;
}

bool Storage::addScore(const std::string& id, std::int64_t score) {
    std::vector<ScoreEntry> list = scores(id);
    list.push_back({score, clock ? clock() : 0});
    // Stable, so a new score that ties an old one ranks below it.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoreEntry& a, const ScoreEntry& b) { return a.score > b.score; });
    // The cut follows the sort, so the lowest score is dropped, which may be the one just added.
    if (list.size() > kMaxScores) list.resize(kMaxScores);
    json array = json::array();
    for (const ScoreEntry& s : list)
        array.push_back({{"score", s.score}, {"when", s.when}});
    json& e = entry(id);
    e["scores"] = std::move(array);
    // The high score is kept apart from the list and compared before it is overwritten. With 50
    // stored, another 50 returns false and 51 returns true; a first score of 0 is not a new high
    // either, because the fallback is 0.
    bool newHigh = jsonInt(e, "highScore", 0) < score;
    if (newHigh) e["highScore"] = score;
    save();
    return newHigh;
}

void Storage::load() {
    JsonFile read = loadJsonObject(file_, kMaxGamesBytes, "games");
    // Saved games and high scores are what the user would miss.
    if (read.state == JsonFileState::Damaged || read.state == JsonFileState::Unreadable)
        queueUserNotice("platform.games_damaged");
    data_ = read.state == JsonFileState::Loaded ? std::move(read.doc) : json::object();
}

bool Storage::save() {
    // Replacing bad bytes rather than throwing: a store that cannot be written
    // must never take the game down with it.
    std::string text = data_.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::string why;
    WriteOptions options;
    // `why` receives the reason for a failed write and goes to the log; the user hears only the
    // general notice.
    options.error = &why;
    if (writeFileAtomic(file_, text, options)) return true;
    log("games: could not write " + file_.filename().string() + " (" + why + ")");
    queueUserNotice("platform.games_not_saved");
    return false;
}

} // namespace qbk
