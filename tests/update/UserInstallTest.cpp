// The per-user install's swap: interrupted after every step it still leaves
// a `current` program that starts, and the next start clears what was left.

#include "update/UserInstall.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace qbk;
using namespace qbk::test;
namespace fs = std::filesystem;
using update::InstallStep;

// A program folder whose "quellbeck" says its version.
void writeProgram(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder / "Lang");
    std::ofstream(folder / "Lang" / "en.txt") << "[language]\nname = English\n";
    std::ofstream(folder / "quellbeck") << "#!/bin/sh\necho " << version << "\n";
    fs::permissions(folder / "quellbeck",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class UserInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed: 1.43, current.
        writeProgram(root / "versions" / "1.43", "1.43");
        fs::create_directory_symlink("versions/1.43", root / "current");
        // The package of 1.44, as the site serves it.
        writeProgram(tmp / "pkg" / "quellbeck-1.44", "1.44");
        ASSERT_EQ(runProgram({"tar", "-czf", package.string(), "-C", (tmp / "pkg").string(),
                              "quellbeck-1.44"}),
                  0);
    }

    // What `current/quellbeck` prints when started.
    std::string currentSays() {
        // A fresh file each time: the output file is appended to.
        const auto out = tmp / ("out" + std::to_string(++runs) + ".txt");
        if (runProgram({(root / "current" / "quellbeck").string()}, {}, 30.0, out) != 0)
            return "(does not start)";
        auto text = readFile(out);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int runs = 0;
    TempDataFolder data;
    TempDir tmp;
    fs::path root = tmp / "home" / ".local" / "lib" / "quellbeck";
    fs::path package = tmp / "Quellbeck_Setup_1.44.tar.gz";
};

TEST_F(UserInstallTest, EveryInterruptionLeavesAProgramThatStarts) {
    struct Case {
        InstallStep stopAfter;
        const char* runs;
    } cases[] = {
        {InstallStep::Unpacked, "1.43"}, {InstallStep::Checked, "1.43"},
        {InstallStep::Placed, "1.43"},   {InstallStep::Linked, "1.43"},
        {InstallStep::Swapped, "1.44"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs);
        fs::remove_all(root);
        SetUp();
        std::string error;
        ASSERT_TRUE(update::installPackage(package, root, "1.44", error, c.stopAfter)) << error;
        EXPECT_EQ(currentSays(), c.runs);
        // The next start of whichever program is current tidies up: nothing
        // half-made stays, and the other version goes only once 1.44 runs.
        const std::string running = c.runs;
        update::finishUpdate(root, root / "versions" / running);
        EXPECT_EQ(currentSays(), c.runs);
        EXPECT_EQ(entries(root), (std::vector<std::string>{"current", "versions"}));
        const auto versions = entries(root / "versions");
        if (running == "1.44")
            EXPECT_EQ(versions, std::vector<std::string>{"1.44"});
        else
            EXPECT_TRUE(versions == std::vector<std::string>{"1.43"} ||
                        versions == (std::vector<std::string>{"1.43", "1.44"}));
    }
}

TEST_F(UserInstallTest, TheOldVersionStaysUntilTheNewOneStarts) {
    std::string error;
    ASSERT_TRUE(update::installPackage(package, root, "1.44", error)) << error;
    EXPECT_EQ(currentSays(), "1.44");
    // The old program, still running, finishes nothing of the new one's.
    update::finishUpdate(root, root / "versions" / "1.43");
    EXPECT_EQ(entries(root / "versions"), (std::vector<std::string>{"1.43", "1.44"}));
    update::finishUpdate(root, root / "versions" / "1.44");
    EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.44"});
    EXPECT_TRUE(data.logged("update: removed 1.43"));
}

TEST_F(UserInstallTest, ABadPackageChangesNothing) {
    // No program inside; a member that climbs out; not an archive at all.
    fs::create_directories(tmp / "empty" / "quellbeck-1.44");
    std::ofstream(tmp / "empty" / "quellbeck-1.44" / "readme") << "x";
    const auto empty = tmp / "empty.tar.gz";
    ASSERT_EQ(runProgram({"tar", "-czf", empty.string(), "-C", (tmp / "empty").string(),
                          "quellbeck-1.44"}),
              0);
    std::ofstream(tmp / "escape.txt") << "x";
    const auto climbing = tmp / "climbing.tar.gz";
    ASSERT_EQ(runProgram({"tar", "-czf", climbing.string(), "-C", (tmp / "empty").string(),
                          "--transform=s,^,quellbeck-1.44/../../../,", "quellbeck-1.44"}),
              0);
    const auto garbage = tmp / "garbage.tar.gz";
    std::ofstream(garbage) << "not an archive";
    for (const auto& bad : {empty, climbing, garbage}) {
        std::string error;
        EXPECT_FALSE(update::installPackage(bad, root, "1.44", error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(currentSays(), "1.43");
        EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
        EXPECT_FALSE(fs::exists(root / "readme"));
        EXPECT_FALSE(fs::exists(tmp / "home" / ".local" / "readme"));
    }
    std::string error;
    EXPECT_FALSE(update::installPackage(package, root, "../1.44", error));
}

TEST_F(UserInstallTest, OnlyAVersionFolderOfAnInstallIsOne) {
    EXPECT_EQ(update::userInstallRoot(root / "versions" / "1.43"), root);
    EXPECT_EQ(update::userInstallRoot(root / "current"), root); // the link resolves
    EXPECT_FALSE(update::userInstallRoot(tmp / "pkg" / "quellbeck-1.44"));
    fs::create_directories(tmp / "other" / "versions" / "1.0");
    EXPECT_FALSE(update::userInstallRoot(tmp / "other" / "versions" / "1.0")); // no link
}

} // namespace
