#include "shell/views/TypingEcho.h"

#include <gtest/gtest.h>

namespace qbk {
namespace {

const EchoWords kWords{"space", "blank"};

TEST(TypingEcho, SaysWhatWasTypedOrElseWhatWasTakenOut) {
    struct Case {
        std::u32string before, after;
        std::string said;
    };
    const Case cases[] = {
        {U"", U"h", "h"},
        {U"http", U"https", "s"},
        {U"htp", U"http", "t"},   // typed inside a run of the same letter
        {U"ab", U"a b", "space"}, // a lone space by its name
        {U"a", U"a  ", "  "},     // spaces among more are text
        {U"abc", U"ab", "c"},     // Backspace
        {U"abc", U"bc", "a"},     // Delete at the start
        {U"a b", U"ab", "space"},
        {U"hello", U"", "hello"},                 // cut, or select all and delete
        {U"hello", U"x", "x"},                    // typed over a selection
        {U"radio.fr", U"radio.fr/live", "/live"}, // pasted
        {U"caf", U"café", "é"},
        {U"日本", U"日本語", "語"},
        {U"same", U"same", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typedEcho(c.before, c.after, kWords), c.said) << c.said;
    }
}

TEST(TypingEcho, SaysTheCharacterAfterTheCaret) {
    EXPECT_EQ(caretEcho(U"abc", 0, kWords), "a");
    EXPECT_EQ(caretEcho(U"abc", 2, kWords), "c");
    EXPECT_EQ(caretEcho(U"a c", 1, kWords), "space");
    EXPECT_EQ(caretEcho(U"abc", 3, kWords), "blank"); // after the last character
    EXPECT_EQ(caretEcho(U"", 0, kWords), "blank");
    EXPECT_EQ(caretEcho(U"é", 0, kWords), "é");
    EXPECT_EQ(caretEcho(U"abc", -1, kWords), "blank");
}

} // namespace
} // namespace qbk
