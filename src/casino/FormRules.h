#pragma once
// Checks applied to a form's answers before anything is sent.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qbk::online {

// 3 to 20 code points of letters, digits, space, "'", "-", "." and "_", or
// characters from U+00C0 upwards outside the punctuation and special blocks;
// single inner spaces only.
bool validName(std::string_view name);

enum class PasswordCheck { Ok, Invalid, Mismatch };
// 8 to 128 bytes, and the confirmation equal to it.
PasswordCheck checkPasswordPair(std::string_view password, std::string_view confirmation);

// Digits with spaces anywhere; nothing when there is no digit, another
// character, or a value past 100000 before the next digit.
std::optional<std::int64_t> parseNumber(std::string_view text);

} // namespace qbk::online
