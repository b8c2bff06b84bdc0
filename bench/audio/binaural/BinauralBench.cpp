// One KEMAR effect rendering 64-frame blocks: a source at rest (one filter
// pair per block) and a source moving every block (two pairs, crossfaded).
// A binaural voice of the engine runs one effect per channel. Also the
// table build that the loader thread does once per process and rate.

#include "audio/binaural/HrtfTable.h"
#include "audio/binaural/KemarRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace qbk {
namespace {

std::unique_ptr<BinauralRenderer> readyRenderer() {
    auto r = makeKemarRenderer(kDefaultHrtfFile, 48000);
    while (r && !r->ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r;
}

void renderBlocks(benchmark::State& st, bool moving) {
    static auto renderer = readyRenderer();
    if (!renderer) {
        st.SkipWithError("no KEMAR renderer");
        return;
    }
    auto effect = renderer->createEffect();
    std::vector<float> in(kBinauralFrames), left(kBinauralFrames), right(kBinauralFrames);
    for (int n = 0; n < kBinauralFrames; ++n)
        in[n] = std::sin(0.1f * n);
    int block = 0;
    for (auto _ : st) {
        // Moving: a quarter turn every 45 blocks, a new direction each block.
        float a = moving ? 0.035f * static_cast<float>(block++ % 180) : 0.6f;
        effect->apply(in.data(), std::sin(a), 0.0f, -std::cos(a), left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    st.SetItemsProcessed(st.iterations() * kBinauralFrames);
}

void kemarBlockAtRest(benchmark::State& st) {
    renderBlocks(st, false);
}
BENCHMARK(kemarBlockAtRest);

void kemarBlockMoving(benchmark::State& st) {
    renderBlocks(st, true);
}
BENCHMARK(kemarBlockMoving);

void hrtfTableBuild(benchmark::State& st) {
    HrirSet set;
    std::string error;
    if (!readSofa(kDefaultHrtfFile, set, error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : st) {
        auto table = buildHrtfTable(set, static_cast<unsigned>(st.range(0)), error);
        benchmark::DoNotOptimize(table.get());
    }
}
BENCHMARK(hrtfTableBuild)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->Iterations(3);

void sofaRead(benchmark::State& st) {
    for (auto _ : st) {
        HrirSet set;
        std::string error;
        benchmark::DoNotOptimize(readSofa(kDefaultHrtfFile, set, error));
    }
}
BENCHMARK(sofaRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace qbk
