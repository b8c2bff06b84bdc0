#pragma once
// SHA-256 of a file, read 64 KiB at a time.

#include <filesystem>
#include <string>

namespace qbk::update {

// 64 lower-case hexadecimal digits; empty when the file cannot be read.
std::string sha256File(const std::filesystem::path& file);

} // namespace qbk::update
