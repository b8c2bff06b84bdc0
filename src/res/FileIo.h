#pragma once
// Whole-file reads and atomic replacement for the program's JSON files
// (settings, account, games, streams).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qbk {

// Reads the whole file as bytes; false when it cannot be opened or read.
bool readFile(const std::filesystem::path& file, std::string& out);

// Writes `text` to `<file>.tmp` beside the target, flushes it to disk, then
// renames it over the target, so that a crash or a failed write at any point
// leaves either the old file or the new one, never a mix. A copy replaces the
// rename when the rename is impossible. False when the target was not replaced.
// One writer per file at a time: two would share the temporary file.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view text);

// Same; `beforeReplace` runs once the temporary file is complete and before it
// replaces the target, and returning false abandons the write. For tests that
// interrupt a save at its most delicate point.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const std::function<bool()>& beforeReplace);

} // namespace qbk
