// The product's device path on Windows' own audio interface (SDL's WASAPI
// driver) under Wine, whose audio reaches ALSA: the test setup gives ALSA one
// device that writes what it plays (float32 stereo) to a file, so every
// sample that leaves the engine is counted.
#include "TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/DeviceLayer.h"
#include "audio/Sound.h"
#include "res/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace qbk::test {
namespace {

// What the ALSA device wrote, as Windows sees the file (drive Z: is the Unix root).
std::vector<float> leftChannelPlayed() {
    std::ifstream in(std::string("Z:") + QBK_WASAPI_OUT, std::ios::binary);
    std::vector<float> left;
    float pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) {
        left.push_back(pair[0]);
        EXPECT_EQ(pair[0], pair[1]); // a mono sound on both sides
        if (pair[0] != pair[1]) break;
    }
    return left;
}

std::string readLog() {
    std::ifstream in(dataFolder() / "debug.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Plays a ramp on the card the buses are routed to (by `setting`) and finds
// it whole in what the device wrote, once, in silence.
void playsWholeThrough(const std::string& setting) {
    TempDir dir;
    // Nothing of an earlier test may pass for this one's.
    std::error_code ignored;
    std::filesystem::remove(std::string("Z:") + QBK_WASAPI_OUT, ignored);
    auto file = dir / "ramp.wav";
    ASSERT_TRUE(writeSound(file, ramp(4800), 1, 48000));
    {
        AudioEngine engine;
        ASSERT_TRUE(engine.start({setting, setting, setting, setting, setting}));
        const std::string described = engine.describe();
        EXPECT_NE(described.find(": backend wasapi, 48000 Hz, period "), std::string::npos)
            << described;
        auto sound = engine.makeSound(file, SoundKind::Plain, false);
        ASSERT_TRUE(sound);
        sound->start();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sound->atEnd() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(sound->atEnd());
        // Played out, not only mixed: a tenth of a second more.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } // the device closes here and the file is whole
    const std::vector<float> played = leftChannelPlayed();
    // Every sample of the ramp, once and in order, and nothing but silence
    // besides. When the machine is loaded the device may play silence inside
    // the ramp while a mix is late (Wine's device then writes zeros): that
    // moment is counted and said, and loses no sample.
    std::vector<float> heard;
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i] == 0.0f) continue;
        if (!heard.empty() && played[i - 1] == 0.0f) ++gaps;
        heard.push_back(played[i]);
    }
    EXPECT_EQ(heard, ramp(4800)) << played.size() << " frames written";
    if (gaps) std::printf("the device played silence inside the ramp %zu times\n", gaps);
}

class Wasapi : public ::testing::Test {
protected:
    void SetUp() override {
        setEnv("SDL_AUDIODRIVER", "wasapi");
        setEnv("QBK_DATA_DIR", (data / "data"));
        initPaths();
        openLog();
    }
    TempDir data;
};

// The names the settings offer are the system's own, as on Linux; the
// device chosen by one of them plays.
TEST_F(Wasapi, DevicesAreListedByTheirNamesAndTheChosenOnePlaysWhole) {
    std::vector<OutputDevice> outputs;
    std::vector<InputDevice> inputs;
    {
        AudioEngine engine;
        outputs = engine.listOutputs();
        inputs = engine.listInputs();
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "Out: default"); // Wine's name for ALSA's default device
    EXPECT_EQ(unhexId(outputs[0].id), "Out: default");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].name, "In: default");
    EXPECT_EQ(inputs[0].channels, 2);
    playsWholeThrough(outputs[0].id);
    EXPECT_NE(readLog().find("audio: card open, Out: default"), std::string::npos);
}

// A card the settings name that the system no longer has: the buses play on
// the default one, and the log says so.
TEST_F(Wasapi, ACardThatIsGonePlaysOnTheDefaultOne) {
    playsWholeThrough(hexId("Headphones (USB Audio)"));
    EXPECT_NE(readLog().find("audio: the card " + hexId("Headphones (USB Audio)") +
                             " is gone, the default one instead"),
              std::string::npos);
}

} // namespace
} // namespace qbk::test
