#pragma once
// What the start-up values and the debug log need from the system: one file
// per platform (PlatformPosix.cpp, PlatformWin.cpp), chosen in CMake.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace qbk::platform {

// The folder of the running executable; the current folder when unknown.
std::filesystem::path executableFolder();
// The data folder when QBK_DATA_DIR does not name one.
std::filesystem::path defaultDataFolder(const std::filesystem::path& program);
// The folder named by the environment variable QBK_DATA_DIR, verbatim;
// empty when it is unset or empty.
std::filesystem::path dataFolderOverride();
// The user's language as two lower-case letters; "en" when unknown.
std::string userLanguage();
// Each missing folder of `path`, ignoring errors; on POSIX only the user
// may enter what it makes (0700).
void makeFolders(const std::filesystem::path& path);
// Creates or truncates a file for the log, never through a link, not
// inherited by child processes; on POSIX readable by the user alone, an old
// log too. Null on failure.
std::FILE* createLogFile(const std::filesystem::path& file);
// Opens a file for binary reading by its full name (wide on Windows, where
// the standard streams take narrow names and lose what the code page lacks),
// not inherited by child processes. Null on failure.
std::FILE* openForReading(const std::filesystem::path& file);
std::uint32_t currentThreadId();
// The local calendar time of `t` (the C library's thread-safe form).
std::tm localTime(std::time_t t);

} // namespace qbk::platform
