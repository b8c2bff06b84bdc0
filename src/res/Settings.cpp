/*
 * Converts the preferences to and from JSON. Loading passes the file through loadJsonObject() to
 * loadDocument(), where small readers assign a field only if its key is present with the right
 * type; otherwise the current value stays. Saving passes toJson() to an atomic write. A setting
 * must therefore appear under the same key in both loadDocument() and toJson(), or it will not
 * survive a restart. Damaged files and failed saves also queue a notice for the user.
 */
#include "res/Settings.h"

#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/Paths.h"
#include "res/UserNotices.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace qbk {
namespace {

using Json = nlohmann::json;

// Far above any real settings file; a bound for whatever lies in its place.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

// Integers only: 55.0 is refused, as are booleans and strings.
bool readInt(const Json& doc, const char* key, long long& out) {
    // `out` is written only when the result is true; callers pass an uninitialised variable and
    // rely on that.
    auto it = doc.find(key);
    if (it == doc.end()) return false;
    // Tested first because is_number_integer() is true for unsigned values too. Those above
    // LLONG_MAX saturate instead of turning negative, so a later clamp gives the upper bound, not
    // the lower.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        out = v > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
        return true;
    }
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    return false;
}

// Clamps before narrowing to int: a latencyMs of 5000000000 becomes 500 rather than a wrapped
// value.
void readClamped(const Json& doc, const char* key, int lo, int hi, int& field) {
    long long v;
    if (readInt(doc, key, v)) field = static_cast<int>(std::clamp<long long>(v, lo, hi));
}

// A percentage that older files stored as a volume of 0–10.
void readPercent(const Json& doc, const char* key, const char* legacyKey, int& field) {
    // The legacy key counts only when the new one is missing or not an integer. An old 7 becomes
    // 70; an old 15 is limited to 10 and becomes 100.
    long long v;
    if (readInt(doc, key, v))
        field = static_cast<int>(std::clamp<long long>(v, 0, 100));
    else if (legacyKey && readInt(doc, legacyKey, v))
        field = static_cast<int>(std::clamp<long long>(v, 0, 10) * 10);
}

void readString(const Json& doc, const char* key, std::string& field) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) field = it->get<std::string>();
}

void readBool(const Json& doc, const char* key, bool& field) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_boolean()) field = it->get<bool>();
}

} // namespace

std::filesystem::path Settings::defaultFile() {
    return dataFolder() / "settings.json";
}

void Settings::load() {
    load(defaultFile());
}

void Settings::load(const std::filesystem::path& file) {
    JsonFile read = loadJsonObject(file, kMaxSettingsBytes, "settings");
    // Only a Loaded result touches the fields; in every other state they keep their values.
    if (read.state == JsonFileState::Damaged) queueUserNotice("platform.settings_damaged");
    if (read.state == JsonFileState::Loaded) loadDocument(read.doc);
}

void Settings::loadJson(std::string_view text) {
    loadDocument(parseJson(text));
}

void Settings::loadDocument(const nlohmann::json& doc) {
    // Anything but an object changes nothing, whichever loader it came from.
    if (!doc.is_object()) return;

    readString(doc, "language", language);

    // The older "output" key is consulted only when "outputs" is missing or not an array.
    if (auto it = doc.find("outputs"); it != doc.end() && it->is_array()) {
        // Bounded by both sizes: surplus entries are ignored, and buses without a text entry keep
        // their device.
        for (std::size_t i = 0; i < outputs.size() && i < it->size(); ++i)
            if ((*it)[i].is_string()) outputs[i] = (*it)[i].get<std::string>();
    } else if (auto old = doc.find("output"); old != doc.end() && old->is_string()) {
        // The older single-device setting named the device by its display name.
        const auto& name = old->get_ref<const std::string&>();
        // "Speakers" becomes "name:Speakers" on every bus, the prefix marking a display name
        // rather than a device id. An empty name leaves the buses alone.
        if (!name.empty()) outputs.fill("name:" + name);
    }

    readPercent(doc, "effectsPercent", "effectsVolume", effectsPercent);
    readPercent(doc, "notificationsPercent", nullptr, notificationsPercent);
    readPercent(doc, "musicPercent", "musicVolume", musicPercent);
    readPercent(doc, "streamPercent", nullptr, streamPercent);
    readClamped(doc, "voiceChatPercent", 0, 200, voiceChatPercent);
    readClamped(doc, "micPercent", 0, 200, micPercent);
    readString(doc, "micInput", micInput);
    // INT_MAX sets no practical limit on the channel; it only keeps the value within an int.
    readClamped(doc, "micChannel", 0, INT_MAX, micChannel);
    readBool(doc, "borderSound", borderSound);
    readBool(doc, "binaural", binaural);
    readBool(doc, "streamTitles", streamTitles);
    readBool(doc, "confirmQuit", confirmQuit);
    readClamped(doc, "latencyMs", 0, 500, latencyMs);
    readBool(doc, "maximize", maximize);
    readBool(doc, "firstRunDone", firstRunDone);
}

std::string Settings::toJson() const {
    // Only current keys are written, so the first save after reading an older file drops "output",
    // "effectsVolume" and "musicVolume" in favour of their successors.
    Json doc = {
        {"language", language},
        {"outputs", outputs},
        {"effectsPercent", effectsPercent},
        {"notificationsPercent", notificationsPercent},
        {"musicPercent", musicPercent},
        {"streamPercent", streamPercent},
        {"voiceChatPercent", voiceChatPercent},
        {"micPercent", micPercent},
        {"micInput", micInput},
        {"micChannel", micChannel},
        {"borderSound", borderSound},
        {"binaural", binaural},
        {"streamTitles", streamTitles},
        {"confirmQuit", confirmQuit},
        {"latencyMs", latencyMs},
        {"maximize", maximize},
        {"firstRunDone", firstRunDone},
    };
    // A string that is not valid UTF-8 (a hand-edited file) is written with
    // replacement characters rather than failing the whole save.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool Settings::save() const {
    return save(defaultFile());
}

bool Settings::save(const std::filesystem::path& file) const {
    std::string why;
    WriteOptions options;
    options.error = &why;
    if (writeFileAtomic(file, toJson(), options)) return true;
    log("settings: could not write " + file.filename().string() + " (" + why + ")");
    // Each failed save is logged, but the notice is queued only once per run.
    queueUserNotice("platform.settings_not_saved");
    return false;
}

void Settings::resetToDefaults() {
    // Kept aside because the assignment overwrites the whole record.
    bool done = firstRunDone;
    *this = Settings{};
    firstRunDone = done;
}

} // namespace qbk
