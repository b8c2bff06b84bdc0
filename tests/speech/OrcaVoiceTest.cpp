// Orca's voice as read from its settings file, and the speaking rate that the
// queue derives from it.

#include "speech/OrcaVoice.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qbk {
namespace {

// Follows Orca's settings from the file's path, through its JSON text, to a rate, pitch and voice
// name, and from the rate to a reading speed. Text that is not Orca's settings gives no value at
// all, while settings with missing or unusable fields give a voice with default values. The
// reading speed is held within limits whatever rate is passed.
TEST(OrcaVoice, SettingsPathFollowsXdgThenHome) {
    EXPECT_EQ(orcaSettingsPath("/d", "/h"), "/d/orca/user-settings.conf");
    EXPECT_EQ(orcaSettingsPath("", "/h"), "/h/.local/share/orca/user-settings.conf");
    EXPECT_EQ(orcaSettingsPath(nullptr, "/h"), "/h/.local/share/orca/user-settings.conf");
    EXPECT_TRUE(orcaSettingsPath(nullptr, nullptr).empty());
}

TEST(OrcaVoice, ReadsTheStartingProfileOverTheGeneralSection) {
    struct Case {
        const char* json;
        int rate;
        int pitch;
        const char* voice;
    } cases[] = {
        // Orca's defaults, written or not.
        {R"({"general": {}, "profiles": {}})", 2, 10, ""},
        {R"({"general": {"voices": {"default": {"rate": 50, "average-pitch": 5.0}}}})", 2, 10, ""},
        // Fastest and slowest, and values Orca itself clamps.
        {R"({"general": {"voices": {"default": {"rate": 99, "average-pitch": 9}}}})", 100, 90, ""},
        {R"({"general": {"voices": {"default": {"rate": 0, "average-pitch": 0}}}})", -98, -90, ""},
        {R"({"general": {"voices": {"default": {"rate": 400, "average-pitch": -3}}}})", 100, -90,
         ""},
        // The profile wins over the general section.
        {R"({"general": {"voices": {"default": {"rate": 10}}},
             "profiles": {"default": {"voices": {"default": {"rate": 80,
               "family": {"name": "Klatt", "lang": "en"}}}}}})",
         62, 10, "Klatt"},
        // Another starting profile.
        {R"({"general": {"startingProfile": ["Quick", "quick"]},
             "profiles": {"default": {"voices": {"default": {"rate": 10}}},
                          "quick": {"voices": {"default": {"rate": 90}}}}})",
         82, 10, ""},
        // Values of the wrong kind keep the defaults.
        {R"({"general": {"voices": {"default": {"rate": "fast", "family": 3}}}})", 2, 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto voice = parseOrcaVoice(c.json);
        // The lines below read through the optional, so an empty one has to end the test here.
        ASSERT_TRUE(voice.has_value());
        // The expected rates follow 2 x rate - 98: 50 gives 2, 80 gives 62, 99 gives 100, and 400
        // is held at 100.
        EXPECT_EQ(voice->rate, c.rate);
        // The expected pitches follow 20 x average-pitch - 90: 5 gives 10, 9 gives 90, and -3 is
        // held at -90, as 0 gives.
        EXPECT_EQ(voice->pitch, c.pitch);
        EXPECT_EQ(voice->synthesisVoice, c.voice);
    }
}

TEST(OrcaVoice, NotOrcaSettingsGivesNothing) {
    // The last two are valid JSON objects; what they lack is a "general" section that is itself an
    // object.
    for (const char* text : {"", "not json", "[1, 2]", R"({"profiles": {}})", R"({"general": 4})"})
        EXPECT_FALSE(parseOrcaVoice(text).has_value()) << text;
    test::TempDataFolder data;
    EXPECT_FALSE(readOrcaVoice(data.path() / "missing.conf").has_value());
    EXPECT_FALSE(readOrcaVoice({}).has_value());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read.
    std::ofstream(data.path() / "user-settings.conf")
        << R"({"general": {"voices": {"default": {"rate": 70}}}})";
    auto voice = readOrcaVoice(data.path() / "user-settings.conf");
    ASSERT_TRUE(voice.has_value());
    EXPECT_EQ(voice->rate, 42);
}

TEST(OrcaVoice, BytesPerSecondFollowTheRate) {
    EXPECT_DOUBLE_EQ(bytesPerSecondAt(0), 18.0);
    // The fastest rate is about 47.5 bytes a second and the slowest about 8.5, against 18 at rate
    // 0.
    EXPECT_DOUBLE_EQ(bytesPerSecondAt(100), 18.0 * 449.0 / 170.0);
    EXPECT_DOUBLE_EQ(bytesPerSecondAt(-100), 18.0 * 80.0 / 170.0);
    EXPECT_DOUBLE_EQ(bytesPerSecondAt(500), bytesPerSecondAt(100));
    EXPECT_LT(bytesPerSecondAt(-10), bytesPerSecondAt(0));
    EXPECT_GT(bytesPerSecondAt(10), bytesPerSecondAt(0));
}

} // namespace
} // namespace qbk
