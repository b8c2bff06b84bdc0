// Language-file text of any shape: the parser and format must neither crash
// nor lose a key, and format must leave brace-free text unchanged.

#include "res/Lang.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qbk::Lang lang{std::filesystem::path{}};
    qbk::parseLanguageText(text, lang.english);
    // The same text as the chosen language too, so both lookups and the
    // plural rule of either table are exercised.
    qbk::parseLanguageText(text.substr(size / 2), lang.entries);

    std::int64_t n = size ? std::int64_t(data[0]) - 128 : 0;
    std::vector<qbk::TextArg> args = {{"n", n}, {"name", "Ann"}, {"", "empty"}, {"n", 1}};
    int checked = 0;
    for (const auto& [key, value] : lang.english) {
        if (key.empty()) std::abort();
        std::string out = lang.format(key, args);
        std::string got = lang.get(key);
        if (got.find('{') == std::string::npos && out != got) std::abort();
        if (++checked == 64) break;
    }
    // Arbitrary text as a key: shown as itself when absent.
    if (!lang.english.count(text) && !lang.entries.count(text) && lang.get(text) != text)
        std::abort();
    (void)lang.format(text, args);
    return 0;
}
