#pragma once
// A private folder under the system's temporary folder, removed with its
// contents when the test ends. The resources layer is the bottom one, so its
// tests keep this tiny helper instead of linking the shared test support,
// which pulls in speech and audio.

#include "res/TestSystem.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace qbk::test {

class TempFolder {
public:
    TempFolder() : path_(makeTempFolder()) {}
    ~TempFolder() { removeTree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes verbatim (no newline translation).
    std::filesystem::path write(std::string_view name, std::string_view text) const {
        auto file = path_ / name;
        std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

// The names in a folder, for checks that nothing was left behind.
inline std::set<std::string> fileNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qbk::test
