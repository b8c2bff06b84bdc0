/*
 * Pins the limits of three form checks: names, password pairs and numbers typed as text. Two tests
 * walk a table of inputs with the expected result and carry on after a bad row, while the password
 * test spells out its cases around the shortest and longest length.
 */
#include "casino/FormRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qbk::online {
namespace {

// The length rule runs from 3 to 20: "Al" fails at 2 and 21 letters fail. A single space inside a
// name passes, but a double, leading or trailing one does not.
TEST(FormRules, Names) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"Al", false},
        {"Ali", true},
        {std::string(20, 'a'), true},
        {std::string(21, 'a'), false},
        {"Jo Ann", true},
        {"Jo  Ann", false},
        {"Ann ", false},
        {" Ann", false},
        {"O'Brien-Smith_2.0", true},
        {"Zoé", true},                      // é is U+00E9
        {"\xC3\xA9\xC3\xA9\xC3\xA9", true}, // three code points, six bytes
        {"Ann!", false},
        {"Ann\xE2\x80\x8B", false},  // a zero-width space, U+200B
        {"Ann\xE3\x80\x80x", false}, // the ideographic space
        {"Ann\xEF\xBF\xBD", false},  // the replacement character
        {"Ann\xC3", false},          // cut UTF-8
        {"Ann\xC2\xA0x", false},     // no-break space, below U+00C0
    };
    for (const auto& c : cases)
        EXPECT_EQ(validName(c.name), c.valid) << c.name;
}

TEST(FormRules, PasswordPairs) {
    EXPECT_EQ(checkPasswordPair("1234567", "1234567"), PasswordCheck::Invalid);
    EXPECT_EQ(checkPasswordPair("12345678", "12345679"), PasswordCheck::Mismatch);
    EXPECT_EQ(checkPasswordPair("12345678", "12345678"), PasswordCheck::Ok);
    // 128 characters still pass and 129 do not, even though the two entries match.
    const std::string longest(128, 'x'), tooLong(129, 'x');
    EXPECT_EQ(checkPasswordPair(longest, longest), PasswordCheck::Ok);
    EXPECT_EQ(checkPasswordPair(tooLong, tooLong), PasswordCheck::Invalid);
}

// Spaces are dropped wherever they stand, so "1 5" reads as 15, but spaces alone give no value. A
// sign or a letter refuses the whole text.
TEST(FormRules, Numbers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {" 15 ", 15},          {"1 5", 15},
        {"15a", std::nullopt}, {"", std::nullopt},
        {"   ", std::nullopt}, {"0", 0},
        {"-3", std::nullopt},  {"100000", 100000},
        {"1000000", 1000000},  {"10000000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
} // namespace qbk::online
