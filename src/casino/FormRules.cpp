/*
 * Judges names by code point, passwords by byte length and numbers by digit, without shared state,
 * so the order of calls does not matter.
 */
#include "casino/FormRules.h"

#include "res/Utf8.h"

namespace qbk::online {
namespace {

bool allowedChar(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == ' ' || c == '\'' || c == '-' || c == '.' || c == '_') return true;
    if (c < 0xC0) return false;
    // General punctuation, the ideographic space and the specials look like
    // nothing or like someone else's name.
    if (c >= 0x2000 && c <= 0x206F) return false;
    if (c == 0x3000) return false;
    if (c >= 0xFFF0 && c <= 0xFFFF) return false;
    return true;
}

} // namespace

bool validName(std::string_view name) {
    std::size_t count = 0;
    char32_t previous = 0;
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Char ch = decodeUtf8(name, i);
        // A length of 0 must end the loop, since i would no longer advance.
        if (ch.length == 0 || !allowedChar(ch.value)) return false;
        // Refuses a leading or doubled space; a trailing one is caught by the return.
        if (ch.value == ' ' && (count == 0 || previous == ' ')) return false;
        previous = ch.value;
        ++count;
        i += ch.length;
    }
    return previous != ' ' && count >= 3 && count <= 20;
}

PasswordCheck checkPasswordPair(std::string_view password, std::string_view confirmation) {
    // Length is judged first, so a short pair that also differs is Invalid.
    if (password.size() < 8 || password.size() > 128) return PasswordCheck::Invalid;
    if (confirmation != password) return PasswordCheck::Mismatch;
    return PasswordCheck::Ok;
}

std::optional<std::int64_t> parseNumber(std::string_view text) {
    std::int64_t value = 0;
    bool digits = false;
    for (char c : text) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before the multiplication, which keeps value far from overflow: 100000 may still
        // take a 9 and give 1000009, then a further digit is refused.
        if (value > 100000) return std::nullopt;
        value = value * 10 + (c - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

} // namespace qbk::online
