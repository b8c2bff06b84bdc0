// What lies in place of a file (FIFOs, devices, links), modes, files we may
// not read, and two copies of the program on one data folder.

#include "res/FileIo.h"
#include "res/InstanceLock.h"
#include "res/JsonFile.h"
#include "res/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qbk {
namespace {

TEST(ReadFile, ReadsOnlyPlainFilesWithinTheLimitAndNeverBlocks) {
    test::TempFolder folder;
    folder.write("plain", "12345");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder / "fifo", folder / "link-to-fifo");
    std::filesystem::create_symlink("/dev/zero", folder / "link-to-zero");
    std::filesystem::create_symlink(folder / "plain", folder / "link-to-plain");
    std::filesystem::create_directory(folder / "folder");
    struct Case {
        const char* name;
        std::size_t limit;
        ReadResult expected;
    } cases[] = {
        {"plain", 5, ReadResult::Ok},
        {"plain", 4, ReadResult::TooLarge},
        {"link-to-plain", 5, ReadResult::Ok},
        {"fifo", 100, ReadResult::NotPlainFile},
        {"link-to-fifo", 100, ReadResult::NotPlainFile},
        {"link-to-zero", 100, ReadResult::NotPlainFile},
        {"folder", 100, ReadResult::Folder},
        {"missing", 100, ReadResult::Missing},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(readFile(folder / c.name, out, c.limit), c.expected) << c.name;
        EXPECT_EQ(out, c.expected == ReadResult::Ok ? "12345" : "") << c.name;
    }
}

TEST(WriteFileAtomic, GivesTheNewFileItsModeAndLeavesNothingBehind) {
    test::TempFolder folder;
    mode_t old = ::umask(022);
    for (mode_t mode : {0600, 0644}) {
        auto file = folder / ("mode-" + std::to_string(mode));
        WriteOptions options;
        options.mode = mode;
        ASSERT_TRUE(writeFileAtomic(file, "x", options));
        // Replacing an existing file gives the new mode too.
        ASSERT_TRUE(writeFileAtomic(file, "y", options));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    ::umask(old);
    EXPECT_EQ(test::fileNames(folder.path()), (std::set<std::string>{"mode-384", "mode-420"}));
}

// Root reads everything: the file is made unreadable to another user, who
// then loads and saves it in a child process.
int asNobody(const std::filesystem::path& folder, int (*run)(const std::filesystem::path&)) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(90);
        std::_Exit(run(folder));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(JsonFile, AFileWeMayNotReadIsNeverReplaced) {
    test::TempFolder folder;
    auto file = folder.write("settings.json", R"({"musicPercent": 33})");
    ::chmod(folder.path().c_str(), 0777); // the other user may replace files here
    ::chmod(file.c_str(), 0);
    int result = asNobody(folder.path(), [](const std::filesystem::path& f) {
        JsonFile read = loadJsonObject(f / "settings.json", 1000, "settings");
        if (read.state != JsonFileState::Unreadable) return 1;
        if (writeFileAtomic(f / "settings.json", "{}")) return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(test::readAll(file), R"({"musicPercent": 33})");
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.damaged"));
}

TEST(InstanceLock, OnlyTheFirstHoldsItAndALaterStartPokesIt) {
    test::TempFolder folder;
    InstanceLock first(folder.path());
    ASSERT_TRUE(first.acquire());
    ASSERT_GE(first.pokeSocket(), 0);
    {
        InstanceLock second(folder.path());
        EXPECT_FALSE(second.acquire());
        EXPECT_TRUE(InstanceLock::poke(folder.path()));
        EXPECT_TRUE(InstanceLock::poke(folder.path()));
    }
    // Pokes wait in the socket's backlog until taken.
    EXPECT_EQ(first.takePokes(), 2);
    EXPECT_EQ(first.takePokes(), 0);
}

TEST(InstanceLock, ALockLeftByACopyThatDiedIsTakenOver) {
    test::TempFolder folder;
    // A copy that held the lock and its socket, then was killed.
    pid_t child = ::fork();
    if (child == 0) {
        InstanceLock dying(folder.path());
        std::_Exit(dying.acquire() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(folder / "instance.sock")) << "left behind by _Exit";
    EXPECT_FALSE(InstanceLock::poke(folder.path())) << "nobody listens";
    InstanceLock next(folder.path());
    EXPECT_TRUE(next.acquire());
    EXPECT_TRUE(InstanceLock::poke(folder.path()));
    EXPECT_EQ(next.takePokes(), 1);
}

} // namespace
} // namespace qbk
