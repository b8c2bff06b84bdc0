#pragma once
// An engine on virtual cards, its debug log in a private data folder, and
// sound files in a temporary folder. Samples are checked by mixing a card
// directly on the test's thread.

#include "FakeDevices.h"
#include "TestFiles.h"
#include "TestRenderer.h"

#include "audio/AudioEngine.h"
#include "audio/BinauralNode.h"
#include "audio/Sound.h"
#include "res/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qbk::test {

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() {
        setEnv("QBK_DATA_DIR", dir.path / "data");
        initPaths();
        openLog();
    }

    // Makes the engine; `renderer` false: no binaural renderer (plain pan).
    AudioEngine& makeEngine(bool renderer = false) {
        AudioEngine::BinauralFactory factory;
        if (renderer) {
            auto s = rendererState;
            factory = [s](unsigned) { return std::make_unique<TestRenderer>(s); };
        }
        engine = std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state), factory);
        return *engine;
    }

    std::string logText() const {
        std::ifstream in(dir.path / "data" / "debug.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A mono file at the engine rate, so its samples reach the mix exactly.
    std::filesystem::path monoFile(const std::string& name, const std::vector<float>& samples,
                                   int rate = 48000) {
        auto path = dir / name;
        EXPECT_TRUE(writeSound(path, samples, 1, rate));
        return path;
    }

    std::vector<float> mix(const std::string& card, int frames) {
        FakeCard* c = state->card(card);
        EXPECT_NE(c, nullptr) << "card " << card << " is not open";
        return c ? c->mix(frames) : std::vector<float>(static_cast<std::size_t>(frames) * 2);
    }

    TempDir dir;
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<TestRendererState> rendererState = std::make_shared<TestRendererState>();
    std::unique_ptr<AudioEngine> engine;
};

} // namespace qbk::test
