/*
 * Keeps the remembered stations in memory and mirrors them to a JSON file. load replaces the list
 * with what the file holds, while add, setName and remove change the list and then have save write
 * all of it. load therefore has to come before the first change, or that change would overwrite
 * the stored stations with a list that lacks them.
 */
#include "stream/StreamHistory.h"

#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/Paths.h"
#include "res/UserNotices.h"
#include "stream/StreamText.h"

#include <system_error>

namespace qbk {

namespace {

// In bytes, 1048576; a larger file is reported as TooLarge and load sets it aside.
constexpr std::size_t kFileLimit = 1 << 20;

} // namespace

StreamHistory::StreamHistory(std::filesystem::path file) : fileOverride(std::move(file)) {}

std::filesystem::path StreamHistory::path() const {
    return fileOverride.empty() ? dataFolder() / "streams.json" : fileOverride;
}

// The list is cleared first, so each early return below leaves it empty.
void StreamHistory::load() {
    list.clear();
    const auto file = path();
    std::string text;
    const ReadResult read = readFile(file, text, kFileLimit);
    if (read == ReadResult::Missing) return;
    const std::string name = file.filename().string();
    // Kept aside rather than overwritten by the next save.
    const auto keepAside = [&](const std::string& why) {
        auto aside = file;
        aside += ".damaged";
        std::error_code renameError;
        // With an error code given, a failed rename does not throw; the log line then just leaves
        // out the new name.
        std::filesystem::rename(file, aside, renameError);
        const bool kept = !renameError;
        log("stream: " + name + " " + why +
            (kept ? ", kept as " + aside.filename().string() : std::string()));
    };
    if (read == ReadResult::TooLarge) return keepAside(std::string(describe(read)));
    // Other read errors say nothing about the content, so the file stays under its own name.
    if (read != ReadResult::Ok) {
        log("stream: " + name + " " + std::string(describe(read)) + ", no remembered streams");
        return;
    }
    const nlohmann::json doc = parseJson(text);
    if (!doc.is_array()) return keepAside("holds no list of streams");
    for (const auto& item : doc) {
        // Counts accepted entries only, so unusable ones before this point take no place from good
        // ones.
        if (list.size() >= kMaxEntries) break;
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        // An entry without a usable address is dropped, whereas a missing or mistyped name becomes
        // empty and a missing or mistyped publicOnly becomes false.
        if (url == item.end() || !url->is_string() || url->get<std::string>().empty()) continue;
        const auto n = item.find("name");
        const auto p = item.find("publicOnly");
        list.push_back({url->get<std::string>(),
                        n != item.end() && n->is_string() ? heardText(n->get<std::string>()) : "",
                        p != item.end() && p->is_boolean() && p->get<bool>()});
    }
}

void StreamHistory::add(const std::string& url, const std::string& name, bool publicOnly) {
    std::string kept = name;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->url == url) {
            if (kept.empty()) kept = it->name;
            // The flag can only be gained here: adding a public-only address again with false
            // leaves it true.
            publicOnly = publicOnly || it->publicOnly;
            list.erase(it);
            break;
        }
    list.insert(list.begin(), {url, kept, publicOnly});
    // A new address on a full list makes 51 entries, and the cut removes the last, the one added
    // longest ago.
    if (list.size() > kMaxEntries) list.resize(kMaxEntries);
    save();
}

// Renames in place, without moving the entry to the front. The file is written only if a name
// really changed, so repeating the same name costs no write.
void StreamHistory::setName(const std::string& url, const std::string& name) {
    bool changed = false;
    for (Entry& e : list)
        if (e.url == url && e.name != name) {
            e.name = name;
            changed = true;
        }
    if (changed) save();
}

bool StreamHistory::publicOnly(const std::string& url) const {
    for (const Entry& e : list)
        if (e.url == url) return e.publicOnly;
    return false;
}

void StreamHistory::remove(std::size_t index) {
    if (index >= list.size()) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    save();
}

bool StreamHistory::save() {
    nlohmann::json doc = nlohmann::json::array();
    for (const Entry& e : list) {
        nlohmann::json entry = {{"name", e.name}, {"url", e.url}};
        // Written only when true; load reads its absence as false.
        if (e.publicOnly) entry["publicOnly"] = true;
        doc.push_back(std::move(entry));
    }
    // Station names come from servers: invalid UTF-8 is replaced, never a throw.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string why;
    WriteOptions options;
    options.error = &why;
    // On failure the list in memory keeps the change, so a later successful save still writes it.
    if (writeFileAtomic(path(), text + "\n", options)) return true;
    log("stream: streams.json not saved: " + why);
    queueUserNotice("platform.streams_not_saved");
    return false;
}

} // namespace qbk
