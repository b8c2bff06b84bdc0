#include "shell/window/ShellRules.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qbk {
namespace {

// The recovery document holds an account key: owner-only, even when a
// readable file of that name was already there, or a link to one. (On
// Windows the Documents folder's own access list keeps it the user's.)
TEST(ShellRules, DocumentsAreOwnerOnly) {
    test::TempDir dir;
    const auto folder = dir.path() / "Documents";
    const auto perms = [](const std::filesystem::path& p) {
        return std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::all;
    };
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    ASSERT_TRUE(writeDocument(folder, "key.txt", "a\nb\n"));
    EXPECT_EQ(perms(folder / "key.txt"), ownerOnly);

    std::ofstream(folder / "old.txt") << "x";
    std::filesystem::permissions(folder / "old.txt", std::filesystem::perms::all);
    ASSERT_TRUE(writeDocument(folder, "old.txt", "new"));
    EXPECT_EQ(perms(folder / "old.txt"), ownerOnly);

    std::filesystem::create_symlink(dir.path() / "elsewhere.txt", folder / "link.txt");
    EXPECT_TRUE(writeDocument(folder, "link.txt", "secret"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(perms(folder / "link.txt"), ownerOnly);
}

} // namespace
} // namespace qbk
