/*
 * Measures how late the player's presses come after the clicks and stores the delay in the
 * settings. The menu from makeLatencyTest either resets the value or pushes LatencyRunScreen,
 * which speaks the instructions and starts the run when they end. Space presses go to the run,
 * update advances it, and when update reports the end, finish judges the presses, speaks the
 * outcome and saves only a usable one.
 */
#include "games/LatencyTest.h"

#include "audio/LatencyRun.h"
#include "core/Context.h"
#include "core/MenuScreen.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "res/Settings.h"
#include "speech/Speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qbk {
namespace {

constexpr double kMaxSpread = 0.035; // seconds; steadier taps than this are trusted
constexpr int kMinMatched = 6;       // beats with a press needed for a result
constexpr int kMaxLatencyMs = 500;

std::string text(Context& ctx, const char* key) {
    // Without a language table the key itself is returned, so callers always have some text.
    return ctx.lang ? ctx.lang->get(key) : key;
}

std::string textN(Context& ctx, const char* key, int n) {
    return ctx.lang ? ctx.lang->format(key, {{"n", n}}) : key;
}

// Dereferences ctx.settings, so callers check it first. A failed save is only logged; the new
// value stays in memory.
void saveSettings(Context& ctx) {
    if (!ctx.settings->save()) log("latency test: settings could not be saved");
}

class LatencyRunScreen : public Screen {
public:
    explicit LatencyRunScreen(Context& ctx) : run(ctx.audio) {}
    ~LatencyRunScreen() override { *alive = false; }

    void enter(Context& ctx, bool) override {
        ctx.speech->stop();
        ctx.speech->say(text(ctx, "latency.intro"));
        // The screen may be gone by the time the line ends.
        ctx.speech->then([this, alive = alive] {
            // The run may already be going if the player pressed Activate during the instructions;
            // it must not be started twice.
            if (*alive && !run.running) run.start();
        });
    }

    // Another screen on top: the clicks must not go on under it.
    void cover(Context&) override { run.stop(); }

    void input(Context& ctx, const Input& in) override {
        // Key repeats are dropped, so holding Space counts as one press.
        if (!in.down || in.repeat) return;
        if (in.action == Action::Back) {
            run.stop();
            ctx.speech->stop();
            ctx.pop();
        } else if (run.running && in.action == Action::Space) {
            // The time since ctx.lastUpdate is passed along, so a press can be placed between two
            // updates instead of being rounded to one.
            run.press(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx.lastUpdate)
                    .count());
        } else if (!run.running && in.action == Action::Activate) {
            ctx.speech->stop();
            run.start();
        }
    }

    void update(Context& ctx, double seconds) override {
        if (run.update(seconds)) finish(ctx);
    }

    void help(Context& ctx) override { ctx.speech->say(text(ctx, "latency.intro")); }
    std::string title(Context& ctx) override { return text(ctx, "latency.title"); }
    std::string music() override { return {}; }

private:
    void finish(Context& ctx) {
        const LatencyResult r = run.analyse();
        const int ms = static_cast<int>(std::lround(r.median * 1000.0));
        char line[160];
        std::snprintf(line, sizeof line,
                      "latency test: %d presses with the beats (%zu in all), median %d ms, "
                      "spread %.0f ms",
                      r.count, run.presses.size(), ms, r.spread * 1000.0);
        log(line);
        Speech& speech = *ctx.speech;
        speech.stop();
        // The count is judged before the spread, so 5 very even presses are still too few. With 6
        // or more, a spread of 0.030 passes and 0.040 is refused.
        if (r.count < kMinMatched) {
            speech.say(textN(ctx, "latency.too_few", r.count));
        } else if (r.spread > kMaxSpread) {
            speech.say(text(ctx, "latency.irregular"));
        } else {
            speech.say(ms < 0 ? textN(ctx, "latency.early", -ms)
                              : textN(ctx, "latency.result", ms));
            // The spoken result keeps the measured value but the stored one is limited: a median
            // of -20 ms is announced as 20 early and stored as 0, and 620 is stored as 500.
            const int stored = std::clamp(ms, 0, kMaxLatencyMs);
            if (ctx.settings) {
                ctx.settings->latencyMs = stored;
                saveSettings(ctx);
            }
            speech.say(textN(ctx, "latency.saved", stored));
        }
        speech.say(text(ctx, "latency.again"));
    }

    LatencyRun run;
    // Shared with the speech callback, which holds its own copy of the pointer and can therefore
    // still read the flag after the destructor has cleared it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<MenuScreen> makeLatencyTest(Context& ctx) {
    // The labels keep this pointer and read the settings on each call, so the reset item shows the
    // current value. The context must outlive the menu.
    Context* c = &ctx;
    std::vector<MenuItem> items;
    items.push_back({[c] { return text(*c, "latency.start"); },
                     [](Context& cx) { cx.push(std::make_unique<LatencyRunScreen>(cx)); }});
    items.push_back(
        {[c] { return textN(*c, "latency.reset", c->settings ? c->settings->latencyMs : 0); },
         [](Context& cx) {
             if (cx.settings) {
                 cx.settings->latencyMs = 0;
                 saveSettings(cx);
             }
             log("latency test: reset to 0 ms");
             cx.speech->say(text(cx, "latency.reset_done"));
         }});
    return std::make_unique<MenuScreen>([c] { return text(*c, "latency.title"); },
                                        std::move(items));
}

} // namespace qbk
