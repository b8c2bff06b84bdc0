/*
 * Small functions that mostly work out their answer from their arguments alone. The exceptions are
 * the title lookup, which asks the screens on the context's stack, and the document writer, which
 * touches the disk. That writer chains the name check, the folder creation and the line break
 * conversion before one atomic write.
 */
#include "shell/window/ShellRules.h"

#include "core/Context.h"
#include "res/FileIo.h"
#include "res/Paths.h"

namespace qbk {

std::string titleWith(std::string_view screenTitle) {
    std::string out = kProductName;
    if (!screenTitle.empty()) {
        out += " - ";
        out += screenTitle;
    }
    return out;
}

std::string gameViewTitle(Context& ctx) {
    for (auto it = ctx.screens.rbegin(); it != ctx.screens.rend(); ++it) {
        std::string title = (*it)->title(ctx);
        if (!title.empty()) return titleWith(title);
    }
    return titleWith({});
}

bool takeIfChanged(ShownPicture& shown, ShownPicture fresh) {
    if (fresh == shown) return false;
    shown = std::move(fresh);
    return true;
}

// Keeps no memory: 41 and 47 both give 40, so speaking a step once depends on how often the caller
// reports. 35 gives nothing, since 35 % 20 is 15.
std::optional<int> progressToSpeak(int percent) {
    if (percent <= 0 || percent >= 100 || percent % 20 >= 10) return std::nullopt;
    return percent / 10 * 10;
}

// The table is static, so the entry pointers handed out by the two lookups below stay valid. The
// leaderboard's id 10 differs from its digit 0, so the lookups aren't interchangeable.
const std::array<ViewEntry, 5>& viewTable() {
    static const std::array<ViewEntry, 5> table{{
        {1, 1, "platform.view_game"},
        {2, 2, "platform.view_messages"},
        {3, 3, "platform.view_voice"},
        {4, 4, "platform.view_friends"},
        {10, 0, "platform.view_leaderboard"},
    }};
    return table;
}

const ViewEntry* viewForDigit(int digit) {
    for (const auto& v : viewTable())
        if (v.digit == digit) return &v;
    return nullptr;
}

const ViewEntry* viewForId(int id) {
    for (const auto& v : viewTable())
        if (v.id == id) return &v;
    return nullptr;
}

std::string toCrlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::filesystem::path documentsFolderFrom(const char* userDirs, const char* xdgDocumentsDir,
                                          const char* home) {
    if (userDirs && *userDirs) return userDirs;
    if (xdgDocumentsDir && *xdgDocumentsDir) return xdgDocumentsDir;
    if (home && *home) return std::filesystem::path(home) / "Documents";
    return {};
}

// The explicit length 4 keeps the NUL in the searched set; a plain literal would end before it.
bool plainFileName(std::string_view name) {
    // Windows takes a backslash and a drive's colon for path parts too.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool writeDocument(const std::filesystem::path& folder, std::string_view fileName,
                   std::string_view content) {
    if (!plainFileName(fileName)) {
        log("document: refused the file name " + std::string(fileName));
        return false;
    }
    // Joined to an empty folder, the name would be a relative path and land in the working
    // directory.
    if (folder.empty()) return false;
    std::error_code ec;
    // The error code keeps this from throwing on a file system error; if the folder is still
    // missing, the write below fails and logs why.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path path = folder / fileName;
    // Owner-only: the recovery document holds the key to the account. A new
    // file replaces whatever was there, a link included, in one rename.
    std::string why;
    WriteOptions options;
    options.mode = 0600;
    options.error = &why;
    if (writeFileAtomic(path, toCrlf(content), options)) return true;
    log("document: could not write " + path.string() + " (" + why + ")");
    return false;
}

} // namespace qbk
