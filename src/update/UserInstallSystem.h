#pragma once
// What the per-user install needs of the system, one file per platform
// (UserInstallPosix.cpp, UserInstallWin.cpp): how `current` names a version,
// how programs are started and ended, and the user's launchers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qbk::update::detail {

// The version `current` names; empty when there is no `current`.
std::string currentVersion(const std::filesystem::path& root);
// Makes `version` current in one step: a reader sees the old one or the new.
bool makeCurrent(const std::filesystem::path& root, const std::string& version, std::string& error);
// The program file inside a program folder.
std::filesystem::path programIn(const std::filesystem::path& folder);
// The running program's file.
std::filesystem::path runningProgram();

// Written beside and renamed over, then flushed to the disk.
bool writeFileWhole(const std::filesystem::path& file, const std::string& text);
// The folder's entries reach the disk (where the system has such a step).
void syncFolder(const std::filesystem::path& folder);

// A program started detached, with our environment less the marks meant for
// this run, plus `extra` ("NAME=value").
struct Started {
    std::intptr_t handle = -1; // a process id, or a process handle
    bool running() const { return handle != -1; }
};
Started startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra, std::string& error);
// True once it has ended (and it is then forgotten).
bool hasEnded(Started& child);
// Asks it to end, waits a little, then ends it; forgets it.
void endProgram(Started& child);
// Lets it run on its own; forgets it.
void release(Started& child);

// The user's ways to start the program (the desktop's menu entry, the Start
// menu) now start the version in `programFolder`.
void refreshLaunchers(const std::filesystem::path& root,
                      const std::filesystem::path& programFolder);

} // namespace qbk::update::detail
