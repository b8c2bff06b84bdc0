// What Windows may place instead of a readable file (a device name, a
// folder, a file another program holds open without sharing), and two copies
// of the program on one data folder.

#include "res/FileIo.h"
#include "res/InstanceLock.h"
#include "res/JsonFile.h"
#include "res/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <windows.h>

namespace qbk {
namespace {

// A file opened as another program does that shares nothing.
class LockedFile {
public:
    explicit LockedFile(const std::filesystem::path& file)
        : h_(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~LockedFile() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

TEST(ReadFile, ReadsOnlyPlainFilesWithinTheLimitAndNeverBlocks) {
    test::TempFolder folder;
    folder.write("plain", "12345");
    folder.write("locked", "12345");
    std::filesystem::create_directory(folder / "folder");
    LockedFile locked(folder / "locked");
    ASSERT_TRUE(locked.held());
    struct Case {
        std::filesystem::path file;
        std::size_t limit;
        ReadResult expected;
    } cases[] = {
        {folder / "plain", 5, ReadResult::Ok},
        {folder / "plain", 4, ReadResult::TooLarge},
        // A device name stays a device in any folder and with any extension.
        {folder / "nul.txt", 100, ReadResult::NotPlainFile},
        {folder / "locked", 100, ReadResult::Denied},
        {folder / "folder", 100, ReadResult::Folder},
        {folder / "missing", 100, ReadResult::Missing},
        {folder / "missing" / "deeper", 100, ReadResult::Missing},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(readFile(c.file, out, c.limit), c.expected) << c.file;
        EXPECT_EQ(out, c.expected == ReadResult::Ok ? "12345" : "") << c.file;
    }
}

TEST(JsonFile, AFileWeMayNotReadIsNeverReplaced) {
    test::TempFolder folder;
    auto file = folder.write("settings.json", R"({"musicPercent": 33})");
    {
        LockedFile locked(file);
        ASSERT_TRUE(locked.held());
        JsonFile read = loadJsonObject(file, 1000, "settings");
        EXPECT_EQ(read.state, JsonFileState::Unreadable);
    }
    // Readable again, but what could not be read this run is not saved over.
    EXPECT_FALSE(writeFileAtomic(file, "{}"));
    EXPECT_EQ(test::readAll(file), R"({"musicPercent": 33})");
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.damaged"));
}

TEST(InstanceLock, OnlyTheFirstHoldsItAndALaterStartPokesIt) {
    test::TempFolder folder;
    InstanceLock first(folder.path());
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.problem().empty()) << first.problem();
    {
        // The same folder spelled otherwise is the same folder.
        InstanceLock second(folder.path() / "x" / "..");
        EXPECT_FALSE(second.acquire());
        EXPECT_TRUE(InstanceLock::poke(folder.path()));
        EXPECT_TRUE(InstanceLock::poke(folder.path()));
    }
    EXPECT_EQ(first.takePokes(), 2);
    EXPECT_EQ(first.takePokes(), 0);
    // Another folder is another copy's.
    test::TempFolder other;
    EXPECT_FALSE(InstanceLock::poke(other.path()));
    InstanceLock elsewhere(other.path());
    EXPECT_TRUE(elsewhere.acquire());
}

// A copy killed in the middle of saves leaves their temporary files; the
// next holder of the lock removes those and nothing else.
TEST(InstanceLock, TheHolderRemovesWhatKilledSavesLeftAndNothingElse) {
    // The death test's child, a new run of this test, dies just before the
    // rename: the temporary file stays.
    test::TempFolder folder("QBK_TEST_LEFTOVER_FOLDER");
    EXPECT_EXIT(
        {
            WriteOptions options;
            options.beforeReplace = [] {
                std::_Exit(0);
                return true;
            };
            writeFileAtomic(folder / "streams.json", "[]", options);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    auto names = test::fileNames(folder.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string left = *names.begin();
    ASSERT_TRUE(isTemporaryName(left)) << left;

    const char* kept[] = {"settings.json",       "notes.tmp-12345",   "a.tmp-0123456789AB",
                          "b.tmp-0123456789abc", ".tmp-0123456789ab", "c.tmp-0123456789ax"};
    for (const char* name : kept)
        folder.write(name, "mine");
    std::filesystem::create_directory(folder / "e.tmp-0123456789ab");

    InstanceLock other(folder.path());
    InstanceLock holder(folder.path());
    ASSERT_TRUE(holder.acquire());
    EXPECT_FALSE(other.acquire());
    EXPECT_TRUE(other.removeLeftovers().empty()) << "not the holder";
    EXPECT_TRUE(std::filesystem::exists(folder / left));
    EXPECT_EQ(holder.removeLeftovers(), std::vector<std::string>{left});
    EXPECT_FALSE(std::filesystem::exists(folder / left));
    for (const char* name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "e.tmp-0123456789ab"));
}

TEST(InstanceLock, ALockLeftByACopyThatDiedIsTakenOver) {
    // The death test's child, a new run of this test, holds the lock and
    // dies without a word.
    test::TempFolder folder("QBK_TEST_LOCK_FOLDER");
    EXPECT_EXIT(
        {
            InstanceLock dying(folder.path());
            std::_Exit(dying.acquire() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(InstanceLock::poke(folder.path())) << "nobody listens";
    InstanceLock next(folder.path());
    EXPECT_TRUE(next.acquire());
    EXPECT_TRUE(InstanceLock::poke(folder.path()));
    EXPECT_EQ(next.takePokes(), 1);
}

} // namespace
} // namespace qbk
