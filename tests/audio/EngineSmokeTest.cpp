/*
 * Plays one streamed sound and two one-shots through an engine whose buses are all off, so the
 * sounds advance in real time with no test thread pulling a mix.
 */
#include "FakeDevices.h"
#include "TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qbk::test {
namespace {

TEST(AudioEngineSmoke, OffCardsPlayAndReapOneShots) {
    TempDir dir;
    ASSERT_TRUE(writeSound(dir / "beep.wav", constant(2400, 1, 0.25f), 1, 48000));
    ASSERT_TRUE(writeSound(dir / "beep.flac", constant(2400, 2, 0.25f), 2, 44100));
    auto state = std::make_shared<FakeState>();
    AudioEngine engine(std::make_unique<FakeDevices>(state), nullptr);
    ASSERT_TRUE(engine.start({"off", "off", "off", "off", "off"}));
    EXPECT_EQ(engine.describe(), "off");
    engine.applyVolumes(80, 100, 50, 100, 100, true);
    auto streamed = engine.makeSound(dir / "beep.flac", SoundKind::Music, true);
    ASSERT_TRUE(streamed);
    // Length follows the file's own rate: 2400 / 44100 is about 0.0544 s, while 48000 would give
    // 0.05 s, outside the 1 ms tolerance.
    EXPECT_NEAR(streamed->length(), 2400.0 / 44100.0, 1e-3);
    streamed->start();
    engine.play(dir / "beep.wav", SoundKind::Effect);
    engine.play(dir / "beep.flac", SoundKind::Notification, 0.5f);
    // Gives up after 400 waits of 5 ms, about 2 s, so a sound that never ends fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 400 && (streamed->playing()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(streamed->atEnd());
    engine.reap();
}

} // namespace
} // namespace qbk::test
