#pragma once
// Strict UTF-8 decoding and encoding, shared by everything that looks inside
// text: speech shaping, name folding, key grouping.

#include <cstddef>
#include <string>
#include <string_view>

namespace qbk {

struct Utf8Char {
    char32_t value = 0;
    std::size_t length = 0; // bytes; 0 when the bytes are not one valid character
};

// The character starting at `s[i]`. Overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are invalid (length 0).
Utf8Char decodeUtf8(std::string_view s, std::size_t i);

// Appends `c` (at most U+10FFFF) encoded as UTF-8.
void appendUtf8(std::string& out, char32_t c);

} // namespace qbk
