#pragma once
// Program versions: "major.minor", compared as major * 100 + minor.

#include <filesystem>
#include <string>
#include <string_view>

namespace qbk::update {

// This build's version: the project's own ("1.43" today).
std::string_view programVersion();

// The version a program file says it is, read from the file without running
// it (the mark programVersion comes from); "" when it holds none.
std::string programVersionOf(const std::filesystem::path& program);

// "%d.%d" read as major * 100 + minor; a text that does not parse counts as 0,
// and a missing minor part as 0 ("2" is 200).
int versionNumber(std::string_view text);

// A version text that may become part of a file name: 1 to 32 characters of
// digits, letters, '.', '-' and '_', not starting with '.'.
bool versionFitsFileName(std::string_view text);

} // namespace qbk::update
