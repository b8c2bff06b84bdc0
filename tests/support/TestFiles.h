#pragma once
// Temporary folders and files for tests: a private data folder with its own
// debug log, language folders with given lines, short WAV files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbk::test {

// A fresh empty folder under the system temp folder, removed with its contents
// on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir / rel; }

private:
    std::filesystem::path dir;
};

// Points the data folder (QBK_DATA_DIR) at a fresh temp folder and opens the
// debug log there, so settings.json, games.json and debug.txt stay private to
// the test. Restores the previous QBK_DATA_DIR on destruction. One at a time.
class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& path() const { return dir.path(); }
    // The debug log's messages so far, in order, without the time/thread prefix.
    std::vector<std::string> logLines() const;
    // True when a log message starts with `prefix`.
    bool logged(const std::string& prefix) const;
    // Drops what the log holds so far (reopens it).
    void clearLog();

private:
    TempDir dir;
    std::optional<std::string> previous;
};

// Writes `folder`/<code>.txt for every entry of `files` (code → lines, each
// ended with LF) and returns `folder`. Creates the folder when missing.
std::filesystem::path writeLangFolder(const std::filesystem::path& folder,
                                      const std::map<std::string, std::vector<std::string>>& files);

// Writes a 16-bit mono PCM WAV of `seconds` of a quiet 440 Hz tone.
void writeWav(const std::filesystem::path& file, double seconds, std::uint32_t rate = 48000);

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace qbk::test
