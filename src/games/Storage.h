#pragma once
// The per-user game data: saved progress, the ten best scores, the high score
// and the tutorial flag of every game, kept in games.json in the data folder.
// One JSON object with one member per game id. Reading forgives everything (a
// malformed file gives an empty store, the damaged file kept aside and the
// user told); every change is written back at once, atomically. Window
// thread only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qbk {

struct ScoreEntry {
    std::int64_t score = 0;
    std::int64_t when = 0; // seconds since 1970-01-01 UTC

    bool operator==(const ScoreEntry&) const = default;
};

class Storage {
public:
    static constexpr std::size_t kMaxScores = 10;

    // games.json in the data folder.
    Storage();
    explicit Storage(std::filesystem::path file);

    // The member object of `id`, created (or a non-object value replaced by an
    // empty object) first. Callers that change it call save() afterwards.
    nlohmann::json& entry(const std::string& id);

    bool hasProgress(const std::string& id);
    // A copy of "progress", or an empty object when there is none.
    nlohmann::json progress(const std::string& id);
    void setProgress(const std::string& id, nlohmann::json progress);
    void clearProgress(const std::string& id);

    std::int64_t highScore(const std::string& id);
    // Best first; malformed entries are skipped.
    std::vector<ScoreEntry> scores(const std::string& id);
    // Records a finished game in the top ten; true when it beats the previous
    // high score (a tie is not a new high score).
    bool addScore(const std::string& id, std::int64_t score);

    // Replaces the store with the file's object; anything else gives an empty store.
    void load();
    // Writes the whole store (2-space indentation, keys sorted). False when the
    // file was not replaced; the previous file is then intact.
    bool save();

    const nlohmann::json& data() const { return data_; }
    const std::filesystem::path& file() const { return file_; }

    // Seconds since 1970 for a new score; tests set a fixed clock.
    std::function<std::int64_t()> clock;

private:
    std::filesystem::path file_;
    nlohmann::json data_ = nlohmann::json::object();
};

// An integer member of a JSON object; `fallback` when absent or not an
// integer. Values beyond 64 bits saturate.
std::int64_t jsonInt(const nlohmann::json& object, const char* key, std::int64_t fallback);

} // namespace qbk
