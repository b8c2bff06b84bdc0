#pragma once
// The language table: every text the program speaks or shows, by key, read
// from Lang/<code>.txt beside the program. English always fills the gaps; a
// key missing everywhere shows as itself, so nothing is ever silent.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

struct LanguageInfo {
    std::string code;
    std::string name; // the file's "language.name", or the code

    bool operator==(const LanguageInfo&) const = default;
};

// One named placeholder value for Lang::format.
struct TextArg {
    std::string name;
    std::string text;
    std::int64_t number = 0;
    bool isNumber = false;

    TextArg(std::string_view name, std::string_view text) : name(name), text(text) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
        TextArg(std::string_view name, T value)
        : name(name), text(std::to_string(value)), number(static_cast<std::int64_t>(value)),
          isNumber(true) {}
};

// Ordered by full key; std::less<> so lookups take a string_view without a copy.
using LangMap = std::map<std::string, std::string, std::less<>>;

// Parses language-file text into `out` (later entries replace earlier ones).
void parseLanguageText(std::string_view text, LangMap& out);
// Reads and parses a file; false, and logged unless the file is missing, when
// it is not a plain UTF-8 text file of at most 1 MiB. A file without a single
// text is read (and logged).
bool parseLanguageFile(const std::filesystem::path& file, LangMap& out);

class Lang {
public:
    // Reads from programFolder()/"Lang".
    Lang();
    explicit Lang(std::filesystem::path folder);

    void setFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    const std::filesystem::path& folder() const { return folder_; }

    // (Re)loads en.txt and, unless `code` is "en", <code>.txt. True when the
    // requested language's file was read; otherwise English is in use.
    bool load(std::string_view code);
    // load(code) unless `code` is the one last asked for: a system language
    // without a file ("de") must not re-read the files at every settings
    // change just because English stands in for it. True when it loaded.
    bool loadIfChanged(std::string_view code);

    // The text of a key: the chosen language, else English, else the key.
    std::string get(std::string_view key) const;
    // The text with {name} and {name:singular|plural} placeholders filled.
    std::string format(std::string_view key, const std::vector<TextArg>& args) const;

    // Languages in the folder, sorted by code.
    std::vector<LanguageInfo> available() const;

    // Read by the settings dialog and the main window; written only by load.
    std::string code = "en";
    std::string requested; // the code last given to load, found or not
    LanguageInfo info{"en", "en"};
    LangMap entries; // the chosen language; empty for English
    LangMap english;

private:
    const std::string* find(std::string_view key) const;
    bool frenchPlural() const;

    std::filesystem::path folder_;
};

// The language to load at start and after a settings change: the setting
// when not empty, else the system language.
std::string chooseLanguage(std::string_view setting);

// True for a code that can name a file in the Lang folder (no separators, not
// hidden); anything else falls back to English.
bool isLanguageCode(std::string_view code);

} // namespace qbk
