// The latency test: the click buffers, the matching of presses to beats, the
// schedule of the clicks, and whole runs through the Context with the real
// speech queue, language files, settings file and an audio engine on "off"
// cards.

#include "games/LatencyTest.h"
#include "audio/AudioEngine.h"
#include "audio/LatencyRun.h"
#include "audio/SdlDevices.h"
#include "audio/Sound.h"
#include "audio/binaural/BinauralRenderer.h"
#include "core/Context.h"
#include "core/MenuScreen.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "res/TestSystem.h"
#include "speech/Speech.h"
#include "support/RecordingSpeechOutput.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace qbk::test {
namespace {

// ---- the pure parts

TEST(LatencyClick, ThirtyMillisecondsOfADecayingSine) {
    for (double hz : {660.0, 1320.0}) {
        SCOPED_TRACE(hz);
        const auto click = latencyClick(hz);
        ASSERT_EQ(click.size(), 1440u);
        EXPECT_EQ(click[0], 0);
        int crossings = 0, peak = 0;
        for (std::size_t i = 1; i < click.size(); ++i) {
            if ((click[i - 1] < 0) != (click[i] < 0)) ++crossings;
            peak = std::max(peak, std::abs(static_cast<int>(click[i])));
        }
        // Two zero crossings per period over 30 ms.
        EXPECT_NEAR(crossings, 2.0 * hz * 0.03, 2.0);
        EXPECT_LE(peak, static_cast<int>(0.7 * 32767));
        // 6 ms decay: after 24 ms at most e^-4 of the start.
        for (std::size_t i = 1152; i < click.size(); ++i)
            EXPECT_LE(std::abs(static_cast<int>(click[i])), static_cast<int>(0.7 * 32767 * 0.0184));
        // The integer part: a sample is never rounded away from zero.
        const double t = 5 / 48000.0;
        const double exact =
            std::exp(-t / 0.006) * std::sin(2.0 * std::numbers::pi * hz * t) * 0.7 * 32767.0;
        EXPECT_EQ(click[5], static_cast<int>(std::trunc(exact)));
    }
}

TEST(LatencyAnalysis, MatchesPressesToBeats) {
    // Half-second beats keep the ties exact in binary.
    std::vector<double> beats;
    for (int i = 0; i < 8; ++i)
        beats.push_back(4.0 + 0.5 * i); // 4.0 .. 7.5
    struct Case {
        const char* name;
        std::vector<double> presses;
        int count;
        double median, spread;
    };
    const Case cases[] = {
        {"no presses", {}, 0, 0.0, 0.0},
        {"a second press near the same beat is ignored", {4.02, 4.05}, 1, 0.02, 0.0},
        {"0.31 s before the first and after the last beat", {3.69, 7.81}, 0, 0.0, 0.0},
        {"0.3 s before the first still counts", {3.7}, 1, -0.3, 0.0},
        {"a tie between two beats goes to the earlier", {4.25, 4.3}, 2, 0.025, 0.225},
        {"even count: the mean of the middle two", {4.05, 4.6}, 2, 0.075, 0.025},
        {"odd count", {4.0, 4.6, 5.2}, 3, 0.1, 0.1},
        {"early presses give a negative median", {3.96, 4.46, 4.96}, 3, -0.04, 0.0},
        {"four at 0.05 and four at 0.15",
         {4.05, 4.55, 5.05, 5.55, 6.15, 6.65, 7.15, 7.65},
         8,
         0.1,
         0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LatencyResult r = analyseLatency(beats, c.presses);
        EXPECT_EQ(r.count, c.count);
        EXPECT_NEAR(r.median, c.median, 1e-9);
        EXPECT_NEAR(r.spread, c.spread, 1e-9);
    }
}

// ---- the engine around a run

// No sound card is needed: every bus is "off" and mixed by its pacer.
struct DummyAudioDriver {
    DummyAudioDriver() { test::setEnv("SDL_AUDIODRIVER", "dummy"); }
};

class LatencyFixture : public ::testing::Test, private DummyAudioDriver {
protected:
    LatencyFixture() : lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang") {
        lang.load("en");
        started = audio.start({"off", "off", "off", "off", "off"});
    }
    void SetUp() override { ASSERT_TRUE(started); }

    std::string text(const std::string& key) const {
        EXPECT_NE(lang.get(key), key) << "missing text";
        return lang.get(key);
    }
    std::string text(const std::string& key, int n) const {
        EXPECT_NE(lang.get(key), key) << "missing text";
        return lang.format(key, {{"n", n}});
    }
    // Every line handed to the back end, spoken or shown, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> lines;
        for (const auto& call : out.calls())
            if (call.op == "speak" || call.op == "showLine") lines.push_back(call.text);
        return lines;
    }

    TempDataFolder data;
    Lang lang;
    Settings settings;
    // No binaural renderer: clicks are never placed, and loading one costs seconds.
    AudioEngine audio{std::make_unique<SdlDevices>(), [](unsigned) { return nullptr; }};
    bool started = false;
    RecordingSpeechOutput out;
    Speech speech{audio, out};
    Context ctx{audio, &speech, &lang, &settings, nullptr};
};

TEST_F(LatencyFixture, ClicksReachTheEngineATenthOfASecondEarly) {
    LatencyRun run(audio);
    run.start();
    ASSERT_EQ(run.beats.size(), 12u);
    EXPECT_DOUBLE_EQ(run.beats[0], 1.0);
    EXPECT_DOUBLE_EQ(run.beats[11], 1.0 + 0.6 * 11);
    for (const auto& click : run.clicks)
        ASSERT_NE(click, nullptr);
    // The count-in clicks are the low buffer, the beats the high one: same length.
    EXPECT_NEAR(run.clicks[0]->length(), 0.03, 1e-9);
    EXPECT_NEAR(run.clicks[4]->length(), 0.03, 1e-9);

    EXPECT_FALSE(run.update(0.85)); // beat 0 is 0.15 s away: not yet
    EXPECT_EQ(run.nextBeat, 0u);
    EXPECT_FALSE(run.clicks[0]->playing());
    run.update(0.06); // 0.09 s away
    EXPECT_EQ(run.nextBeat, 1u);
    EXPECT_TRUE(run.clicks[0]->playing());
    // A long stall hands over every beat already due, to start at once.
    run.update(1.0); // 1.91: beat 1 (1.6) is due, beat 2 (2.2) is not
    EXPECT_EQ(run.nextBeat, 2u);
    // Finishing waits for 0.6 s after the last beat.
    while (run.clock + 0.1 <= run.beats.back() + 0.6)
        ASSERT_FALSE(run.update(0.1));
    EXPECT_EQ(run.nextBeat, 12u);
    bool finished = false;
    for (int i = 0; i < 3 && !finished; ++i)
        finished = run.update(0.1);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(run.running);
    EXPECT_FALSE(run.update(0.1)); // finishes once
}

TEST_F(LatencyFixture, PressesAreStampedWithinTheTick) {
    LatencyRun run(audio);
    run.press(0.0);
    EXPECT_TRUE(run.presses.empty()); // not running
    run.start();
    run.update(2.0);
    struct Case {
        double sinceTick, stamp;
    };
    const Case cases[] = {{0.02, 2.02}, {0.05, 2.05}, {0.3, 2.05}, {-0.01, 2.0}, {NAN, 2.0}};
    for (const auto& c : cases)
        run.press(c.sinceTick);
    ASSERT_EQ(run.presses.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_DOUBLE_EQ(run.presses[i], cases[i].stamp) << cases[i].sinceTick;
}

// ---- whole runs through the screens

class LatencyScreens : public LatencyFixture {
protected:
    // The latency menu, then its "start" item: the run's screen on top.
    void openRun() {
        ctx.push(makeLatencyTest(ctx));
        menu = dynamic_cast<MenuScreen*>(ctx.top());
        ASSERT_NE(menu, nullptr);
        ctx.input({Action::Activate, true, false});
        ASSERT_NE(ctx.top(), menu);
        clock = 0.0;
    }
    void tick() {
        ctx.update(kTick);
        clock += kTick;
    }
    // The press lands `sinceTick` seconds after the last tick.
    void pressSpace(double sinceTick = 0.0) {
        ctx.lastUpdate = std::chrono::steady_clock::now() -
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(sinceTick));
        if (sinceTick == 0.0) ctx.lastUpdate += std::chrono::hours(1); // stamps 0 exactly
        ctx.input({Action::Space, true, false});
    }
    // Starts a run at once (Activate while not running) and presses Space
    // at the given times after beat k, ticks of 10 ms; returns the lines
    // said after the run.
    std::vector<std::string> runWith(const std::vector<std::pair<int, double>>& pressAt,
                                     double sinceTick = 0.0) {
        ctx.input({Action::Activate, true, false});
        const double start = clock;
        std::vector<double> times;
        for (auto [beat, offset] : pressAt)
            times.push_back(start + 1.0 + 0.6 * beat + offset - sinceTick);
        std::sort(times.begin(), times.end());
        std::size_t next = 0;
        const std::size_t mark = said().size();
        while (clock < start + 1.0 + 0.6 * 11 + 0.6 + 0.05) {
            while (next < times.size() && std::fabs(times[next] - clock) < kTick / 2) {
                pressSpace(sinceTick);
                ++next;
            }
            tick();
        }
        EXPECT_EQ(next, times.size()) << "presses left over";
        settle();
        auto all = said();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
    }
    // Until the speech queue has said everything (at most a minute).
    void settle() {
        for (int i = 0; i < 6000 && !speech.idle(); ++i)
            tick();
        EXPECT_TRUE(speech.idle());
    }
    static std::vector<std::pair<int, double>> everyBeat(double offset, int from = 4, int to = 11) {
        std::vector<std::pair<int, double>> p;
        for (int b = from; b <= to; ++b)
            p.push_back({b, offset});
        return p;
    }

    static constexpr double kTick = 0.01;
    MenuScreen* menu = nullptr;
    double clock = 0.0;
};

TEST_F(LatencyScreens, SpokenResultsAndTheStoredDelay) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> presses;
        std::vector<std::string> lines; // keys, with n where the key takes one
        int stored;                     // -1: unchanged
    };
    auto fourAndFour = everyBeat(0.05, 4, 7);
    for (auto p : everyBeat(0.15, 8, 11))
        fourAndFour.push_back(p);
    auto twiceOnOneBeat = everyBeat(0.1);
    twiceOnOneBeat.push_back({6, 0.13});
    const Case cases[] = {
        {"only the count-in", everyBeat(0.0, 0, 3), {"too_few 0"}, -1},
        {"eight presses 0.12 s late", everyBeat(0.12), {"result 120", "saved 120"}, 120},
        {"six are enough", everyBeat(0.08, 4, 9), {"result 80", "saved 80"}, 80},
        {"five are not", everyBeat(0.08, 4, 8), {"too_few 5"}, -1},
        {"four at 0.05 s and four at 0.15 s", fourAndFour, {"irregular"}, -1},
        {"early presses store 0", everyBeat(-0.04), {"early 40", "saved 0"}, 0},
        {"a second press on a beat is ignored", twiceOnOneBeat, {"result 100", "saved 100"}, 100},
    };
    openRun();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.latencyMs = 77;
        ASSERT_TRUE(settings.save());
        std::vector<std::string> expected;
        for (const auto& l : c.lines) {
            const auto space = l.find(' ');
            expected.push_back(space == std::string::npos ? text("latency." + l)
                                                          : text("latency." + l.substr(0, space),
                                                                 std::stoi(l.substr(space + 1))));
        }
        expected.push_back(text("latency.again"));
        EXPECT_EQ(runWith(c.presses), expected);
        const int stored = c.stored < 0 ? 77 : c.stored;
        EXPECT_EQ(settings.latencyMs, stored);
        Settings onDisk;
        onDisk.load();
        EXPECT_EQ(onDisk.latencyMs, stored);
    }
}

TEST_F(LatencyScreens, LogsEachRun) {
    openRun();
    auto presses = everyBeat(0.12);
    presses.push_back({2, 0.0}); // on a count-in click: counted in all, not matched
    runWith(presses);
    EXPECT_TRUE(data.logged("latency test: 8 presses with the beats (9 in all), median 120 ms, "
                            "spread 0 ms"));
}

TEST_F(LatencyScreens, PressesCountFromTheLastTick) {
    openRun();
    // Pressed 30 ms into the tick: the press is 0.12 s after each beat.
    runWith(everyBeat(0.12), 0.03);
    EXPECT_EQ(settings.latencyMs, 120);
}

TEST_F(LatencyScreens, IntroThenTheRunStartsByItself) {
    openRun();
    tick();
    ASSERT_FALSE(said().empty());
    EXPECT_EQ(said().back(), text("latency.intro"));
    EXPECT_EQ(ctx.top()->title(ctx), text("latency.title"));
    EXPECT_EQ(ctx.top()->music(), "");
    // The intro, then the twelve beats with nobody pressing.
    for (int i = 0; i < 6000 && said().back() != text("latency.again"); ++i)
        tick();
    ASSERT_EQ(said().back(), text("latency.again"));
    EXPECT_EQ(said()[said().size() - 2], text("latency.too_few", 0));
    // Activate runs it again.
    const std::size_t before = said().size();
    ctx.input({Action::Activate, true, false});
    for (int i = 0; i < 810; ++i)
        tick();
    EXPECT_EQ(said().size(), before); // still running until 8.2 s
    for (int i = 0; i < 20; ++i)
        tick();
    settle();
    EXPECT_EQ(said().size(), before + 2);
}

TEST_F(LatencyScreens, BackLeavesAtOnceAndSilencesTheClicks) {
    openRun();
    ctx.input({Action::Activate, true, false});
    for (int i = 0; i < 150; ++i)
        tick(); // into the count-in
    pressSpace();
    ctx.input({Action::Back, true, false});
    EXPECT_EQ(ctx.top(), menu);
    for (int i = 0; i < 1000; ++i)
        tick();
    EXPECT_FALSE(data.logged("latency test:"));
    for (const auto& line : said())
        EXPECT_NE(line, text("latency.again"));
}

TEST_F(LatencyScreens, RepeatsAndReleasesDoNothing) {
    openRun();
    ctx.input({Action::Activate, true, false});
    for (int i = 0; i < 200; ++i)
        tick();
    ctx.input({Action::Back, true, true});
    ctx.input({Action::Back, false, false});
    EXPECT_NE(ctx.top(), menu);
}

TEST_F(LatencyScreens, ResetItemShowsAndClearsTheStoredDelay) {
    settings.latencyMs = 150;
    ctx.push(makeLatencyTest(ctx));
    auto* m = dynamic_cast<MenuScreen*>(ctx.top());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->menuTitle(), text("latency.title"));
    ASSERT_EQ(m->items.size(), 2u);
    EXPECT_EQ(m->items[0].label(), text("latency.start"));
    EXPECT_EQ(m->items[1].label(), text("latency.reset", 150));
    ctx.input({Action::Down, true, false});
    ctx.input({Action::Activate, true, false});
    EXPECT_EQ(settings.latencyMs, 0);
    Settings onDisk;
    onDisk.latencyMs = 9;
    onDisk.load();
    EXPECT_EQ(onDisk.latencyMs, 0);
    EXPECT_TRUE(data.logged("latency test: reset to 0 ms"));
    for (int i = 0; i < 100; ++i)
        tick();
    EXPECT_EQ(said().back(), text("latency.reset_done"));
    EXPECT_EQ(m->items[1].label(), text("latency.reset", 0));
}

} // namespace
} // namespace qbk::test
