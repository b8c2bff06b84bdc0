/*
 * Tests the log line format, the choice of data folder and system language, and how the log file
 * copes with threads, obstacles and growth. The pure functions take their inputs as arguments and
 * run through tables of cases. The PathsRun tests use process-wide state instead: the environment
 * is set first, initPaths works out the start-up values from it, openLog opens debug.txt in the
 * data folder, and log adds lines that the tests read back from disk.
 */
#include "res/Paths.h"

#include "res/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace qbk {
namespace {

TEST(LogPrefix, MatchesTheFixedWidthFormat) {
    // The time is right-aligned in nine characters with three decimals, the tag is four lowercase
    // hex digits padded with zeros. 12345.6789 rounds to 12345.679 and fills the nine exactly.
    EXPECT_EQ(logPrefix(1.5, 0x0ab3), "    1.500 [0ab3] ");
    EXPECT_EQ(logPrefix(0.0, 0), "    0.000 [0000] ");
    EXPECT_EQ(logPrefix(12345.6789, 0xffff), "12345.679 [ffff] ");
    // Wider than nine characters pushes the rest right rather than cutting.
    EXPECT_EQ(logPrefix(1234567.0, 0x1), "1234567.000 [0001] ");
}

TEST(ThreadTag, IsTheLowBitsOfFnv1aOverTheIdBytesLeastSignificantFirst) {
    // Full hashes computed separately; 0x01020304 tells the byte order apart
    // (most significant first would give 0x785d).
    struct Case {
        std::uint32_t id;
        std::uint64_t fullHash;
    } cases[] = {
        {0, 0x4d25767f9dce13f5},          {1, 0xad2aca7747985764},
        {64546, 0xa6b749819aa30ab3},      {0x01020304, 0xb345225e3644edb5},
        {0xffffffff, 0x994f76653e2a3951},
    };
    // The mask keeps the last four hex digits: for id 0 the hash ends in 13f5, so the tag is
    // 0x13f5.
    for (const auto& c : cases)
        EXPECT_EQ(threadTag(c.id), c.fullHash & 0xffff) << c.id;
    // So the thread with id 64546 writes lines beginning "    1.500 [0ab3] " at 1.5 s.
    EXPECT_EQ(logPrefix(1.5, threadTag(64546)), "    1.500 [0ab3] ");
}

TEST(DataFolder, FirstUsableSourceWins) {
    const std::filesystem::path program = "/opt/qbk";
    // The columns stand in order of precedence, and a null pointer means the variable is unset.
    // The program's own folder serves only when none of the three is usable, with UserData added
    // to it.
    struct Case {
        const char* qbk;
        const char* xdg;
        const char* home;
        std::filesystem::path expected;
    } cases[] = {
        {"/d", "/x", "/h", "/d"},
        {"relative/dir", "/x", "/h", "relative/dir"}, // used verbatim
        {"", "/x", "/h", "/x/Quellbeck"},             // empty is ignored
        {nullptr, "/x", "/h", "/x/Quellbeck"},
        {nullptr, "", "/h", "/h/.local/share/Quellbeck"},
        {nullptr, "rel", "/h", "/h/.local/share/Quellbeck"}, // relative XDG path is invalid
        {nullptr, nullptr, "/h", "/h/.local/share/Quellbeck"},
        {nullptr, nullptr, "", "/opt/qbk/UserData"},
        {"", "", nullptr, "/opt/qbk/UserData"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataFolderFrom(c.qbk, c.xdg, c.home, program), c.expected)
            << (c.qbk ? c.qbk : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)") << " "
            << (c.home ? c.home : "(unset)");
}

TEST(SystemLanguage, FirstTwoLettersOfTheFirstSetLocaleVariable) {
    // The result is lowercased, so FR_fr gives fr. Values that name no language give en: C and
    // POSIX, a single letter, or a start such as ../ that is not letters, which also keeps path
    // characters out of the code.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "fr_CA.UTF-8", "fr"},
        {nullptr, nullptr, "en_GB.UTF-8", "en"},
        {nullptr, nullptr, "de_DE", "de"},
        {nullptr, "fr_FR.UTF-8", "en_US.UTF-8", "fr"},
        {"en_US.UTF-8", "fr_FR.UTF-8", "de_DE", "en"},
        {"", "", "fr_BE", "fr"}, // empty variables count as unset
        {nullptr, nullptr, "FR_fr", "fr"},
        {nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, "f", "en"},
        {nullptr, nullptr, "../x", "en"},
    };
    // Streaming a null char pointer is undefined, so unset variables are printed as a dash.
    for (const auto& c : cases)
        EXPECT_EQ(languageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
}

// The start-up values and the log are process-wide: these tests point them at
// a private folder through the environment, as a user would.
class PathsRun : public ::testing::Test {
protected:
    void SetUp() override {
        test::setEnv("QBK_DATA_DIR", folder / "data");
        initPaths();
    }
    // Runs even when an ASSERT ended the test early, so the variable does not leak into later
    // tests.
    void TearDown() override { test::unsetEnv("QBK_DATA_DIR"); }

    test::TempFolder folder;
};

TEST_F(PathsRun, StartUpValuesComeFromTheEnvironment) {
    EXPECT_EQ(dataFolder(), folder / "data");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data"));
    EXPECT_EQ(programFolder(), test::runningExecutable().parent_path());

    // An empty variable counts as unset, so after the next initPaths the folder comes from the
    // system defaults and no longer from SetUp's value.
    test::setEnv("QBK_DATA_DIR", "");
    auto expected = test::pointSystemDefaultsAt(folder.path());
    initPaths();
    EXPECT_EQ(dataFolder(), expected);
    EXPECT_EQ(systemLanguage(), "fr");
    test::forgetSystemDefaults();
}

TEST_F(PathsRun, DataFolderIsRecreatedWithItsParentsAfterDeletion) {
    test::setEnv("QBK_DATA_DIR", folder / "a" / "b");
    initPaths();
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder()));
    // Removes the parent a as well, so the dataFolder call below has to create two levels again,
    // without another initPaths.
    std::filesystem::remove_all(folder / "a");
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder()));
}

TEST_F(PathsRun, EachOpenStartsAFreshLog) {
    openLog();
    log("first run");
    openLog();
    log("second run");
    std::string text = test::readAll(dataFolder() / "debug.txt");
    EXPECT_EQ(text.find("first run"), std::string::npos);
    // Must match the whole file, so it also proves that exactly one line, ended by a newline, is
    // there after the second openLog.
    std::regex line(R"(^ *\d+\.\d{3} \[([0-9a-f]{4})\] second run\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04x", threadTag(test::threadId()));
    EXPECT_EQ(m[1], tag);
}

TEST_F(PathsRun, LinesFromManyThreadsStayWholeAndCarryTheirWritersTag) {
    openLog();
    constexpr int threads = 8, lines = 200;
    // Sized before any thread starts, so each thread writes its own slot and the vector never
    // moves. The slots are read only after the joins.
    std::vector<std::uint32_t> ids(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &ids] {
            ids[t] = test::threadId();
            // Long messages make a torn write likely if the lock were missing.
            std::string pad(300, char('a' + t));
            for (int i = 0; i < lines; ++i)
                log("test: thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad);
        });
    // All writers must be done before the file is read, or lines would be missing from the count.
    for (auto& th : pool)
        th.join();

    std::istringstream in(test::readAll(dataFolder() / "debug.txt"));
    // The thread number is matched as a single digit, which holds for up to ten threads.
    std::regex shape(R"(^ *\d+\.\d{3} \[([0-9a-f]{4})\] test: thread (\d) line (\d+) ([a-z]+)$)");
    std::set<std::pair<int, int>> seen;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, shape)) << text.substr(0, 80);
        int t = std::stoi(m[2]);
        char tag[8];
        std::snprintf(tag, sizeof tag, "%04x", threadTag(ids[t]));
        EXPECT_EQ(m[1], tag);
        // Thread t pads with its own letter, 0 with a, 1 with b and so on, so text mixed in from
        // another thread would show here.
        EXPECT_EQ(m[4], std::string(300, char('a' + t)));
        seen.insert({t, std::stoi(m[3])});
    }
    // The set holds pairs of thread and line number, so it reaches 8 x 200 = 1600 only if every
    // line of every thread arrived.
    EXPECT_EQ(seen.size(), std::size_t(threads * lines));
}

TEST_F(PathsRun, AnUnwritableLogIsSilent) {
    // A folder where debug.txt should be: the log cannot open.
    std::filesystem::create_directories(dataFolder() / "debug.txt");
    openLog();
    log("nowhere");
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder() / "debug.txt"));
    // The name has to be free again before a link can be placed under it.
    std::filesystem::remove(dataFolder() / "debug.txt");

    // A link placed under the name is neither followed nor truncated.
    folder.write("victim", "precious");
    test::placeLink(folder / "victim", dataFolder() / "debug.txt");
    openLog();
    log("nowhere either");
    EXPECT_EQ(test::readAll(folder / "victim"), "precious");
}

namespace fs = std::filesystem;

TEST(LogSafeMessage, KeepsOneShortLineWhateverItIsGiven) {
    // The two-byte character starts on the last byte allowed, so a cut exactly at the bound would
    // split it. The expected text stops one byte earlier, and the note gives the full original
    // size, kMaxLogMessage + 5 bytes.
    const std::string accented = std::string(kMaxLogMessage - 1, 'x') + "\xc3\xa9" + "tail";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Each control byte becomes one space, so the escape byte goes while the harmless [2J after it
    // stays. In "past it" the size noted is 1 << 20 = 1048576.
    const Case cases[] = {
        {"plain", "online: connected", "online: connected"},
        {"controls", "a\nb\rc\x1b[2Jd\x07\x7f", "a b c [2Jd  "},
        {"at the bound", std::string(kMaxLogMessage, 'y'), std::string(kMaxLogMessage, 'y')},
        {"past it", std::string(1 << 20, 'z'),
         std::string(kMaxLogMessage, 'z') + " [cut, 1048576 bytes]"},
        {"inside a character", accented,
         std::string(kMaxLogMessage - 1, 'x') + " [cut, " + std::to_string(accented.size()) +
             " bytes]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logSafeMessage(c.in), c.out) << c.name;
}

// A server that makes us log at its pace: two files of at most 8 MiB, the
// newest lines in debug.txt, the ones before them in debug.old.txt.
TEST_F(PathsRun, PastEightMebibytesTheLogStartsAfreshKeepingTheOldOne) {
    openLog();
    // The 40 bytes left over hold "test: line ", the number and a space, so no message is long
    // enough to be cut and the pattern below fits each line.
    const std::string pad(kMaxLogMessage - 40, 'p');
    int n = 0;
    // Writes until the switch to a new file shows on disk. The bound on n ends the loop if that
    // never happens, and the assertion after it then fails.
    while (!fs::exists(dataFolder() / "debug.old.txt") && n < 100000)
        log("test: line " + std::to_string(n++) + " " + pad);
    ASSERT_TRUE(fs::exists(dataFolder() / "debug.old.txt"));
    // These ten go to the fresh debug.txt, so both files have lines to check.
    for (int i = 0; i < 10; ++i)
        log("test: line " + std::to_string(n++) + " " + pad);
    EXPECT_LE(fs::file_size(dataFolder() / "debug.old.txt"), kMaxLogBytes);
    // The old file must be nearly full, within two messages of the limit, which rules out a switch
    // made too early.
    EXPECT_GT(fs::file_size(dataFolder() / "debug.old.txt"), kMaxLogBytes - 2 * kMaxLogMessage);
    // Every line is in one of the two, whole and in order.
    std::vector<int> numbers;
    // The old file is read first because it holds the earlier lines; numbers then runs upwards
    // across both files.
    for (const char* name : {"debug.old.txt", "debug.txt"}) {
        std::istringstream in(test::readAll(dataFolder() / name));
        std::regex shape(R"(^ *\d+\.\d{3} \[[0-9a-f]{4}\] test: line (\d+) p+$)");
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, shape)) << name << ": " << text.substr(0, 80);
            numbers.push_back(std::stoi(m[1]));
        }
    }
    // An equal count rules out lost and doubled lines, and it makes the indexing below stay within
    // numbers.
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(numbers[i], i);
}

} // namespace
} // namespace qbk
