#include "speech/SpeechText.h"

#include "res/Utf8.h"

#include <algorithm>
#include <cstdint>

namespace qbk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool isControl(std::string_view s, std::size_t i, std::size_t n) {
    auto b0 = static_cast<std::uint8_t>(s[i]);
    if (n == 1) return b0 < 0x20 || b0 == 0x7F;
    // C1 controls U+0080..U+009F, and the line and paragraph separators
    // U+2028/U+2029, which some readers treat as line ends.
    if (n == 2) return b0 == 0xC2 && static_cast<std::uint8_t>(s[i + 1]) < 0xA0;
    return n == 3 && s.substr(i, 2) == "\xE2\x80" &&
           (static_cast<std::uint8_t>(s[i + 2]) == 0xA8 ||
            static_cast<std::uint8_t>(s[i + 2]) == 0xA9);
}

// Walks `text` character by character, giving each one cleaned: a control as
// a space, a bad byte as U+FFFD. Stops when `take` returns false.
template <typename Take> void eachCharacter(std::string_view text, Take take) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = decodeUtf8(text, i).length; // 0: not valid UTF-8
        std::string_view ch;
        if (n == 0) {
            ch = kReplacement;
            n = 1;
        } else if (isControl(text, i, n)) {
            ch = " ";
        } else {
            ch = text.substr(i, n);
        }
        if (!take(ch)) return;
        i += n;
    }
}

} // namespace

std::string ssipText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    eachCharacter(text, [&](std::string_view ch) {
        out += ch;
        return true;
    });
    return out;
}

std::string firstCharacters(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t kept = 0; i < text.size() && kept < chars; ++kept)
        i += std::max<std::size_t>(decodeUtf8(text, i).length, 1);
    return std::string(text.substr(0, i));
}

bool blankText(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string brailleWindow(std::string_view text, unsigned cells, int& count) {
    std::string out;
    count = 0;
    eachCharacter(text, [&](std::string_view ch) {
        if (static_cast<unsigned>(count) >= cells) return false;
        out += ch;
        ++count;
        return true;
    });
    return out;
}

} // namespace qbk
