#pragma once
// Start-up values (program folder, data folder, system language) and the
// debug log. Set once by initPaths() before any window exists.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qbk {

// Computes the program folder, the data folder and the system language.
// Linux: the data folder is QBK_DATA_DIR when set and not empty, else
// $XDG_DATA_HOME/Quellbeck (~/.local/share/Quellbeck), else UserData in the
// program folder.
void initPaths();

std::filesystem::path programFolder();
// Creates the folder and any missing parents on every call, ignoring errors;
// what it creates only the user may enter (0700).
std::filesystem::path dataFolder();
// Two-letter code computed at start from the locale.
std::string systemLanguage();

// Creates or truncates debug.txt in the data folder (never through a link),
// readable by the user alone; lines before this are dropped.
void openLog();
// Appends one line; callable from any thread. Keep it off the audio thread.
// The message is cut to kMaxLogMessage bytes and its control characters
// become spaces, so that whatever a peer sent stays one short line. Past
// kMaxLogBytes the log starts afresh, the full one kept as debug.old.txt.
void log(std::string_view message);
inline constexpr std::size_t kMaxLogMessage = 2048;
inline constexpr std::uint64_t kMaxLogBytes = 8u << 20;

// The message as log() writes it (without the prefix).
std::string logSafeMessage(std::string_view message);

// Pure pieces of the above, exposed for tests.
std::filesystem::path dataFolderFrom(const char* qbkDataDir, const char* xdgDataHome,
                                     const char* home, const std::filesystem::path& program);
// The first two letters of LC_ALL, else LC_MESSAGES, else LANG; "en" without.
std::string languageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
// Low 16 bits of the 64-bit FNV-1a hash of the four low bytes of a thread id,
// least significant byte first.
std::uint16_t threadTag(std::uint32_t threadId);
// "%9.3f [%04zx] "
std::string logPrefix(double seconds, std::uint16_t tag);

} // namespace qbk
