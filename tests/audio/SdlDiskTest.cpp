// The product's device path end to end: SDL's "disk" driver writes what the
// card mixes (float32 stereo) to a file, as fast as it can with no delay.
#include "TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/DeviceLayer.h"
#include "audio/Sound.h"
#include "res/Paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qbk::test {
namespace {

// The disk driver runs at its own real-time pace: its delay setting is left
// alone, since SDL on Windows hands back every variable in one shared buffer
// and reading the delay there overwrites the file name read just before.
TEST(SdlDisk, APlayedSoundReachesTheDevice) {
    TempDir dir;
    auto raw = dir / "out.raw";
    test::setEnv("SDL_AUDIODRIVER", "disk");
    test::setEnv("SDL_DISKAUDIOFILE", raw);
    test::setEnv("QBK_DATA_DIR", (dir / "data"));
    initPaths();
    openLog();

    auto file = dir / "ramp.wav";
    ASSERT_TRUE(writeSound(file, ramp(4800), 1, 48000));
    {
        AudioEngine engine;
        ASSERT_TRUE(engine.start({"", "", "", "", ""}));
        EXPECT_EQ(engine.sampleRate(), 48000u);
        std::string described = engine.describe();
        EXPECT_NE(described.find(": backend disk, 48000 Hz, period "), std::string::npos)
            << described;
        EXPECT_EQ(described.find(';'), std::string::npos) << described; // one card
        auto sound = engine.makeSound(file, SoundKind::Plain, false);
        ASSERT_TRUE(sound);
        sound->start();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sound->atEnd() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(sound->atEnd());
        // The engine closes the device here; the file holds everything mixed.
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) {
        samples.push_back(pair[0]);
        ASSERT_EQ(pair[0], pair[1]); // a mono sound on both sides
    }
    auto expected = ramp(4800);
    auto at = std::search(samples.begin(), samples.end(), expected.begin(), expected.end());
    ASSERT_NE(at, samples.end()) << samples.size() << " frames written";
    // Silence around it: the sound played once.
    for (auto it = samples.begin(); it != at; ++it)
        ASSERT_EQ(*it, 0.0f);
    for (auto it = at + 4800; it != samples.end(); ++it)
        ASSERT_EQ(*it, 0.0f);
}

// Every callback must fit the buffer SDL hands over (ASan watches): the dummy
// driver rounds the period to 256 frames, which once overran a 240-frame buffer.
TEST(SdlDummy, CallbacksStayInsideTheirBuffer) {
    TempDir dir;
    test::setEnv("SDL_AUDIODRIVER", "dummy");
    test::setEnv("QBK_DATA_DIR", (dir / "data"));
    initPaths();
    AudioEngine engine;
    ASSERT_TRUE(engine.start({"", "", "", "", ""}));
    auto file = dir / "ramp.wav";
    ASSERT_TRUE(writeSound(file, ramp(4800), 1, 48000));
    auto sound = engine.makeSound(file, SoundKind::Plain, false);
    ASSERT_TRUE(sound);
    sound->start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sound->atEnd() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(sound->atEnd());
}

// The disk driver's capture device reads float32 frames from a file.
struct Captured {
    std::vector<float> samples;
    std::atomic<bool> enough{false};
};

void onCapture(void* user, const float* in, int frames) {
    auto* c = static_cast<Captured*>(user);
    if (c->enough) return;
    c->samples.insert(c->samples.end(), in, in + frames);
    if (c->samples.size() >= 4800) c->enough = true;
}

TEST(SdlDisk, CaptureDeliversTheDevicesFrames) {
    TempDir dir;
    auto raw = dir / "in.raw";
    auto expected = ramp(4800);
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(expected.data()),
                  static_cast<std::streamsize>(expected.size() * sizeof(float)));
    }
    test::setEnv("SDL_AUDIODRIVER", "disk");
    test::setEnv("SDL_DISKAUDIOFILE", (dir / "out.raw"));
    test::setEnv("SDL_DISKAUDIOFILEIN", raw);
    AudioEngine engine;
    Captured captured;
    {
        auto device = engine.devices()->openCapture("", 48000, 1, onCapture, &captured);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->channels(), 1);
        EXPECT_EQ(device->rate(), 48000u);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!captured.enough && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } // closed: the callback has finished
    ASSERT_GE(captured.samples.size(), 4800u);
    for (std::size_t i = 0; i < 4800; ++i)
        ASSERT_EQ(captured.samples[i], expected[i]) << i;
    EXPECT_FALSE(
        engine.devices()->openCapture("No such microphone", 48000, 1, onCapture, &captured));
}

} // namespace
} // namespace qbk::test
