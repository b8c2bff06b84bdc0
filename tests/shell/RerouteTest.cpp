// After the settings dialog, only the buses whose output changed are routed
// again: a real engine over virtual cards.
#include "audio/FakeDevices.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/DeviceLayer.h"
#include "shell/dialogs/SettingsRules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qbk::test {
namespace {

using Outputs = std::array<std::string, kBusCount>;

class Reroute : public ::testing::Test {
protected:
    AudioEngine& start(const Outputs& outputs) {
        engine = std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state), nullptr);
        EXPECT_TRUE(engine->start(std::vector<std::string>(outputs.begin(), outputs.end())));
        return *engine;
    }

    long logCount(const std::string& part) const {
        auto lines = data.logLines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    TempDataFolder data;
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(Reroute, ConfirmingALostDeviceAgainReopensIt) {
    const Outputs outputs = {hexId("Headphones"), "", "", "", ""};
    AudioEngine& audio = start(outputs);
    ASSERT_NE(state->card("Headphones"), nullptr);
    state->card("Headphones")->lost = true; // unplugged, and no event told us
    const int opened = state->opened;
    EXPECT_EQ(rerouteChanged(audio, outputs, outputs), std::vector<Bus>{Bus::Effects});
    EXPECT_EQ(state->opened, opened + 1);
    ASSERT_NE(state->card("Headphones"), nullptr);
    state->card("Headphones")->mix(240);
    EXPECT_EQ(audio.frameTime(Bus::Effects), 240u);
    EXPECT_TRUE(rerouteChanged(audio, outputs, outputs).empty()) << "a working card is left alone";
}

TEST_F(Reroute, OnlyTheChangedBusMovesToItsCard) {
    const Outputs before = {"", "", "", "", ""};
    AudioEngine& audio = start(before);
    ASSERT_EQ(state->opened, 1);
    Outputs after = before;
    after[1] = hexId("Headphones");

    EXPECT_EQ(rerouteChanged(audio, before, after), std::vector<Bus>{Bus::Notifications});
    EXPECT_EQ(state->opened, 2); // the default card was not reopened
    ASSERT_NE(state->card(""), nullptr);
    ASSERT_NE(state->card("Headphones"), nullptr);
    const std::string described = audio.describe();
    EXPECT_EQ(described.find("Default Speakers: "), 0u) << described;
    EXPECT_NE(described.find("; Headphones: "), std::string::npos) << described;

    // The default card now mixes the other four buses only.
    state->card("")->mix(240);
    for (Bus b : {Bus::Effects, Bus::Music, Bus::VoiceChat, Bus::Stream})
        EXPECT_EQ(audio.frameTime(b), 240u) << static_cast<int>(b);
    EXPECT_EQ(audio.frameTime(Bus::Notifications), 0u);
    state->card("Headphones")->mix(100);
    EXPECT_EQ(audio.frameTime(Bus::Notifications), 100u);

    // Back to the default: the headphones close again.
    EXPECT_EQ(rerouteChanged(audio, after, before), std::vector<Bus>{Bus::Notifications});
    EXPECT_EQ(state->card("Headphones"), nullptr);
    EXPECT_EQ(state->open.size(), 1u);
}

TEST_F(Reroute, AnUnchangedSettingIsNotRoutedAgain) {
    // A vanished device logs each time it is routed; routing it again after
    // an unrelated change would say so twice.
    const Outputs before = {"name:Gone", "", "", hexId("USB Headset"), ""};
    AudioEngine& audio = start(before);
    const std::string gone = "audio: the card name:Gone is gone, the default one instead";
    ASSERT_EQ(logCount(gone), 1);
    const int opened = state->opened;
    const auto lines = data.logLines().size();

    EXPECT_TRUE(rerouteChanged(audio, before, before).empty());
    EXPECT_EQ(data.logLines().size(), lines);
    EXPECT_EQ(state->opened, opened);

    Outputs after = before;
    after[2] = "off";
    after[4] = "name:Headphones";
    EXPECT_EQ(rerouteChanged(audio, before, after), (std::vector<Bus>{Bus::Music, Bus::Stream}));
    EXPECT_EQ(logCount(gone), 1);
    EXPECT_NE(state->card("USB Headset"), nullptr); // bus 3 kept its card
    EXPECT_NE(state->card("Headphones"), nullptr);
    EXPECT_NE(state->card(""), nullptr); // bus 0 and bus 1 stay on the default
}

} // namespace
} // namespace qbk::test
