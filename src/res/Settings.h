#pragma once
// The user's preferences, one plain record persisted as settings.json in the
// data folder. Reading forgives everything (a bad value falls back); writing
// replaces the file atomically. Window thread only.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace qbk {

struct Settings {
    static constexpr int busCount = 5; // effects, notifications, music, voice chat, stream

    std::string language;                      // empty: follow the system language
    std::array<std::string, busCount> outputs; // per bus: empty, "off", a device id or "name:…"
    int effectsPercent = 100;                  // 0–100
    int notificationsPercent = 100;            // 0–100
    int musicPercent = 70;                     // 0–100
    int streamPercent = 70;                    // 0–100
    int voiceChatPercent = 100;                // 0–200, playback gain of voices
    int micPercent = 100;                      // 0–200, microphone gain
    std::string micInput;                      // empty: the default capture device
    int micChannel = 0;                        // >= 0
    bool borderSound = true;
    bool binaural = true;
    bool streamTitles = true; // say each new song title of the radio
    bool confirmQuit = true;
    int latencyMs = 0; // 0–500
    bool maximize = true;
    bool firstRunDone = false;

    // settings.json in the data folder.
    static std::filesystem::path defaultFile();

    // Reads the file over the current values; a missing, unreadable or
    // malformed file leaves them as they are. A damaged file is logged, kept
    // aside and announced (UserNotices.h); an unreadable one is never saved over.
    void load();
    void load(const std::filesystem::path& file);
    // Same, from JSON text.
    void loadJson(std::string_view text);
    void loadDocument(const nlohmann::json& doc);

    // Writes the whole record (temporary file, then rename). False when the
    // file could not be replaced; the previous file is then intact, the
    // failure is logged and the user is told once.
    bool save() const;
    bool save(const std::filesystem::path& file) const;
    std::string toJson() const;

    // Every field back to its default, except firstRunDone.
    void resetToDefaults();

    bool operator==(const Settings&) const = default;
};

} // namespace qbk
