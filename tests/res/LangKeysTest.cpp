// Every language key the program names in its sources must exist in every
// shipped language file, so that no user ever hears a raw key.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path sourceDir = QBK_SOURCE_DIR;

// Keys that may legitimately be missing from a file; the code falls back on
// purpose. Keep this list short and explain each entry.
const std::set<std::string> exempt = {};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The keys a language file defines, by the file's own grammar, kept simple:
// sections, "key = value", comments.
std::set<std::string> keysOf(const std::filesystem::path& file) {
    std::set<std::string> keys;
    std::istringstream in(readAll(file));
    std::string line, section;
    auto trim = [](std::string s) {
        auto a = s.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) return std::string();
        auto b = s.find_last_not_of(" \t\r\n");
        return s.substr(a, b - a + 1);
    };
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = trim(line.substr(0, eq));
        if (!key.empty()) keys.insert(section.empty() ? key : section + "." + key);
    }
    return keys;
}

// key -> first source file naming it.
std::map<std::string, std::string> keysUsedInSources() {
    static const std::regex literal(
        R"re("((?:platform|archery|common|latency|language)\.[a-z0-9_]+)")re");
    std::map<std::string, std::string> used;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir / "src")) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::string text = readAll(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
            std::string key = (*it)[1];
            // "platform.shortcut_" + n: a prefix, completed at run time.
            if (key.back() == '_') continue;
            used.emplace(key, std::filesystem::relative(entry.path(), sourceDir).string());
        }
    }
    return used;
}

TEST(LanguageKeys, EveryKeyUsedInTheSourcesExistsInEveryShippedLanguage) {
    auto used = keysUsedInSources();
    for (const char* lang : {"en", "fr"}) {
        auto file = sourceDir / "Lang" / (std::string(lang) + ".txt");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        auto defined = keysOf(file);
        std::string missing;
        for (const auto& [key, where] : used)
            if (!defined.count(key) && !exempt.count(key))
                missing += "\n  " + key + "  (used in " + where + ")";
        EXPECT_TRUE(missing.empty()) << "Lang/" << lang << ".txt lacks:" << missing;
    }
}

TEST(LanguageKeys, BothLanguagesNameThemselvesAndTheirPluralRule) {
    for (const char* lang : {"en", "fr"}) {
        auto keys = keysOf(sourceDir / "Lang" / (std::string(lang) + ".txt"));
        EXPECT_TRUE(keys.count("language.name")) << lang;
        EXPECT_TRUE(keys.count("language.plural")) << lang;
    }
}

} // namespace
