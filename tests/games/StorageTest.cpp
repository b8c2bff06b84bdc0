// games.json: the top-ten table, the high score, progress and forgiving reads.

#include "games/Storage.h"
#include "res/FileIo.h"
#include "res/UserNotices.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qbk {
namespace {

using nlohmann::json;

// Checks the store of scores and saved games against a real file in a temporary folder. Tests
// either write raw text and load it, or change the store and parse the file again, which covers
// both the state in memory and what reached the disk. A counter starting at 1000 replaces the
// clock, so the time in a score entry also tells its order of arrival. User notices are kept
// outside the store, so tests that compare them reset them first.
class StorageTest : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // load reads it. Binary mode keeps the bytes as given.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    // With exceptions turned off, broken JSON gives a discarded value instead of throwing.
    json onDisk() const { return json::parse(test::readFile(file), nullptr, false); }

    // The order of these members matters: the path is built from the folder and the store from the
    // path.
    test::TempDir dir;
    std::filesystem::path file = dir / "games.json";
    Storage store{file};
    std::int64_t now = 1000;

    void SetUp() override {
        store.clock = [this] { return now++; };
    }
};

TEST_F(StorageTest, KeepsTheTenBestScoresBestFirstAndTiesInArrivalOrder) {
    // The scores get the times 1000 to 1009 in this order, so the two 70s carry 1001 and 1003.
    for (int s : {50, 70, 60, 70, 40, 90, 30, 20, 80, 10})
        store.addScore("archery", s);
    // An eleventh score below all ten is dropped; one that ties goes after the old one.
    EXPECT_FALSE(store.addScore("archery", 5));
    // The dropped 5 used up time 1010, so this 70 gets 1011. It goes behind the older 70s and
    // pushes out the 10.
    EXPECT_FALSE(store.addScore("archery", 70));

    std::vector<ScoreEntry> expected = {{90, 1005}, {80, 1008}, {70, 1001}, {70, 1003}, {70, 1011},
                                        {60, 1002}, {50, 1000}, {40, 1004}, {30, 1006}, {20, 1007}};
    EXPECT_EQ(store.scores("archery"), expected);
    EXPECT_EQ(store.highScore("archery"), 90);

    // A second store on the same file shows that the table was saved and not just held in memory.
    Storage reread(file);
    reread.load();
    EXPECT_EQ(reread.scores("archery"), expected);
    EXPECT_EQ(reread.highScore("archery"), 90);
}

TEST_F(StorageTest, OnlyAScoreAboveTheHighScoreIsNew) {
    EXPECT_FALSE(store.addScore("archery", 0)) << "nothing beats the absent high score of 0";
    EXPECT_TRUE(store.addScore("archery", 120));
    EXPECT_FALSE(store.addScore("archery", 120));
    EXPECT_FALSE(store.addScore("archery", 119));
    EXPECT_TRUE(store.addScore("archery", 121));
    EXPECT_EQ(store.highScore("archery"), 121);
    EXPECT_EQ(onDisk()["archery"]["highScore"], 121);
}

TEST_F(StorageTest, AHighScoreOutlivesTheTableItCameFrom) {
    // The stored high score of 300 is far above the table's best of 10. So 200 leads the table
    // without being a new high score, which shows that the high score is not worked out from the
    // entries.
    write(R"({"archery": {"highScore": 300, "scores": [{"score": 10, "when": 5}]}})");
    store.load();
    EXPECT_FALSE(store.addScore("archery", 200));
    EXPECT_EQ(store.highScore("archery"), 300);
    EXPECT_EQ(store.scores("archery").front().score, 200);
}

TEST_F(StorageTest, ForgivesMalformedFilesAndOverwritesThemOnTheNextSave) {
    struct Case {
        const char* text;
        const char* what;
    };
    // The first and last cases are valid JSON whose top level is not an object; the other two do
    // not parse at all. All four share one store and one folder.
    for (const Case& c : {Case{R"([{"archery": {"highScore": 50}}])", "a top-level array"},
                          Case{R"({"archery": {"highScore": 50)", "a cut-off file"},
                          Case{"", "an empty file"}, Case{"42", "a number"}}) {
        SCOPED_TRACE(c.what);
        resetUserNotices();
        write(c.text);
        store.load();
        // From the second case on, the store still held the 7 saved in the case before, so this
        // also shows that a failed load drops old data.
        EXPECT_TRUE(store.data().empty());
        // Kept aside and announced: the user lost their scores and saved game.
        EXPECT_EQ(test::readFile(dir / "games.json.damaged"), c.text);
        EXPECT_EQ(takeUserNotices(), std::vector<std::string>{"platform.games_damaged"});
        EXPECT_EQ(store.highScore("archery"), 0);
        EXPECT_TRUE(store.addScore("archery", 7));
        json saved = onDisk();
        // Indexing an array or a number by key would throw, so the test stops here first.
        ASSERT_TRUE(saved.is_object());
        EXPECT_EQ(saved["archery"]["highScore"], 7);
    }
}

TEST_F(StorageTest, AMissingFileIsAnEmptyStore) {
    store.load();
    EXPECT_TRUE(store.data().empty());
    EXPECT_FALSE(store.hasProgress("archery"));
    EXPECT_TRUE(store.scores("archery").empty());
}

TEST_F(StorageTest, SkipsScoreEntriesOfTheWrongShape) {
    write(R"({"archery": {"scores": [{"score": 12, "when": 3}, 7, "x", {"when": 9},
             {"score": "lots"}, {"score": 18446744073709551615}]}})");
    store.load();
    // The bare 7 and "x" are skipped because they are not objects. An object stays, with 0 for a
    // missing or unusable field. The last score is the largest unsigned 64-bit number and is
    // capped at INT64_MAX. The entries keep the file's order and are not sorted on reading.
    std::vector<ScoreEntry> expected = {{12, 3}, {0, 9}, {0, 0}, {INT64_MAX, 0}};
    EXPECT_EQ(store.scores("archery"), expected);
}

TEST_F(StorageTest, AnEntryThatIsNotAnObjectIsReplaced) {
    write(R"({"archery": [1, 2], "other": {"highScore": 4}})");
    store.load();
    EXPECT_FALSE(store.hasProgress("archery"));
    store.setProgress("archery", {{"round", 2}});
    EXPECT_EQ(onDisk()["archery"], json({{"progress", {{"round", 2}}}}));
    EXPECT_EQ(onDisk()["other"]["highScore"], 4) << "other games are left alone";
}

TEST_F(StorageTest, ProgressIsSavedAndClearedAtOnce) {
    // Progress that is not an object counts as none, and reading it gives an empty object instead
    // of the string.
    write(R"({"archery": {"progress": "not an object"}})");
    store.load();
    EXPECT_FALSE(store.hasProgress("archery"));
    EXPECT_EQ(store.progress("archery"), json::object());

    json p = {{"round", 3}, {"total", 40}, {"roundScore", 9}, {"arrowsLeft", 1}};
    store.setProgress("archery", p);
    EXPECT_TRUE(store.hasProgress("archery"));
    EXPECT_EQ(onDisk()["archery"]["progress"], p);

    store.clearProgress("archery");
    EXPECT_FALSE(onDisk()["archery"].contains("progress"));
    // No temporary file may be left beside the real one after the saves.
    EXPECT_FALSE(std::filesystem::exists(dir / "games.json.tmp"));
}

TEST_F(StorageTest, WritesSortedKeysIndentedByTwo) {
    // The keys are set out of alphabetical order, so the sorted text below cannot come from the
    // order of insertion.
    store.entry("archery")["tutorialDone"] = true;
    store.setProgress("archery",
                      {{"total", 1}, {"round", 0}, {"roundScore", 1}, {"arrowsLeft", 2}});
    store.addScore("archery", 5);
    EXPECT_EQ(test::readFile(file), R"({
  "archery": {
    "highScore": 5,
    "progress": {
      "arrowsLeft": 2,
      "round": 0,
      "roundScore": 1,
      "total": 1
    },
    "scores": [
      {
        "score": 5,
        "when": 1000
      }
    ],
    "tutorialDone": true
  }
}
)");
}

TEST_F(StorageTest, AFailedSaveLeavesThePreviousFile) {
    store.addScore("archery", 5);
    std::string before = test::readFile(file);
    // Clears older notices, so that what is taken at the end comes from the failed saves.
    resetUserNotices();
    keepFromWrites(file);
    store.addScore("archery", 9);
    store.addScore("archery", 10);
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(store.highScore("archery"), 10) << "the store in memory goes on";
    // Two saves failed, but the user is told once.
    EXPECT_EQ(takeUserNotices(), std::vector<std::string>{"platform.games_not_saved"});
}

TEST_F(StorageTest, ADeeplyNestedFileIsRefusedBeforeAnythingRecursesOverIt) {
    // 100,000 levels would overflow the stack of a recursive copy or print.
    const std::string deep = R"({"archery": {"highScore": 5, "progress": )" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}";
    write(deep);
    store.load();
    EXPECT_FALSE(store.hasProgress("archery"));
    EXPECT_TRUE(store.progress("archery").empty());
    EXPECT_EQ(test::readFile(dir / "games.json.damaged"), deep);
    store.addScore("archery", 3);
    // The nested text is over 200,000 bytes long, so a small file shows that none of it was
    // carried into the new save.
    EXPECT_LT(test::readFile(file).size(), 1000u);
}

} // namespace
} // namespace qbk
