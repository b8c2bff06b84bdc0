// Huge or damaged files and two writers at once; what the system may place
// instead of a file is in FileSafetyPosixTest.cpp and FileSafetyWinTest.cpp.

#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qbk {
namespace {

TEST(WriteFileAtomic, TwoWritersAtOnceEachLeaveAWholeFile) {
    test::TempFolder folder;
    auto file = folder / "settings.json";
    // The texts differ in both letter and length, so a mixture or a cut-off copy equals neither.
    const std::string texts[] = {std::string(20000, 'a'), std::string(30000, 'b')};
    // Written before the threads start, so the reader has a whole file to find from its first
    // pass.
    ASSERT_TRUE(writeFileAtomic(file, texts[0]));
    std::atomic<bool> stop{false};
    auto writer = [&](const std::string& text) {
        while (!stop)
            writeFileAtomic(file, text);
    };
    std::thread a(writer, texts[0]), b(writer, texts[1]);
    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string seen;
        // A failed read is not counted as torn; only content that was read and matches neither
        // text is.
        if (readFile(file, seen) && seen != texts[0] && seen != texts[1]) ++torn;
    }
    // Must come before the joins, as the writers loop until it is set.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(test::fileNames(folder.path()), std::set<std::string>{"settings.json"});
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
    struct Case {
        const char* text;
        int max;
        bool within;
    } cases[] = {
        {"1", 0, true},
        {"[]", 1, true},
        {"[[]]", 1, false},
        {R"({"a": [{"b": 1}]})", 3, true},
        {R"({"a": [{"b": 1}]})", 2, false},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        {"]]]][[", 1, false}, // stray closers give no credit
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonDepthWithin(c.text, c.max), c.within) << c.text << " " << c.max;
}

TEST(JsonFile, ANewDamagedFileReplacesTheOneKeptBefore) {
    test::TempFolder folder;
    folder.write("games.json.damaged", "older damage");
    auto file = folder.write("games.json", "{\"archery\": ");
    EXPECT_EQ(loadJsonObject(file, 1000, "games").state, JsonFileState::Damaged);
    EXPECT_EQ(test::readAll(folder / "games.json.damaged"), "{\"archery\": ");
    // 2000 bytes against a limit of 1000: size alone makes the file count as damaged.
    folder.write("games.json", std::string(2000, ' '));
    EXPECT_EQ(loadJsonObject(file, 1000, "games").state, JsonFileState::Damaged) << "too large";
    JsonFile good = loadJsonObject(folder.write("games.json", R"({"a": 1})"), 1000, "games");
    EXPECT_EQ(good.state, JsonFileState::Loaded);
    EXPECT_EQ(good.doc["a"], 1);
}

} // namespace
} // namespace qbk
