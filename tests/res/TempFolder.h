#pragma once
// A private folder under the system's temporary folder, removed with its
// contents when the test ends. The resources layer is the bottom one, so its
// tests keep this tiny helper instead of linking the shared test support,
// which pulls in speech and audio.

#include "res/TestSystem.h"

#include <cstdlib>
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
    // A folder a death test's child finds too: the child is a fork on POSIX
    // but a new run of the test on Windows, which inherits the environment.
    // The variable names the folder; its maker removes it.
    explicit TempFolder(const char* sharedVariable) : shared_(sharedVariable) {
        if (const char* inherited = std::getenv(sharedVariable); inherited && *inherited) {
            path_ = std::filesystem::u8path(inherited);
            owner_ = false;
        } else {
            path_ = makeTempFolder();
            setEnv(sharedVariable, path_);
        }
    }
    ~TempFolder() {
        if (!owner_) return;
        if (shared_) unsetEnv(shared_);
        removeTree(path_);
    }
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
    const char* shared_ = nullptr;
    bool owner_ = true;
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
