#pragma once
// Text shaping for the screen-reader services: what the speech server and the
// braille display are given.

#include <string>
#include <string_view>

namespace qbk {

// The text as speech-dispatcher's plain-text mode takes it: valid UTF-8 (each
// bad byte becomes U+FFFD) and every control character, line breaks included,
// turned into a space, so that no line of it can end or confuse the SSIP data
// block. Markup characters are left alone: the server escapes them itself.
std::string ssipText(std::string_view text);

// The first `chars` characters of `text`, bytes untouched (a bad byte counts
// as one character): what a line is cut to before it is queued.
std::string firstCharacters(std::string_view text, std::size_t chars);

// True when the text holds nothing but spaces.
bool blankText(std::string_view text);

// The characters of `text` a braille display of `cells` cells shows: the first
// `cells` characters, control characters as spaces, bad bytes as U+FFFD.
// `count` receives the number of characters kept.
std::string brailleWindow(std::string_view text, unsigned cells, int& count);

} // namespace qbk
