#pragma once
// The program's real engines around an archery game: the audio engine on
// "off" cards, the speech queue on a recording back end, the shipped language
// files, and a private data folder holding games.json. Games are seeded so
// that every flow is reproducible.

#include "audio/AudioEngine.h"
#include "audio/SdlDevices.h"
#include "audio/Sound.h"
#include "audio/binaural/BinauralRenderer.h"
#include "core/Context.h"
#include "games/ArcheryGame.h"
#include "games/GameScreen.h"
#include "games/Storage.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"
#include "support/RecordingSpeechOutput.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qbk::test {

class GameFixture : public ::testing::Test {
protected:
    GameFixture() : lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang") {
        lang.load("en");
        started = audio.start({"off", "off", "off", "off", "off"});
        info.id = "archery";
        info.hasTutorial = true;
        info.online = true;
        info.create = [this] { return std::make_unique<ArcheryGame>(seed++); };
    }

    void SetUp() override { ASSERT_TRUE(started); }

    // ---- texts

    std::string text(const std::string& key) const {
        EXPECT_NE(lang.get(key), key) << "missing text";
        return lang.get(key);
    }
    std::string text(const std::string& key, int n) const {
        EXPECT_NE(lang.get(key), key) << "missing text";
        return lang.format(key, {{"n", n}});
    }
    bool isNeed(const std::string& line, int n) const {
        return line == text("archery.you_need_1", n) || line == text("archery.you_need_2", n);
    }
    bool startsWithKey(const std::string& line, const std::string& prefix, int variants) const {
        for (int k = 1; k <= variants; ++k)
            if (line == text(prefix + std::to_string(k))) return true;
        return false;
    }

    // Every line handed to the back end (spoken or shown), in order.
    std::vector<std::string> said() const {
        std::vector<std::string> lines;
        for (const auto& call : out.calls())
            if (call.op == "speak" || call.op == "showLine") lines.push_back(call.text);
        return lines;
    }
    std::string lastSaid() const {
        auto all = said();
        return all.empty() ? std::string() : all.back();
    }
    // The lines said since `mark` (an earlier size of said()).
    std::vector<std::string> saidSince(std::size_t mark) const {
        auto all = said();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }
    bool wasSaid(const std::string& line, std::size_t mark = 0) const {
        for (const auto& s : saidSince(mark))
            if (s == line) return true;
        return false;
    }
    // Sound names of the cues now waiting in the speech queue ("Archery/hit_02").
    std::vector<std::string> queuedCues() const {
        std::vector<std::string> names;
        auto folder = soundsFolder();
        for (const auto& item : speech.queue)
            if (item.kind == Speech::Item::SoundCue) {
                auto rel = item.path.lexically_relative(folder);
                names.push_back(rel.replace_extension().generic_string());
            }
        return names;
    }

    // ---- time

    // Ticks of 20 ms, as the main window gives them. Sound cues are cut at
    // once so that the flows do not wait for real playback.
    void pump(double seconds) {
        for (double t = 0.0; t < seconds - 1e-9; t += kTick) {
            if (speech.current.kind == Speech::Item::SoundCue && speech.current.sound)
                speech.current.sound->stop();
            ctx.update(kTick);
        }
    }
    // Until the speech queue is idle (at most `limit` seconds of ticks).
    void settle(double limit = 120.0) {
        for (double t = 0.0; t < limit && !speech.idle(); t += kTick)
            pump(kTick);
        EXPECT_TRUE(speech.idle());
    }

    // ---- screens and the game

    // The game menu and, above it, a game in `mode`.
    void open(IGame::Mode mode) {
        auto menu = std::make_unique<GameMenuScreen>(ctx, info);
        gameMenu = menu.get();
        ctx.push(std::move(menu));
        ctx.push(std::make_unique<GameScreen>(info, mode, gameMenu));
        screen = dynamic_cast<GameScreen*>(ctx.top());
        ASSERT_NE(screen, nullptr);
        game = dynamic_cast<ArcheryGame*>(screen->game.get());
        ASSERT_NE(game, nullptr);
    }
    bool gameOnTop() const { return ctx.top() == screen && screen; }

    void press(Action a = Action::Activate) { ctx.input({a, true, false}); }
    void release(Action a = Action::Activate) { ctx.input({a, false, false}); }

    // Holds the key until the bow is fully drawn.
    void drawBow() {
        press();
        ASSERT_EQ(game->state, ArcheryGame::Drawing);
        for (int i = 0; i < 1000 && game->state == ArcheryGame::Drawing; ++i)
            pump(kTick);
        ASSERT_EQ(game->state, ArcheryGame::Aiming);
    }
    // Releases with the aim at (x, y), as if the player had heard it there.
    void releaseAt(double x, double y = 0.0) {
        ASSERT_EQ(game->state, ArcheryGame::Aiming);
        game->aim.aimX = x;
        game->aim.aimY = y;
        game->aim.history.assign(1, {game->aim.aimTime, x, y});
        // A tick time in the future: no sweep is added at the release.
        ctx.lastUpdate = std::chrono::steady_clock::now() + std::chrono::hours(1);
        release();
    }
    void shoot(double x, double y = 0.0) {
        drawBow();
        releaseAt(x, y);
    }

    void storeTutorialDone() {
        storage.entry("archery")["tutorialDone"] = true;
        storage.save();
    }

    Picture picture() {
        Picture p;
        screen->picture(ctx, p);
        return p;
    }

    static constexpr double kTick = 0.02;
    // Distances that score a given number of points.
    static constexpr double kFive = 90.0;
    static constexpr double kFour = 100.0;
    static constexpr double kTen = 5.0;

    TempDataFolder data;
    Lang lang;
    Settings settings;
    // Plain panning: no HRTF to load for every test.
    AudioEngine audio{std::make_unique<SdlDevices>(), [](unsigned) { return nullptr; }};
    bool started = false;
    RecordingSpeechOutput out;
    Speech speech{audio, out};
    Storage storage{data.path() / "games.json"};
    // Before ctx: its screens point at the entry until they are destroyed.
    GameInfo info;
    std::uint32_t seed = 7;
    Context ctx{audio, &speech, &lang, &settings, &storage};
    GameMenuScreen* gameMenu = nullptr;
    GameScreen* screen = nullptr;
    ArcheryGame* game = nullptr;
};

} // namespace qbk::test
