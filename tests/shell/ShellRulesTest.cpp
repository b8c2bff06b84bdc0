/*
 * Checks the window's small rules: its title, which progress is spoken, when the picture needs
 * painting, which view a digit opens, and how documents are named and written. Most cases compare
 * plain values; the last test works on real files in a temporary folder. The picture test is a
 * chain, in which each call compares with what the call before it stored.
 */
#include "shell/window/ShellRules.h"

#include "res/TestSystem.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qbk {
namespace {

TEST(ShellRules, WindowTitle) {
    EXPECT_EQ(titleWith(""), "Quellbeck");
    EXPECT_EQ(titleWith("Main menu"), "Quellbeck - Main menu");
}

TEST(ShellRules, ProgressSpeaking) {
    struct Case {
        int percent;
        std::optional<int> spoken;
    };
    // The percentage is rounded down to tens and spoken for 20, 40, 60 and 80 alone: 23 gives 20,
    // 89 gives 80, 30 gives nothing. 20, 23 and 29 in a row all give 20, so the function does not
    // remember what was already spoken.
    const Case cases[] = {
        {-5, std::nullopt},
        {0, std::nullopt},
        {10, std::nullopt},
        {19, std::nullopt},
        {20, 20},
        {23, 20},
        {29, 20},
        {30, std::nullopt},
        {41, 40},
        {60, 60},
        {80, 80},
        {89, 80},
        {90, std::nullopt},
        {99, std::nullopt},
        {100, std::nullopt},
        {140, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressToSpeak(c.percent), c.spoken) << c.percent;
}

TEST(ShellRules, PictureRepaintsOnlyWhenSomethingChanged) {
    ShownPicture shown;
    ShownPicture menu;
    menu.picture.title = "Main menu";
    menu.picture.items = {"Games", "Settings"};
    menu.picture.selected = 0;
    // The first call also stores menu in shown, which is why the same picture is no change on the
    // second.
    EXPECT_TRUE(takeIfChanged(shown, menu));
    EXPECT_FALSE(takeIfChanged(shown, menu));

    auto moved = menu;
    moved.picture.selected = 1;
    EXPECT_TRUE(takeIfChanged(shown, moved));

    auto spoken = moved;
    spoken.lines = {"Settings"};
    EXPECT_TRUE(takeIfChanged(shown, spoken));
    EXPECT_EQ(shown.lines, spoken.lines);

    // Every game field counts, down to the aim.
    auto game = spoken;
    game.picture.game = true;
    game.picture.aiming = true;
    EXPECT_TRUE(takeIfChanged(shown, game));
    game.picture.x = 0.5;
    EXPECT_TRUE(takeIfChanged(shown, game));
    game.picture.total = 7;
    EXPECT_TRUE(takeIfChanged(shown, game));
    EXPECT_FALSE(takeIfChanged(shown, game));
}

TEST(ShellRules, ViewTable) {
    // Digit 0 stands for id 10, so a digit and an id are not interchangeable.
    EXPECT_EQ(viewForDigit(1)->id, 1);
    EXPECT_EQ(viewForDigit(2)->id, 2);
    EXPECT_EQ(viewForDigit(0)->id, 10);
    for (int digit = 5; digit <= 9; ++digit)
        EXPECT_EQ(viewForDigit(digit), nullptr);
    EXPECT_STREQ(viewForId(10)->name, "platform.view_leaderboard");
    EXPECT_EQ(viewForId(7), nullptr);
}

TEST(ShellRules, Documents) {
    EXPECT_EQ(toCrlf("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(toCrlf("no break"), "no break");
    // The first folder that is set wins, then the second, then Documents under the home folder.
    // Null and empty both count as not set, and without a home the result is empty.
    EXPECT_EQ(documentsFolderFrom("/home/u/Dokumente", "/x", "/home/u"), "/home/u/Dokumente");
    EXPECT_EQ(documentsFolderFrom("", "/x/docs", "/home/u"), "/x/docs");
    EXPECT_EQ(documentsFolderFrom(nullptr, nullptr, "/home/u"), "/home/u/Documents");
    EXPECT_EQ(documentsFolderFrom(nullptr, "", ""), "");
    EXPECT_TRUE(plainFileName("quellbeck-recovery.txt"));
    for (const char* bad :
         {"", ".", "..", "../x", "a/b", "/etc/passwd", "..\\x", "a\\b", "C:x", "C:\\x"})
        EXPECT_FALSE(plainFileName(bad)) << bad;
}

// A document replaces whatever had its name, a link included, and is never
// written through one; a name that leaves the folder is refused.
TEST(ShellRules, DocumentsReplaceWhatWasThere) {
    test::TempDir dir;
    const auto folder = dir.path() / "Documents";
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Nothing here creates Documents beforehand, so the first write has to make the folder.
    ASSERT_TRUE(writeDocument(folder, "key.txt", "a\nb\n"));
    EXPECT_EQ(read(folder / "key.txt"), "a\r\nb\r\n");

    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before it is replaced.
    std::ofstream(folder / "old.txt") << "x";
    ASSERT_TRUE(writeDocument(folder, "old.txt", "new"));
    EXPECT_EQ(read(folder / "old.txt"), "new");

    std::ofstream(dir.path() / "elsewhere.txt") << "mine";
    test::placeLink(dir.path() / "elsewhere.txt", folder / "link.txt");
    EXPECT_TRUE(writeDocument(folder, "link.txt", "secret"));
    // Writing through the link would have changed this file; it has to keep its content while the
    // link's name gets the new document.
    EXPECT_EQ(read(dir.path() / "elsewhere.txt"), "mine");
    EXPECT_EQ(read(folder / "link.txt"), "secret");

    for (const char* away : {"../escape.txt", "..\\escape.txt"})
        EXPECT_FALSE(writeDocument(folder, away, "secret")) << away;
    // This is where "../escape.txt" would have landed, one level above Documents.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.txt"));
}

} // namespace
} // namespace qbk
