/*
 * Turns mono blocks into left and right ear signals by convolving them with the filter pair of the
 * cell nearest to the source. The factory checks the file, then the renderer starts a thread that
 * takes the table from a process-wide cache, or reads and builds it, and publishes it through
 * Shared. Each effect keeps its own input history and looks for the table at every block, so it
 * may be created before the load ends. Effects share ownership of Shared, so the table stays valid
 * for them after the renderer is gone.
 */
#include "audio/binaural/KemarRenderer.h"

#include "audio/binaural/HrtfTable.h"
#include "res/Paths.h"

#include <pthread.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qbk {
namespace {

// convolvePlain needs a multiple of 16; convolveAvx2 needs exactly 64, as its eight registers of
// eight floats are written out by hand.
constexpr int kFrames = kBinauralFrames;

// Tables already built in this process, by file and rate, so that a second
// engine start (tests start many) does not load the file again.
std::mutex& cacheLock() {
    static std::mutex m;
    return m;
}
// Use only under cacheLock(). Entries are never removed.
std::map<std::pair<std::string, unsigned>, std::shared_ptr<const HrtfTable>>& cache() {
    static std::map<std::pair<std::string, unsigned>, std::shared_ptr<const HrtfTable>> c;
    return c;
}

// What the renderer and its effects share. The loader thread publishes the
// table once through `table`; the audio thread only ever loads that pointer.
struct Shared {
    // These three are set before the loader starts and then stay fixed, so they need no lock. They
    // follow from the rate alone, which lets an effect size its history before a table exists.
    unsigned sampleRate = 0;
    int maxLength = 0;
    int maxDelay = 0;
    std::atomic<const HrtfTable*> table{nullptr};
    std::shared_ptr<const HrtfTable> owner; // written once, before `table`
};

// out[n] = sum_j reversed[j] * x[n + j] for the 64 outputs: the filter's
// taps in the outer loop of each 16-output chunk keep the accumulators in
// registers and let the compiler vectorise without reordering sums.
void convolvePlain(const float* reversed, int taps, const float* x, float* out) {
    // The last output with the last tap reads x[taps + 62], so taps + 63 samples must be readable
    // from x on.
    for (int chunk = 0; chunk < kFrames; chunk += 16) {
        float acc[16] = {};
        const float* xs = x + chunk;
        for (int j = 0; j < taps; ++j) {
            float h = reversed[j];
            const float* xj = xs + j;
            for (int n = 0; n < 16; ++n)
                acc[n] += h * xj[n];
        }
        std::memcpy(out + chunk, acc, sizeof acc);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with all 64 outputs in eight registers: one broadcast tap feeds
// eight independent fused multiply-adds.
__attribute__((target("avx2,fma"))) void convolveAvx2(const float* reversed, int taps,
                                                      const float* x, float* out) {
    // Reads the same range of x as convolvePlain. A fused multiply-add rounds once, so the two
    // versions can differ in the last bits.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int j = 0; j < taps; ++j) {
        __m256 h = _mm256_broadcast_ss(reversed + j);
        const float* xj = x + j;
        a0 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj), a0);
        a1 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 8), a1);
        a2 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 16), a2);
        a3 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 24), a3);
        a4 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 32), a4);
        a5 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 40), a5);
        a6 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 48), a6);
        a7 = _mm256_fmadd_ps(h, _mm256_loadu_ps(xj + 56), a7);
    }
    _mm256_storeu_ps(out, a0);
    _mm256_storeu_ps(out + 8, a1);
    _mm256_storeu_ps(out + 16, a2);
    _mm256_storeu_ps(out + 24, a3);
    _mm256_storeu_ps(out + 32, a4);
    _mm256_storeu_ps(out + 40, a5);
    _mm256_storeu_ps(out + 48, a6);
    _mm256_storeu_ps(out + 56, a7);
}
#endif

using Convolve = void (*)(const float*, int, const float*, float*);

Convolve pickConvolve() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the CPU data that both tests read. convolveAvx2 is compiled for both features, so a
    // CPU lacking either must get the plain version.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return convolveAvx2;
#endif
    return convolvePlain;
}

const Convolve convolve = pickConvolve();

class KemarEffect final : public BinauralEffect {
public:
    explicit KemarEffect(std::shared_ptr<Shared> s)
        : shared(std::move(s)),
          history(static_cast<std::size_t>(shared->maxDelay + shared->maxLength - 1 + kFrames),
                  0.0f) {
        // Runs from 1/64 to 1: the last sample of a fading block is wholly the new direction, so
        // the next block can go on without a fade.
        for (int n = 0; n < kFrames; ++n)
            ramp[n] = static_cast<float>(n + 1) / kFrames;
    }

    // With previous at -1 the next block starts at its direction without a fade. The cached cell
    // may stay, as it depends on direction and table, not on past input.
    void reset() override {
        std::fill(history.begin(), history.end(), 0.0f);
        previous = -1;
    }

    bool apply(const float* in, float x, float y, float z, float* left, float* right) override {
        const HrtfTable* table = shared->table.load(std::memory_order_acquire);
        if (!table) return false;
        std::size_t size = history.size();
        // The ranges overlap, hence memmove. The input is copied before any output is written, so
        // an output may share its buffer.
        std::memmove(history.data(), history.data() + kFrames, (size - kFrames) * sizeof(float));
        std::memcpy(history.data() + size - kFrames, in, kFrames * sizeof(float));

        // A source at rest asks for the same direction block after block.
        if (table != cellTable || x != cellX || y != cellY || z != cellZ) {
            cellTable = table;
            cellX = x;
            cellY = y;
            cellZ = z;
            cellOf = table->cell(x, y, z);
        }
        const int cell = cellOf;
        render(*table, cell, left, right);
        // A new direction fades in over the block from the previous one, both
        // filtering the same input, so the output never jumps.
        if (previous >= 0 && previous != cell) {
            render(*table, previous, oldLeft.data(), oldRight.data());
            for (int n = 0; n < kFrames; ++n) {
                left[n] = oldLeft[n] + ramp[n] * (left[n] - oldLeft[n]);
                right[n] = oldRight[n] + ramp[n] * (right[n] - oldRight[n]);
            }
        }
        previous = cell;
        return true;
    }

private:
    void render(const HrtfTable& table, int cell, float* left, float* right) const {
        // The newest block sits at the end of the history.
        const float* newest = history.data() + history.size() - kFrames;
        int length = table.length;
        // Lines up the last stored tap, the earliest in time, with newest[n - delay]. With delay
        // 20 and length 136, output 0 reads newest[-155] to newest[-20]. At maxDelay and maxLength
        // the first read is exactly history[0], so neither limit may be exceeded.
        convolve(table.filter(cell, 0), length, newest - table.delay(cell, 0) - (length - 1), left);
        convolve(table.filter(cell, 1), length, newest - table.delay(cell, 1) - (length - 1),
                 right);
    }

    // Must stay declared before history, whose size is read through this member during
    // construction.
    std::shared_ptr<Shared> shared;
    // The last maxDelay + maxLength - 1 + 64 input samples, oldest first.
    std::vector<float> history;
    std::array<float, kFrames> ramp{};
    std::array<float, kFrames> oldLeft{}, oldRight{};
    int previous = -1; // cell of the previous block, -1 after a reset
    // Inputs and result of the last cell lookup; the null table forces a lookup on the first
    // rendered block.
    const HrtfTable* cellTable = nullptr;
    float cellX = 0.0f, cellY = 0.0f, cellZ = 0.0f;
    int cellOf = -1;
};

class KemarRenderer final : public BinauralRenderer {
public:
    KemarRenderer(std::filesystem::path file, unsigned sampleRate, std::function<void()> beforeLoad)
        : shared(std::make_shared<Shared>()) {
        shared->sampleRate = sampleRate;
        shared->maxLength = hrtfMaxLength(sampleRate);
        shared->maxDelay = hrtfMaxDelay(sampleRate);
        // Started in the body, when shared and cancel already exist, because the thread uses both
        // through this.
        loader = std::thread([this, file = std::move(file), gate = std::move(beforeLoad)] {
            if (gate) gate();
            load(file);
        });
        pthread_setname_np(loader.native_handle(), "qbk-hrtf");
    }

    ~KemarRenderer() override {
        // The thread uses this object, so it has to end first. Only the table build sees the flag;
        // a running beforeLoad or file read is waited for in full.
        cancel.store(true);
        loader.join();
    }

    std::unique_ptr<BinauralEffect> createEffect() override {
        return std::make_unique<KemarEffect>(shared);
    }
    bool ready() const override { return shared->table.load(std::memory_order_acquire) != nullptr; }
    std::string name() const override { return "KEMAR HRTF"; }
    bool mirrorsItself() const override { return true; }
    bool crossfadesMoves() const override { return true; }

private:
    // Loader thread.
    void load(const std::filesystem::path& file) {
        auto key = std::make_pair(file.string(), shared->sampleRate);
        std::shared_ptr<const HrtfTable> table;
        {
            // The lock is not held during the slow build. Two loaders that miss together both
            // build; emplace keeps the first entry and the other goes on with its own table.
            std::lock_guard lock(cacheLock());
            auto it = cache().find(key);
            if (it != cache().end()) table = it->second;
        }
        if (!table) {
            auto start = std::chrono::steady_clock::now();
            std::string error;
            HrirSet set;
            if (readHrtfFile(file, set, error))
                table = buildHrtfTable(set, shared->sampleRate, error, &cancel);
            if (!table) {
                // A cancelled build is an ordinary shutdown and stays out of the log. Failures are
                // not cached, so a later renderer tries the file again.
                if (!cancel.load())
                    log("audio: KEMAR HRTF not loaded from " + file.string() + ": " + error +
                        ", plain pan");
                return;
            }
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char line[160];
            std::snprintf(line, sizeof line,
                          "audio: KEMAR HRTF ready, %d directions, %d taps, %.2f s",
                          table->measurements, table->taps, seconds);
            log(line);
            std::lock_guard lock(cacheLock());
            cache().emplace(key, table);
        }
        // The owner keeps the raw pointer valid for as long as Shared lives. The release store
        // pairs with the acquire loads in apply() and ready(), so whoever sees the pointer also
        // sees the finished table.
        shared->owner = table;
        shared->table.store(table.get(), std::memory_order_release);
    }

    std::shared_ptr<Shared> shared;
    std::atomic<bool> cancel{false};
    std::thread loader;
};

} // namespace

std::unique_ptr<BinauralRenderer> makeKemarRenderer(const std::filesystem::path& sofa,
                                                    unsigned sampleRate,
                                                    std::function<void()> beforeLoad) {
    if (sampleRate == 0) {
        log("audio: no sample rate for the HRTF, plain pan");
        return nullptr;
    }
    std::error_code ec;
    // With the error_code overload a failed lookup counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(sofa, ec)) {
        log("audio: no HRTF file " + sofa.string() + ", plain pan");
        return nullptr;
    }
    if (!looksLikeHrtfFile(sofa)) {
        log("audio: " + sofa.string() + " is not " + hrtfFileKind() + ", plain pan");
        return nullptr;
    }
    return std::make_unique<KemarRenderer>(sofa, sampleRate, std::move(beforeLoad));
}

} // namespace qbk
