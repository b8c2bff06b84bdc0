// What lies in place of a file (FIFOs, devices, links), modes, files we may
// not read, a file size limit, and two copies of the program on one data
// folder.

#include "res/FileIo.h"
#include "res/InstanceLock.h"
#include "res/JsonFile.h"
#include "res/Paths.h"
#include "res/Settings.h"
#include "res/TempFolder.h"
#include "res/UserNotices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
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
    // Unless told otherwise, the user's alone.
    ASSERT_TRUE(writeFileAtomic(folder / "settings.json", "{}"));
    struct stat st {};
    ASSERT_EQ(::stat((folder / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(old);
    EXPECT_EQ(test::fileNames(folder.path()),
              (std::set<std::string>{"mode-384", "mode-420", "settings.json"}));
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What the program writes about its user (partners, addresses) is nobody
// else's: folders it makes and its files are the user's alone, whatever the
// umask, and a log left readable by an older version is closed too, as is
// the fresh log past the size bound.
TEST(DataFolder, FoldersItMakesAndTheLogAreTheUsersAlone) {
    test::TempFolder folder;
    mode_t old = ::umask(022);
    test::setEnv("QBK_DATA_DIR", folder / "a" / "b");
    initPaths();
    ASSERT_TRUE(std::filesystem::is_directory(dataFolder()));
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    EXPECT_EQ(modeOf(folder / "a" / "b"), 0700u);
    folder.write("a/b/debug.txt", "an older run\n");
    std::filesystem::permissions(folder / "a" / "b" / "debug.txt", std::filesystem::perms(0644));
    openLog();
    log("fresh");
    EXPECT_EQ(modeOf(folder / "a" / "b" / "debug.txt"), 0600u);
    const std::string pad(kMaxLogMessage, 'p');
    for (int n = 0; !std::filesystem::exists(dataFolder() / "debug.old.txt") && n < 100000; ++n)
        log(pad);
    log("after");
    EXPECT_EQ(modeOf(folder / "a" / "b" / "debug.old.txt"), 0600u);
    EXPECT_EQ(modeOf(folder / "a" / "b" / "debug.txt"), 0600u);
    ::umask(old);
    test::unsetEnv("QBK_DATA_DIR");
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

// A file size limit reached while saving: without the signal ignored the
// program would die mid-save; with it the save fails like a full disk, the
// old file stays, nothing is left behind, and the user hears it once.
TEST(FileSizeLimit, ASaveAboveTheLimitFailsLikeAFullDiskAndTheProgramLives) {
    test::TempFolder folder;
    folder.write("settings.json", "{}\n");
    pid_t child = ::fork();
    if (child == 0) {
        ignoreFileSizeSignal();
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
        std::string why;
        WriteOptions options;
        options.error = &why;
        if (writeFileAtomic(folder / "settings.json", std::string(1 << 20, 'x'), options))
            std::_Exit(11);
        if (why.find("File too large") == std::string::npos) std::_Exit(12);
        resetUserNotices();
        Settings settings;
        settings.language = std::string(8192, 'l');
        if (settings.save(folder / "settings.json") || settings.save(folder / "settings.json"))
            std::_Exit(13);
        if (takeUserNotices() != std::vector<std::string>{"platform.settings_not_saved"})
            std::_Exit(14);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::fileNames(folder.path()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(test::readAll(folder / "settings.json"), "{}\n");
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

// A copy killed in the middle of saves leaves their temporary files; the
// next holder of the lock removes those and nothing else.
TEST(InstanceLock, TheHolderRemovesWhatKilledSavesLeftAndNothingElse) {
    test::TempFolder folder;
    pid_t child = ::fork();
    if (child == 0) {
        // Killed just before the rename: the temporary file stays.
        WriteOptions options;
        options.beforeReplace = [] {
            std::_Exit(0);
            return true;
        };
        writeFileAtomic(folder / "streams.json", "[]", options);
        std::_Exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto names = test::fileNames(folder.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string left = *names.begin();
    ASSERT_TRUE(isTemporaryName(left)) << left;

    const char* kept[] = {"settings.json",       "notes.tmp-12345",   "a.tmp-0123456789AB",
                          "b.tmp-0123456789abc", ".tmp-0123456789ab", "c.tmp-0123456789ax"};
    for (const char* name : kept)
        folder.write(name, "mine");
    folder.write("elsewhere", "precious");
    std::filesystem::create_symlink(folder / "elsewhere", folder / "d.tmp-0123456789ab");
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
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "d.tmp-0123456789ab"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "e.tmp-0123456789ab"));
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
