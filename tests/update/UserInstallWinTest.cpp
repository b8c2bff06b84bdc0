// The per-user install on Windows, as the setup program leaves it: `current`
// a file naming the version. A new version becomes current only once it has
// come up; one that does not is given up for the old one, which is started
// again and told. The install lives under a name outside ASCII.

#include "res/TestSystem.h"
#include "support/TestFiles.h"
#include "update/UserInstall.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace qbk;
using namespace qbk::test;
namespace fs = std::filesystem;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quellbeck";

std::string text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary, as the setup and the program write them: no CR added.
void write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

std::wstring registered(const wchar_t* name) {
    wchar_t value[512];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value,
                       &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// Waits for what a started program does on its own time; the bound only
// ends a test that would otherwise hang.
template <class Condition> bool eventually(Condition done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class UserInstallWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        probe = runningExecutable().parent_path() / "update_trial_probe.exe";
        ASSERT_TRUE(fs::exists(probe)) << probe;
        prepare();
    }
    // Installed: 1.43, current; 1.44 put beside it by the setup, behaving as told.
    void prepare(const std::string& behaviour = "confirm") {
        fs::remove_all(root);
        writeProgram("1.43", "exit");
        writeProgram("1.44", behaviour);
        write(root / "current", "1.43\n");
    }
    void writeProgram(const std::string& version, const std::string& behaviour) {
        const fs::path folder = root / "versions" / version;
        fs::create_directories(folder / "Lang");
        write(folder / "Lang" / "en.txt", "[language]\nname = English\n");
        fs::copy_file(probe, folder / "quellbeck.exe", fs::copy_options::overwrite_existing);
        write(folder / "behaviour.txt", behaviour + "\n");
    }
    std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDataFolder data;
    TempDir tmp;
    fs::path root = tmp / fs::path(u8"Jérôme") / "Programs" / "Quellbeck";
    fs::path probe;
};

TEST_F(UserInstallWinTest, OnlyAVersionFolderOfAnInstallIsOne) {
    EXPECT_EQ(update::userInstallRoot(root / "versions" / "1.43"), root);
    fs::create_directories(tmp / "other" / "versions" / "1.0");
    EXPECT_FALSE(update::userInstallRoot(tmp / "other" / "versions" / "1.0")); // no current
    // A current that names no version of ours is none.
    write(tmp / "other" / "current", "..\\..\\elsewhere\n");
    EXPECT_FALSE(update::userInstallRoot(tmp / "other" / "versions" / "1.0"));
}

TEST_F(UserInstallWinTest, TheNewVersionBecomesCurrentOnlyOnceItHasComeUp) {
    // The installed programs' entry, as the setup made it for 1.43.
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring old = L"1.43";
    ::RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                     static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    // The watcher would be the old program; here one of its own that ends at once.
    const fs::path watcher = tmp / "watcher" / "quellbeck.exe";
    fs::create_directories(watcher.parent_path());
    fs::copy_file(probe, watcher);
    write(watcher.parent_path() / "behaviour.txt", "exit\n");
    std::string error;
    ASSERT_TRUE(update::startTrial(root, "1.44", watcher, error)) << error;
    ASSERT_TRUE(eventually([&] { return fs::exists(watcher.parent_path() / "started.txt"); }));
    EXPECT_EQ(text(root / "trying"), "1.44\n");
    EXPECT_EQ(update::versionsNotToTake(root), std::vector<std::string>{"1.43"});
    // Only the program on trial confirms, and only itself.
    EXPECT_FALSE(update::confirmTrial(root, root / "versions" / "1.43"));
    EXPECT_EQ(text(root / "current"), "1.43\n");
    EXPECT_TRUE(update::confirmTrial(root, root / "versions" / "1.44"));
    EXPECT_EQ(text(root / "current"), "1.44\n");
    EXPECT_FALSE(fs::exists(root / "trying"));
    EXPECT_EQ(update::versionsNotToTake(root), std::vector<std::string>{"1.44"});
    EXPECT_EQ(registered(L"DisplayVersion"), L"1.44");
    EXPECT_EQ(fs::path(registered(L"DisplayIcon")), root / "versions" / "1.44" / "quellbeck.exe");
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);

    // The next start of 1.44 clears the old version away.
    update::finishUpdate(root, root / "versions" / "1.44");
    EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.44"});
    EXPECT_EQ(entries(root), (std::vector<std::string>{"current", "versions"}));
    EXPECT_TRUE(data.logged("update: 1.44 started and is now current"));
    EXPECT_TRUE(data.logged("update: removed 1.43"));
}

TEST_F(UserInstallWinTest, ANewVersionThatDoesNotComeUpIsGivenUp) {
    struct Case {
        const char* behaviour;
        bool comesUp;
    } cases[] = {{"exit", false}, {"hang", false}, {"confirm", true}}; // the last one stays up
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        prepare(c.behaviour);
        write(root / "trying", "1.44\n");
        EXPECT_EQ(update::watchTrial(root, "1.44", 3.0), c.comesUp);
        EXPECT_FALSE(fs::exists(root / "trying"));
        EXPECT_EQ(text(root / "current"), c.comesUp ? "1.44\n" : "1.43\n");
        if (c.comesUp) {
            // Started as a program after an update is.
            EXPECT_EQ(text(root / "versions" / "1.44" / "started.txt"), "after=1 failed=\n");
            continue;
        }
        // The broken version is gone and is never offered again.
        EXPECT_EQ(entries(root / "versions"), std::vector<std::string>{"1.43"});
        EXPECT_EQ(update::versionsNotToTake(root), (std::vector<std::string>{"1.43", "1.44"}));
    }
}

TEST_F(UserInstallWinTest, TheOldProgramStartsAgainAndIsToldWhy) {
    std::string error;
    ASSERT_TRUE(update::launchCurrent(root, "1.44", error)) << error;
    const fs::path started = root / "versions" / "1.43" / "started.txt";
    ASSERT_TRUE(eventually([&] { return text(started).ends_with("\n"); }));
    EXPECT_EQ(text(started), "after=1 failed=1.44\n");
    // No current at all: nothing to start, and said so.
    fs::remove(root / "current");
    EXPECT_FALSE(update::launchCurrent(root, "", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
