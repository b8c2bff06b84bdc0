#pragma once
// The few system calls the resources tests make themselves: one file per
// platform (TestSystemPosix.cpp, TestSystemWin.cpp).

#include <cstdint>
#include <filesystem>
#include <string>

namespace qbk::test {

// Sets or clears a variable of this process's environment (UTF-8 values).
void setEnv(const char* name, const char* value);
void setEnv(const char* name, const std::filesystem::path& value);
void unsetEnv(const char* name);
// Makes the C library read the time zone (TZ) again.
void readTimeZone();
// A new private folder under the system's temporary folder.
std::filesystem::path makeTempFolder();
// Removes a folder and what it holds, as far as it can, ignoring errors. A
// file still open (the log) stays on Windows, and so does its folder.
void removeTree(const std::filesystem::path& folder);
// The running test executable, as the system names it.
std::filesystem::path runningExecutable();
// The identifier the system gives the calling thread.
std::uint32_t threadId();

} // namespace qbk::test

namespace qbk::test {

// Places at `file` something a reader must neither hang on nor read, and
// returns what the reader calls it: a FIFO on POSIX, a folder on Windows.
std::string placeNonFile(const std::filesystem::path& file);
// Same with a link to an endless device on POSIX, a folder on Windows.
std::string placeLinkToDevice(const std::filesystem::path& file);
// Places at `link` a second name of `target` that writing through would
// spoil: a symbolic link on POSIX, a hard link on Windows (where making
// symbolic links takes a privilege).
void placeLink(const std::filesystem::path& target, const std::filesystem::path& link);
// Points the system's sources of the default data folder and language at
// `home` and French where a process can (XDG_DATA_HOME, LC_ALL; the Windows
// runner starts every test with a French user locale); returns the data
// folder the program must then choose. Undone by forgetSystemDefaults.
std::filesystem::path pointSystemDefaultsAt(const std::filesystem::path& home);
void forgetSystemDefaults();

} // namespace qbk::test
