// The version rule and where the manifest is looked for.

#include "update/Version.h"
#include "update/UpdateSite.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace qbk::update;

// The minor part is read as a whole number, not as a decimal fraction: "1.5" is 1 * 100 + 5 = 105.
// A missing or unreadable part counts as 0, so "2" gives 200 and "1.x" gives 100. The sign belongs
// to the major part alone: "-1.2" is -100 + 2 = -98.
TEST(Version, ComparesMajorTimesHundredPlusMinor) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"1.43", 143}, {"1.5", 105}, {"2.0", 200}, {"2", 200},    {"10.01", 1001},
        {"", 0},       {"x", 0},     {"1.x", 100}, {" 1.2", 102}, {"-1.2", -98},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionNumber(c.text), c.number) << c.text;
    // 105 against 143: 1.5 is the older version, though as a decimal it would be the larger.
    EXPECT_LT(versionNumber("1.5"), versionNumber("1.43"));
}

TEST(Version, OnlyPlainVersionsNameAFile) {
    for (const char* good : {"1.44", "2.0-rc1", "1_2"})
        EXPECT_TRUE(versionFitsFileName(good));
    // Separators, a leading dot, blanks and line ends are refused, as are the empty string and one
    // of 33 characters.
    for (const char* bad :
         {"", "../1.44", "1/2", ".1", "1 2", "1.44\n", "123456789012345678901234567890123"})
        EXPECT_FALSE(versionFitsFileName(bad)) << bad;
}

// Both expectations spell the version out, so they change with each new version number.
TEST(Version, ThisBuildNamesItself) {
    EXPECT_EQ(programVersion(), "1.43");
    // Read from the file, never run: this test program carries the mark.
    EXPECT_EQ(programVersionOf("/proc/self/exe"), "1.43");
}

// A null, empty or malformed setting gives way to the default, while "off" as the site yields no
// address whatever the path.
TEST(UpdateSite, HostAndPathFromTheEnvironment) {
    struct Case {
        const char* site;
        const char* path;
        const char* address; // nullptr: checks are off
    } cases[] = {
        {nullptr, nullptr, "https://quellbeck.net/telechargement/linux/latest.json"},
        {"", "", "https://quellbeck.net/telechargement/linux/latest.json"},
        {"localhost:8443", nullptr, "https://localhost:8443/telechargement/linux/latest.json"},
        {"updates.example", "/linux/latest.json", "https://updates.example/linux/latest.json"},
        {"off", "/x", nullptr},
        {"a b", nullptr, "https://quellbeck.net/telechargement/linux/latest.json"},
        {"host:0", nullptr, "https://quellbeck.net/telechargement/linux/latest.json"},
        {"user@evil", nullptr, "https://quellbeck.net/telechargement/linux/latest.json"},
        {nullptr, "relative", "https://quellbeck.net/telechargement/linux/latest.json"},
        {nullptr, "/a#b", "https://quellbeck.net/telechargement/linux/latest.json"},
    };
    for (const auto& c : cases) {
        const auto got = manifestAddress(c.site, c.path);
        if (!c.address)
            EXPECT_FALSE(got);
        else
            EXPECT_EQ(got.value_or("off"), c.address);
    }
}

} // namespace
