/*
 * Checks how settings are read, clamped, saved and recovered, and how the atomic file writer
 * beneath them behaves when a write is refused, abandoned or cut short. The plain tests hand JSON
 * text to loadJson and compare whole records with a default one changed in a few fields, so a
 * stray change elsewhere fails as well. The SettingsFile tests point QBK_DATA_DIR at a temporary
 * folder and use real files. Notices are held outside the record, so tests that expect an exact
 * list clear them first, and tests that read debug.txt open the log first.
 */
#include "res/Settings.h"

#include "res/FileIo.h"
#include "res/Paths.h"
#include "res/TempFolder.h"
#include "res/UserNotices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace qbk {
namespace {

// Bytes verbatim, no newline translation.
void writeText(const std::filesystem::path& file, std::string_view text) {
    // The length is passed explicitly so NUL bytes are written too. The temporary stream closes at
    // the end of the statement, so the file is complete when the caller reads it.
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// Starts from the defaults, so a key that is missing or refused shows up as its default value.
Settings loaded(std::string_view json) {
    Settings s;
    s.loadJson(json);
    return s;
}

// Other tests compare against Settings{}, which would follow any change of default; the literal
// values are pinned here.
TEST(Settings, Defaults) {
    Settings s;
    EXPECT_EQ(s.language, "");
    for (const auto& o : s.outputs)
        EXPECT_EQ(o, "");
    EXPECT_EQ(s.effectsPercent, 100);
    EXPECT_EQ(s.notificationsPercent, 100);
    EXPECT_EQ(s.musicPercent, 70);
    EXPECT_EQ(s.streamPercent, 70);
    EXPECT_EQ(s.voiceChatPercent, 100);
    EXPECT_EQ(s.micPercent, 100);
    EXPECT_EQ(s.micInput, "");
    EXPECT_EQ(s.micChannel, 0);
    EXPECT_TRUE(s.borderSound);
    EXPECT_TRUE(s.binaural);
    EXPECT_TRUE(s.streamTitles);
    EXPECT_TRUE(s.confirmQuit);
    EXPECT_EQ(s.latencyMs, 0);
    EXPECT_TRUE(s.maximize);
    EXPECT_FALSE(s.firstRunDone);
}

// An integer outside its range is clamped, while a value of the wrong JSON type counts as absent.
// Floats are a wrong type too: musicPercent 55.0 leaves the default 70.
TEST(Settings, LoadTakesEachGoodValueAndFallsBackOnEachBadOne) {
    struct Case {
        // musicVolume counts in tens: 4 gives 40, and 12 gives 120, clamped to 100. A usable
        // musicPercent wins over it, but 55.0 is not usable, so musicVolume 4 beside it still
        // gives 40.
        const char* json;
        // The extreme integers guard the conversion: 18446744073709551615 must clamp to 200, where
        // a plain cast to a signed type would turn it into -1 and so into 0. micChannel has no
        // upper limit but that of int.
        std::function<void(Settings&)> expect; // applied to the defaults
    } cases[] = {
        {R"({"effectsPercent": 150})", [](Settings& s) { s.effectsPercent = 100; }},
        {R"({"effectsPercent": -5})", [](Settings& s) { s.effectsPercent = 0; }},
        {R"({"notificationsPercent": 42})", [](Settings& s) { s.notificationsPercent = 42; }},
        {R"({"streamPercent": 101})", [](Settings& s) { s.streamPercent = 100; }},
        {R"({"micPercent": 150})", [](Settings& s) { s.micPercent = 150; }},
        {R"({"micPercent": 250})", [](Settings& s) { s.micPercent = 200; }},
        {R"({"voiceChatPercent": 18446744073709551615})",
         [](Settings& s) { s.voiceChatPercent = 200; }},
        {R"({"voiceChatPercent": -9223372036854775808})",
         [](Settings& s) { s.voiceChatPercent = 0; }},
        {R"({"musicVolume": 4})", [](Settings& s) { s.musicPercent = 40; }},
        {R"({"musicVolume": 4, "musicPercent": 55})", [](Settings& s) { s.musicPercent = 55; }},
        {R"({"musicVolume": 4, "musicPercent": 55.0})", [](Settings& s) { s.musicPercent = 40; }},
        {R"({"musicVolume": 12})", [](Settings& s) { s.musicPercent = 100; }},
        {R"({"effectsVolume": 3})", [](Settings& s) { s.effectsPercent = 30; }},
        {R"({"effectsVolume": -1})", [](Settings& s) { s.effectsPercent = 0; }},
        {R"({"effectsVolume": 3.0})", [](Settings&) {}},
        {R"({"musicPercent": 55.0})", [](Settings&) {}},
        {R"({"musicPercent": "55"})", [](Settings&) {}},
        {R"({"musicPercent": true})", [](Settings&) {}},
        {R"({"latencyMs": 900})", [](Settings& s) { s.latencyMs = 500; }},
        {R"({"latencyMs": 120})", [](Settings& s) { s.latencyMs = 120; }},
        {R"({"micChannel": -3})", [](Settings& s) { s.micChannel = 0; }},
        {R"({"micChannel": 3})", [](Settings& s) { s.micChannel = 3; }},
        {R"({"micChannel": 99999999999})", [](Settings& s) { s.micChannel = INT_MAX; }},
        {R"({"maximize": "no", "confirmQuit": false})", [](Settings& s) { s.confirmQuit = false; }},
        {R"({"streamTitles": false})", [](Settings& s) { s.streamTitles = false; }},
        {R"({"borderSound": 0, "binaural": false, "firstRunDone": true})",
         [](Settings& s) {
             // borderSound is absent here because 0 is a number, not a boolean, and leaves the
             // default true.
             s.binaural = false;
             s.firstRunDone = true;
         }},
        {R"({"language": "fr", "micInput": "00ab"})",
         [](Settings& s) {
             s.language = "fr";
             s.micInput = "00ab";
         }},
        {R"({"language": 7, "micInput": null})", [](Settings&) {}},
        {R"({"outputs": ["a", 3, "c"]})",
         [](Settings& s) {
             // An entry that is not a string keeps its slot: index 1 stays at its default and "c"
             // still lands at index 2.
             s.outputs[0] = "a";
             s.outputs[2] = "c";
         }},
        {R"({"outputs": ["1", "2", "3", "4", "5", "6"]})",
         [](Settings& s) {
             // There are five outputs, so the sixth entry is dropped. In the rows below, a single
             // "output" fills all five with a "name:" prefix, unless "outputs" is an array; even
             // an empty array wins, but the string "x" does not.
             s.outputs = {"1", "2", "3", "4", "5"};
         }},
        {R"({"output": "Speakers"})", [](Settings& s) { s.outputs.fill("name:Speakers"); }},
        {R"({"output": "Speakers", "outputs": "x"})",
         [](Settings& s) { s.outputs.fill("name:Speakers"); }},
        {R"({"output": "Speakers", "outputs": []})", [](Settings&) {}},
        {R"({"output": ""})", [](Settings&) {}},
        {R"({"output": 5})", [](Settings&) {}},
        // Not an object, or not JSON: nothing changes.
        {R"([1, 2, 3])", [](Settings&) {}},
        {R"("text")", [](Settings&) {}},
        {R"({"musicPercent": 10)", [](Settings&) {}},
        {"not json", [](Settings&) {}},
        {"", [](Settings&) {}},
    };
    for (const auto& c : cases) {
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(loaded(c.json), expected) << c.json;
    }
}

// loadJson lays the keys it finds over the current record; it does not reset the rest first.
TEST(Settings, AbsentKeysKeepTheCurrentValues) {
    Settings s;
    s.musicPercent = 12;
    s.language = "fr";
    s.loadJson(R"({"effectsPercent": 30})");
    EXPECT_EQ(s.musicPercent, 12);
    EXPECT_EQ(s.language, "fr");
    EXPECT_EQ(s.effectsPercent, 30);
}

// Starts from the two keys that are read but not written, to show their values come out under
// outputs and musicPercent.
TEST(Settings, SavesTheSeventeenKeysSortedWithTwoSpaces) {
    Settings s = loaded(R"({"output": "Speakers", "musicVolume": 4})");
    std::string text = s.toJson();
    auto doc = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    // A parsed object iterates in key order whatever the text's order, so this list checks which
    // keys exist; the text prefix further down checks the layout.
    for (const auto& [k, v] : doc.items())
        keys.push_back(k);
    std::vector<std::string> expected = {"binaural",
                                         "borderSound",
                                         "confirmQuit",
                                         "effectsPercent",
                                         "firstRunDone",
                                         "language",
                                         "latencyMs",
                                         "maximize",
                                         "micChannel",
                                         "micInput",
                                         "micPercent",
                                         "musicPercent",
                                         "notificationsPercent",
                                         "outputs",
                                         "streamPercent",
                                         "streamTitles",
                                         "voiceChatPercent"};
    EXPECT_EQ(keys, expected);
    // The closing quote matters: without it the search would also find "outputs".
    EXPECT_EQ(text.find("\"output\""), std::string::npos);
    EXPECT_EQ(text.find("\"musicVolume\""), std::string::npos);
    EXPECT_EQ(doc["outputs"].size(), 5u);
    EXPECT_EQ(doc["outputs"][4], "name:Speakers");
    EXPECT_EQ(doc["musicPercent"], 40);
    EXPECT_EQ(text.substr(0, 18), "{\n  \"binaural\": tr");
    EXPECT_EQ(loaded(text), s);
}

// nlohmann's dump throws on invalid UTF-8 by default, which would cost the whole save. The one bad
// byte becomes U+FFFD instead, written EF BF BD in UTF-8.
TEST(Settings, InvalidUtf8IsReplacedRatherThanLosingTheSave) {
    Settings s;
    s.micInput = "bad \xff byte";
    auto doc = nlohmann::json::parse(s.toJson());
    EXPECT_EQ(doc["micInput"], "bad \xEF\xBF\xBD byte");
}

TEST(Settings, ResetKeepsOnlyFirstRunDone) {
    Settings s = loaded(R"({"firstRunDone": true, "latencyMs": 80, "language": "fr",
                            "outputs": ["off","","","",""], "micPercent": 5})");
    s.resetToDefaults();
    Settings expected;
    expected.firstRunDone = true;
    EXPECT_EQ(s, expected);
}

class SettingsFile : public ::testing::Test {
protected:
    // The variable must be set before initPaths, which is what makes the program use this folder.
    void SetUp() override {
        test::setEnv("QBK_DATA_DIR", folder / "data");
        initPaths();
    }
    void TearDown() override { test::unsetEnv("QBK_DATA_DIR"); }
    std::filesystem::path file() const { return folder / "data" / "settings.json"; }

    // A new folder for each test, so no settings, log or damaged copy carries over to the next.
    test::TempFolder folder;
};

TEST_F(SettingsFile, RoundTripThroughTheDataFolder) {
    Settings s;
    s.language = "fr";
    s.outputs[3] = "off";
    s.voiceChatPercent = 180;
    s.micChannel = 1;
    s.firstRunDone = true;
    EXPECT_EQ(Settings::defaultFile(), file());
    ASSERT_TRUE(s.save());
    // The exact set of names also shows that no temporary file stayed behind.
    EXPECT_EQ(test::fileNames(folder / "data"), std::set<std::string>{"settings.json"});
    Settings back;
    back.load();
    EXPECT_EQ(back, s);
}

TEST_F(SettingsFile, SaveRecreatesADeletedDataFolder) {
    std::filesystem::remove_all(folder / "data");
    EXPECT_TRUE(Settings{}.save());
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, UnreadableFilesLeaveTheDefaults) {
    Settings s;
    s.load(); // no file yet
    EXPECT_EQ(s, Settings{});
    // This makes settings.json itself a folder. Loading must neither read it nor move it aside, so
    // what it contains is checked afterwards.
    std::filesystem::create_directories(file() / "inside"); // a folder in its place
    s.load();
    EXPECT_EQ(s, Settings{});
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
}

TEST_F(SettingsFile, ADamagedFileIsKeptAsideLoggedAndAnnouncedBeforeTheDefaultsAreSaved) {
    openLog();
    struct Case {
        const char* name;
        // A std::string with a given length, because the binary row contains NUL bytes that would
        // end a C string early.
        std::string bytes;
        const char* why;
    } cases[] = {
        {"truncated", R"({"musicPercent": 33, "effe)", "is not JSON"},
        {"empty", "", "is empty"},
        {"binary", std::string("\x7f\x45\x4c\x46\0\x01\0\xff", 8), "is not JSON"},
        {"wrong shape", "[33, 44]", "holds no JSON object"},
        {"deep", std::string(100000, '[') + std::string(100000, ']'), "nests too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so exactly one notice is expected from each load.
        resetUserNotices();
        writeText(file(), c.bytes);
        Settings s;
        s.load();
        EXPECT_EQ(s, Settings{});
        // Each row finds its own bytes here, so a newer damaged file replaces the copy kept by the
        // row before.
        EXPECT_EQ(test::readAll(folder / "data" / "settings.json.damaged"), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(takeUserNotices(), std::vector<std::string>{"platform.settings_damaged"});
        EXPECT_NE(test::readAll(folder / "data" / "debug.txt")
                      .find(std::string("settings: settings.json ") + c.why +
                            ", kept as settings.json.damaged"),
                  std::string::npos);
        EXPECT_TRUE(s.save());
    }
}

TEST_F(SettingsFile, AFailedSaveIsLoggedAndAnnouncedOnceAndChangesNothing) {
    openLog();
    resetUserNotices();
    Settings old;
    old.musicPercent = 33;
    ASSERT_TRUE(old.save());
    std::string before = test::readAll(file());

    Settings changed;
    changed.musicPercent = 90;
    // Only after the first save and the reading of its bytes, since from here on the file cannot
    // be replaced.
    keepFromWrites(file());
    EXPECT_FALSE(changed.save());
    // The second failure must not add a second notice; the list below holds just one.
    EXPECT_FALSE(changed.save());
    EXPECT_EQ(test::readAll(file()), before);
    EXPECT_EQ(takeUserNotices(), std::vector<std::string>{"platform.settings_not_saved"});
    EXPECT_NE(test::readAll(folder / "data" / "debug.txt")
                  .find("settings: could not write settings.json ("),
              std::string::npos);
}

TEST_F(SettingsFile, APlacedTemporaryFileOrLinkIsNeverWrittenThrough) {
    auto data = folder / "data";
    std::filesystem::create_directories(data);
    writeText(folder / "victim", "precious");
    test::placeLink(folder / "victim", data / "settings.json.tmp");
    Settings changed;
    changed.musicPercent = 90;
    // The save succeeds although settings.json.tmp is taken; opening that name for writing would
    // have overwritten the victim through the link.
    EXPECT_TRUE(changed.save());
    EXPECT_EQ(test::readAll(folder / "victim"), "precious");
    Settings back;
    back.load();
    EXPECT_EQ(back.musicPercent, 90);
}

TEST(WriteFileAtomic, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
    // The death test's child writes into this very folder.
    test::TempFolder folder("QBK_TEST_CRASH_FOLDER");
    auto target = folder / "games.json";
    ASSERT_TRUE(writeFileAtomic(target, "old contents"));
    // The child process dies between the complete temporary file and the rename.
    EXPECT_EXIT(writeFileAtomic(target, "new contents",
                                [] {
                                    // _Exit runs no destructors and flushes no streams, so the
                                    // leftover keeps its name and holds only what was already
                                    // handed to the system.
                                    std::_Exit(7);
                                    // Not reached, but it gives the lambda the bool result the
                                    // callback needs: true goes on to the rename, false abandons
                                    // it.
                                    return true;
                                }),
                ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(test::readAll(target), "old contents");
    auto names = test::fileNames(folder.path());
    ASSERT_EQ(names.size(), 2u);
    // The set is sorted and "games.json" is a prefix of the temporary name, so the leftover comes
    // last.
    std::string leftover = *names.rbegin();
    EXPECT_TRUE(leftover.starts_with("games.json.tmp-")) << leftover;
    EXPECT_EQ(test::readAll(folder / leftover), "new contents");
    // The next save does not need it.
    ASSERT_TRUE(writeFileAtomic(target, "newer"));
    EXPECT_EQ(test::readAll(target), "newer");
}

TEST(WriteFileAtomic, AnAbandonedOrRefusedReplaceChangesNothing) {
    test::TempFolder folder;
    auto target = folder / "streams.json";
    ASSERT_TRUE(writeFileAtomic(target, "old"));
    // A callback returning false makes the write fail and removes the temporary file.
    EXPECT_FALSE(writeFileAtomic(target, "new", [] { return false; }));
    EXPECT_EQ(test::readAll(target), "old");
    EXPECT_EQ(test::fileNames(folder.path()), std::set<std::string>{"streams.json"});

    // A target that neither a rename nor a copy can replace (a non-empty folder).
    auto blocked = folder / "account.json";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(writeFileAtomic(blocked, "x"));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_EQ(test::fileNames(folder.path()),
              (std::set<std::string>{"account.json", "streams.json"}));

    // A missing folder is not created here: callers go through dataFolder().
    EXPECT_FALSE(writeFileAtomic(folder / "nowhere" / "x.json", "x"));
}

TEST(ReadFile, ReadsBytesAndRefusesFolders) {
    test::TempFolder folder;
    std::string bytes("a\0b\r\n\xff", 6);
    writeText(folder / "f", bytes);
    // Old contents show that a read replaces the string rather than appending to it.
    std::string out = "stale";
    EXPECT_TRUE(readFile(folder / "f", out));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(readFile(folder / "missing", out));
    EXPECT_FALSE(readFile(folder.path(), out));
    // A failed read leaves the string empty, so bytes of an earlier file cannot pass for this
    // one's.
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace qbk
