#pragma once
// The main window's small decisions that need no toolkit: the window title,
// when the picture must be repainted, which download progress is spoken, the
// view table, and the file rules of saveDocument.

#include "core/Picture.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

class Context;

inline constexpr const char* kProductName = "Quellbeck";

// "Quellbeck - <title>", or "Quellbeck" alone for an empty title.
std::string titleWith(std::string_view screenTitle);
// The game view's title: the first non-empty screen title from the top of the
// stack down.
std::string gameViewTitle(Context& ctx);

// What the window painted last: the top screen's picture and the last spoken
// lines under it.
struct ShownPicture {
    Picture picture;
    std::vector<std::string> lines;

    bool operator==(const ShownPicture&) const = default;
};

// Stores `fresh` in `shown` and returns true when anything differs, so that
// the window repaints only what changed.
bool takeIfChanged(ShownPicture& shown, ShownPicture fresh);

// Updater download progress: the multiple of ten to speak, or nothing. The
// updater reports each new tens digit; only 20, 40, 60 and 80 are spoken.
std::optional<int> progressToSpeak(int percent);

struct ViewEntry {
    int id;           // 1 game, 2 messages, 3 voice, 4 friends, 10 leaderboard
    int digit;        // Control + this digit opens the view
    const char* name; // language key of the view's name
};
const std::array<ViewEntry, 5>& viewTable();
const ViewEntry* viewForDigit(int digit);
const ViewEntry* viewForId(int id);

// saveDocument's text rule: every "\n" becomes "\r\n".
std::string toCrlf(std::string_view text);
// The user's Documents folder: `userDirs` is what the XDG user-dirs
// configuration names (empty when unset), then $XDG_DOCUMENTS_DIR, then
// $HOME/Documents; empty when none can be formed.
std::filesystem::path documentsFolderFrom(const char* userDirs, const char* xdgDocumentsDir,
                                          const char* home);
// A document's file name must be a plain name inside that folder.
bool plainFileName(std::string_view name);
// Writes `content` (with CRLF breaks) as `fileName` in `folder`, creating the
// folder; readable by the owner only, never through a symbolic link. False,
// with a log line, when the name is not plain or the file cannot be written.
bool writeDocument(const std::filesystem::path& folder, std::string_view fileName,
                   std::string_view content);

} // namespace qbk
