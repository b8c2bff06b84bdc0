#pragma once
// Reading the program's JSON files (settings, games, account, streams) so
// that a damaged one is never lost in silence: what cannot be used is logged,
// kept beside the original as "<name>.damaged" (the last one kept) before
// anything writes the default, and a file that cannot be read at all is kept
// from writes for the rest of the run.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qbk {

// Deeper than any of our files needs; the JSON library copies and prints
// recursively, so an unbounded depth would end in a stack overflow.
constexpr int kMaxJsonDepth = 64;

// True when no array or object in `text` nests deeper than `maxDepth`
// (the outermost value is depth 1). Strings are skipped; invalid JSON is
// judged by the brackets alone.
bool jsonDepthWithin(std::string_view text, int maxDepth);

// JSON text to a value: discarded when it is not JSON or nests too deeply.
nlohmann::json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

enum class JsonFileState {
    Loaded,     // `doc` holds the file's object
    Missing,    // no file: the defaults are right
    Damaged,    // unusable; kept aside as <name>.damaged, the defaults apply
    Unreadable, // exists but could not be read: kept from writes
};

struct JsonFile {
    JsonFileState state = JsonFileState::Missing;
    nlohmann::json doc = nlohmann::json::object();
};

// Reads a file that holds one JSON object of at most `limit` bytes. Every
// outcome but Loaded and Missing is logged as "<area>: <file name> <why>".
JsonFile loadJsonObject(const std::filesystem::path& file, std::size_t limit,
                        std::string_view area);

} // namespace qbk
