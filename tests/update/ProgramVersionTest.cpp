// A program file tells its version without being run, wherever it lies: in a
// folder whose name the system's narrow code page cannot write too.

#include "update/Version.h"

#include "res/FileIo.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace qbk::update;

TEST(ProgramVersion, AProgramFileTellsItsVersion) {
    qbk::test::TempDir tmp;
    const auto folder = tmp / std::filesystem::path(u8"versions-\u00e9t\u00e9-\u6f22\u5b57");
    std::filesystem::create_directories(folder);
    // Put together at run time: a whole mark written here would sit in this
    // very program and be found in it.
    auto mark = [](const char* version) {
        return std::string("QBK_PROGRAM") + "_VERSION=" + version;
    };
    struct Case {
        std::string content;
        const char* version;
    } cases[] = {
        {"#!/bin/sh\n# " + mark("1.44") + "\nexit 0\n", "1.44"},
        // Far in, across a block's end.
        {std::string((1 << 20) - 22, 'x') + mark("2.0") + std::string(1, '\0'), "2.0"},
        {mark("") + std::string(1, '\0') + mark("1.5") + "\n", "1.5"},
        {mark("../../x") + "\n", ""},
        {"no mark at all", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Through the program's own writer, which takes wide names on Windows.
        std::filesystem::path name(u8"quellbeck-\u00e9");
        name += std::to_string(++n);
        const auto file = folder / name;
        ASSERT_TRUE(qbk::writeFileAtomic(file, c.content));
        EXPECT_EQ(programVersionOf(file), c.version) << n;
    }
    EXPECT_EQ(programVersionOf(folder / "missing"), "");
}

} // namespace
