// The per-user install: unpacking interrupted at every step still leaves a
// `current` program that starts; a new version becomes current only once it
// has come up, and one that does not is given up for the old one.

#include "update/PackageInstall.h"
#include "update/UserInstall.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstdlib>

namespace {

using namespace qbk;
using namespace qbk::test;
namespace fs = std::filesystem;
using update::InstallStep;

// A program folder whose "quellbeck" says its version, carries the version
// mark, then runs `body`.
void writeProgram(const fs::path& folder, const std::string& version, const std::string& says = {},
                  const std::string& body = {}) {
    fs::create_directories(folder / "Lang");
    std::ofstream(folder / "Lang" / "en.txt") << "[language]\nname = English\n";
    std::ofstream(folder / "quellbeck")
        << "#!/bin/sh\n# QBK_PROGRAM"
        << "_VERSION=" << (says.empty() ? version : says) << "\necho " << version << "\n"
        << body;
    fs::permissions(folder / "quellbeck",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class UserInstallTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    // Installed: 1.43, current. The package of 1.44 as the site serves it.
    void prepare(const std::string& says = {}, const std::string& body = {}) {
        fs::remove_all(root);
        fs::remove_all(tmp / "pkg");
        writeProgram(root / "versions" / "1.43", "1.43");
        fs::create_directory_symlink("versions/1.43", root / "current");
        writeProgram(tmp / "pkg" / "quellbeck-1.44", "1.44", says, body);
        const fs::path share = tmp / "pkg" / "quellbeck-1.44" / "share";
        fs::create_directories(share / "applications");
        std::ofstream(share / "applications" / "net.quellbeck.Quellbeck.desktop")
            << "[Desktop Entry]\nName=Q 1.44\nExec=quellbeck\n";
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
    for (const auto step : {InstallStep::Unpacked, InstallStep::Checked, InstallStep::Placed}) {
        SCOPED_TRACE(static_cast<int>(step));
        prepare();
        std::string error;
        ASSERT_TRUE(update::installPackage(package, root, "1.44", error, step)) << error;
        EXPECT_EQ(currentSays(), "1.43");
        // The next start tidies up: nothing half-made stays.
        update::finishUpdate(root, root / "versions" / "1.43");
        EXPECT_EQ(currentSays(), "1.43");
        EXPECT_EQ(entries(root), (std::vector<std::string>{"current", "versions"}));
        EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
    }
    // A trial cut short (its watcher and program killed together): the old
    // program starts and forgets it.
    prepare();
    std::string error;
    ASSERT_TRUE(update::installPackage(package, root, "1.44", error)) << error;
    ASSERT_TRUE(update::startTrial(root, "1.44", "/bin/true", error)) << error;
    EXPECT_EQ(currentSays(), "1.43");
    update::finishUpdate(root, root / "versions" / "1.43");
    EXPECT_EQ(entries(root), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
    EXPECT_TRUE(data.logged("update: the trial of 1.44 was cut short"));
}

TEST_F(UserInstallTest, TheNewVersionBecomesCurrentOnlyOnceItHasComeUp) {
    std::string error;
    ASSERT_TRUE(update::installPackage(package, root, "1.44", error)) << error;
    ASSERT_TRUE(update::startTrial(root, "1.44", "/bin/true", error)) << error;
    EXPECT_EQ(currentSays(), "1.43");
    // Only the program on trial confirms, and only itself.
    EXPECT_FALSE(update::confirmTrial(root, root / "versions" / "1.43"));
    EXPECT_EQ(currentSays(), "1.43");

    const fs::path share = tmp / "share";
    ::setenv("XDG_DATA_HOME", share.c_str(), 1);
    EXPECT_TRUE(update::confirmTrial(root, root / "versions" / "1.44"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(currentSays(), "1.44");
    EXPECT_EQ(update::versionsNotToTake(root), std::vector<std::string>{"1.44"});
    // The menu entry is the new version's, still starting `current`.
    EXPECT_EQ(readFile(share / "applications" / "net.quellbeck.Quellbeck.desktop"),
              "[Desktop Entry]\nName=Q 1.44\nExec=" + (root / "current" / "quellbeck").string() +
                  "\n");
    update::finishUpdate(root, root / "versions" / "1.44");
    EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.44"});
    EXPECT_EQ(entries(root), (std::vector<std::string>{"current", "versions"}));
    EXPECT_TRUE(data.logged("update: 1.44 started and is now current"));
    EXPECT_TRUE(data.logged("update: removed 1.43"));
}

TEST_F(UserInstallTest, ANewVersionThatDoesNotComeUpIsGivenUp) {
    // What the new program does once started by the watcher.
    const std::string confirms = "cd \"$(dirname \"$0\")/../..\" && ln -sfn versions/1.44 "
                                 "current.new && mv -T current.new current && rm -f trying\n";
    struct Case {
        const char* name;
        std::string body;
        bool comesUp;
    } cases[] = {
        {"exits at once", "exit 3\n", false},
        {"hangs", "exec sleep 30\n", false},
        {"comes up", confirms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare({}, c.body);
        std::string error;
        ASSERT_TRUE(update::installPackage(package, root, "1.44", error)) << error;
        ASSERT_TRUE(update::startTrial(root, "1.44", "/bin/true", error)) << error;
        EXPECT_EQ(update::watchTrial(root, "1.44", 3.0), c.comesUp);
        EXPECT_FALSE(fs::exists(root / "trying"));
        EXPECT_EQ(currentSays(), c.comesUp ? "1.44" : "1.43");
        if (c.comesUp) continue;
        // The broken version is gone and is never offered again.
        EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
        EXPECT_EQ(update::versionsNotToTake(root), (std::vector<std::string>{"1.43", "1.44"}));
    }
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
    // A program that calls itself another version than offered.
    prepare("1.43");
    EXPECT_FALSE(update::installPackage(package, root, "1.44", error));
    EXPECT_EQ(error, "the package holds version 1.43, not 1.44");
    EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
}

TEST_F(UserInstallTest, OnlyAVersionFolderOfAnInstallIsOne) {
    EXPECT_EQ(update::userInstallRoot(root / "versions" / "1.43"), root);
    EXPECT_EQ(update::userInstallRoot(root / "current"), root); // the link resolves
    EXPECT_FALSE(update::userInstallRoot(tmp / "pkg" / "quellbeck-1.44"));
    fs::create_directories(tmp / "other" / "versions" / "1.0");
    EXPECT_FALSE(update::userInstallRoot(tmp / "other" / "versions" / "1.0")); // no link
}

} // namespace
