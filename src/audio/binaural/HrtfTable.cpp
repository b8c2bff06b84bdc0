#include "audio/binaural/HrtfTable.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <numeric>

namespace qbk {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180.0;

// Leading samples of every filter: room for the left half of the
// fractional-delay kernel, a constant latency common to all directions.
constexpr int kPreRoll = 8;
// Filters end with a half-Hann fade over this many taps.
constexpr int kFadeOut = 16;
// Each grid direction mixes its nearest measured directions.
constexpr int kNeighbours = 3;
static_assert(kNeighbours >= 1);

// In-place radix-2 complex FFT of a fixed power-of-two size.
class Fft {
public:
    explicit Fft(int size) : n(size), twiddle(size / 2), reversed(size) {
        for (int k = 0; k < n / 2; ++k)
            twiddle[k] = std::polar(1.0, -2.0 * kPi * k / n);
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int i = 0; i < n; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            reversed[i] = r;
        }
    }
    int size() const { return n; }

    // The inverse is scaled by 1/n. Butterflies in plain real arithmetic:
    // std::complex multiplication goes through the slow C99 NaN-checking path.
    void transform(std::complex<double>* a, bool inverse) const {
        for (int i = 0; i < n; ++i)
            if (i < reversed[i]) std::swap(a[i], a[reversed[i]]);
        double sign = inverse ? -1.0 : 1.0;
        for (int len = 2; len <= n; len <<= 1) {
            int half = len / 2;
            int step = n / len;
            for (int i = 0; i < n; i += len) {
                for (int j = 0; j < half; ++j) {
                    double wr = twiddle[j * step].real(), wi = sign * twiddle[j * step].imag();
                    auto& lo = a[i + j];
                    auto& hi = a[i + j + half];
                    double vr = hi.real() * wr - hi.imag() * wi;
                    double vi = hi.real() * wi + hi.imag() * wr;
                    double ur = lo.real(), ui = lo.imag();
                    lo = {ur + vr, ui + vi};
                    hi = {ur - vr, ui - vi};
                }
            }
        }
        if (inverse) {
            double scale = 1.0 / n;
            for (int i = 0; i < n; ++i)
                a[i] = {a[i].real() * scale, a[i].imag() * scale};
        }
    }

private:
    int n;
    std::vector<std::complex<double>> twiddle;
    std::vector<int> reversed;
};

int nextPowerOfTwo(int v) {
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// The spectra of two real signals packed as a + ib in one transform `z`:
// a's at k is (z[k] + conj(z[n-k])) / 2, b's is (z[k] - conj(z[n-k])) / 2i.
void unpack(const std::complex<double>* z, int n, int k, std::complex<double>& a,
            std::complex<double>& b) {
    auto x = z[k], y = std::conj(z[(n - k) % n]);
    a = 0.5 * (x + y);
    b = std::complex<double>(0.0, -0.5) * (x - y);
}

// The spectra of `a` and `b` (`length` samples each, zero-padded), packed.
void transformPair(const double* a, const double* b, int length, const Fft& fft,
                   std::vector<std::complex<double>>& work) {
    std::fill(work.begin(), work.end(), std::complex<double>());
    for (int i = 0; i < length && i < fft.size(); ++i)
        work[i] = {a[i], b[i]};
    fft.transform(work.data(), false);
}

// The minimum-phase responses with the magnitudes of `a` and `b` (real
// cepstrum folding), each equalised by the log gain `eq` (per bin), first
// `outLength` samples each. Both go through each transform together, as real
// and imaginary part. `work`, `logA`, `logB` and `eq` have fft.size() entries.
void minimumPhasePair(const double* a, const double* b, int length, const Fft& fft,
                      const std::vector<double>& eq, std::vector<std::complex<double>>& work,
                      std::vector<double>& logA, std::vector<double>& logB, double* outA,
                      double* outB, int outLength) {
    const int n = fft.size();
    transformPair(a, b, length, fft, work);

    // Log magnitudes (from squared ones), floored at -80 dB below each peak:
    // the band above the measured rate's Nyquist is empty and its noise must
    // not shape the phase.
    double peakA = 0, peakB = 0;
    for (int k = 0; k < n; ++k) {
        std::complex<double> sa, sb;
        unpack(work.data(), n, k, sa, sb);
        logA[k] = std::norm(sa);
        logB[k] = std::norm(sb);
        peakA = std::max(peakA, logA[k]);
        peakB = std::max(peakB, logB[k]);
    }
    double floorA = std::max(peakA * 1e-8, 1e-60), floorB = std::max(peakB * 1e-8, 1e-60);
    for (int k = 0; k < n; ++k)
        work[k] = {0.5 * std::log(std::max(logA[k], floorA)) + eq[k],
                   0.5 * std::log(std::max(logB[k], floorB)) + eq[k]};

    // Real cepstra (both real, as the log spectra are even); keep the causal
    // part, doubled.
    fft.transform(work.data(), true);
    for (int i = 1; i < n / 2; ++i)
        work[i] *= 2.0;
    for (int i = n / 2 + 1; i < n; ++i)
        work[i] = 0.0;

    fft.transform(work.data(), false);
    for (int k = 0; k <= n / 2; ++k) {
        int mirror = (n - k) % n;
        std::complex<double> fa, fb, ga, gb;
        unpack(work.data(), n, k, fa, fb);
        unpack(work.data(), n, mirror, ga, gb);
        const std::complex<double> i(0.0, 1.0);
        work[k] = std::exp(fa) + i * std::exp(fb);
        work[mirror] = std::exp(ga) + i * std::exp(gb);
    }
    fft.transform(work.data(), true);
    for (int i = 0; i < outLength; ++i) {
        outA[i] = i < n ? work[i].real() : 0.0;
        outB[i] = i < n ? work[i].imag() : 0.0;
    }
}

// Arrival time of the direct sound: where the response first reaches a
// fraction of its peak, interpolated between samples.
double onset(const std::vector<double>& h) {
    double peak = 0;
    for (double v : h)
        peak = std::max(peak, std::abs(v));
    if (peak <= 0) return 0;
    double threshold = 0.15 * peak;
    for (std::size_t i = 0; i < h.size(); ++i) {
        double a = std::abs(h[i]);
        if (a >= threshold) {
            if (i == 0) return 0;
            double b = std::abs(h[i - 1]);
            return static_cast<double>(i - 1) + (threshold - b) / (a - b);
        }
    }
    return 0;
}

// Resamples every response of the set, keeping its frequency response
// (hence the rate ratio as gain), at soxr's high quality. One resampler for
// all: the responses go through it as one stereo signal, one direction after
// the other with silence between, since designing soxr's filter costs far
// more than running it. Result: [direction][ear][outLength].
bool resampleAll(const HrirSet& set, double toRate, int outLength, std::vector<double>& out) {
    const std::size_t count = static_cast<std::size_t>(set.count());
    const std::size_t length = static_cast<std::size_t>(set.length);
    std::size_t stride = length + std::max<std::size_t>(256, length / 2);
    const double ratio = toRate / set.sampleRate;
    // With a stride that is a whole number of output samples too, every
    // direction is resampled at the same phase, and mirrored directions stay
    // exact mirrors (44.1 to 48 kHz: multiples of 147 in, 160 out).
    auto from = static_cast<long long>(std::llround(set.sampleRate));
    auto to = static_cast<long long>(std::llround(toRate));
    if (from == set.sampleRate && to == toRate) {
        auto period = static_cast<std::size_t>(from / std::gcd(from, to));
        if (period <= 4 * stride) stride = (stride + period - 1) / period * period;
    }
    std::vector<float> in(count * stride * 2, 0.0f);
    for (std::size_t m = 0; m < count; ++m)
        for (std::size_t ear = 0; ear < 2; ++ear)
            for (std::size_t i = 0; i < length; ++i)
                in[((m * stride) + i) * 2 + ear] = set.responses[(m * 2 + ear) * length + i];
    std::size_t capacity = static_cast<std::size_t>(std::ceil(count * stride * ratio)) + 64;
    std::vector<float> buffer(capacity * 2);
    // Fed in slices: handed the whole signal at once, soxr grows its queue
    // step by step, which is slow wherever realloc always moves.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = nullptr;
    soxr_t resampler = soxr_create(set.sampleRate, toRate, 2, &err, &io, &quality, nullptr);
    if (!resampler || err) {
        soxr_delete(resampler);
        return false;
    }
    const std::size_t total = count * stride;
    std::size_t read = 0, done = 0;
    while (done < capacity) {
        std::size_t slice = std::min<std::size_t>(4096, total - read);
        std::size_t used = 0, made = 0;
        // No input (a null pointer) asks for the rest.
        err = soxr_process(resampler, slice ? in.data() + read * 2 : nullptr, slice, &used,
                           buffer.data() + done * 2, capacity - done, &made);
        if (err) {
            soxr_delete(resampler);
            return false;
        }
        read += used;
        done += made;
        if (!slice && !made) break;
    }
    soxr_delete(resampler);
    const double gain = 1.0 / ratio;
    out.assign(count * 2 * outLength, 0.0);
    for (std::size_t m = 0; m < count; ++m) {
        auto first = static_cast<std::size_t>(std::floor(static_cast<double>(m * stride) * ratio));
        for (std::size_t ear = 0; ear < 2; ++ear)
            for (int i = 0; i < outLength && first + i < done; ++i)
                out[(m * 2 + ear) * outLength + i] = buffer[(first + i) * 2 + ear] * gain;
    }
    return true;
}

struct Vec3 {
    double x, y, z;
};

// SOFA's frame: x ahead, y left, z up.
Vec3 unitFromAngles(double azimuthDeg, double elevationDeg) {
    double az = azimuthDeg * kDegree, el = elevationDeg * kDegree;
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

// Windowed-sinc kernel delaying by `shift` samples (kPreRoll <= shift <
// kPreRoll + 1), taps 0 .. 2 * kPreRoll + 1, unit gain at DC.
void fractionalDelay(double shift, double* kernel, int length) {
    double sum = 0;
    double half = kPreRoll + 1.0;
    for (int k = 0; k < length; ++k) {
        double t = k - shift;
        double sinc = t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        double window = std::abs(t) >= half ? 0.0
                                            : 0.42 + 0.5 * std::cos(kPi * t / half) +
                                                  0.08 * std::cos(2 * kPi * t / half);
        kernel[k] = sinc * window;
        sum += kernel[k];
    }
    for (int k = 0; k < length; ++k)
        kernel[k] /= sum;
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

int hrtfTaps(unsigned sampleRate) {
    int taps = static_cast<int>(std::ceil(128.0 * sampleRate / 48000.0));
    return std::max(32, (taps + 7) / 8 * 8);
}

int hrtfMaxDelay(unsigned sampleRate) {
    return static_cast<int>(std::ceil(sampleRate * 0.0015));
}

int HrtfTable::cell(float x, float y, float z) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) x = y = z = 0;
    // Azimuth counter-clockwise from ahead (left positive) as in the data;
    // atan2 is odd in its first argument, so mirrored inputs give mirrored cells.
    float azimuth = std::atan2(-x, -z) / static_cast<float>(kDegree);
    float elevation = std::atan2(y, std::hypot(x, z)) / static_cast<float>(kDegree);
    long row = std::lround((elevation - kElevationMin) / kElevationStep);
    row = std::clamp(row, 0L, static_cast<long>(rows - 1));
    long column = std::lround(azimuth / kAzimuthStep) % columns;
    if (column < 0) column += columns;
    return static_cast<int>(row * columns + column);
}

std::shared_ptr<const HrtfTable> buildHrtfTable(const HrirSet& set, unsigned sampleRate,
                                                std::string& error,
                                                const std::atomic<bool>* cancel) {
    int count = set.count();
    if (sampleRate == 0 || set.sampleRate <= 0 || count == 0 || set.length <= 0 ||
        set.elevation.size() != set.azimuth.size() ||
        set.responses.size() != static_cast<std::size_t>(count) * 2 * set.length) {
        error = "no usable responses";
        return nullptr;
    }

    if (cancelled(cancel)) {
        error = "cancelled";
        return nullptr;
    }
    auto table = std::make_shared<HrtfTable>();
    table->sampleRate = sampleRate;
    table->taps = hrtfTaps(sampleRate);
    table->measurements = count;
    const int taps = table->taps;
    const int maxDelay = hrtfMaxDelay(sampleRate);
    const double ratio = sampleRate / set.sampleRate;

    // 1. Each measured response at our rate: its onset, and its minimum-phase
    //    version, which keeps the magnitude and drops the delay.
    std::vector<double> measuredOnset(static_cast<std::size_t>(count) * 2);
    std::vector<double> measuredFilter(static_cast<std::size_t>(count) * 2 * taps);
    std::vector<Vec3> measuredDirection(count);
    const int resampledLength = static_cast<int>(std::ceil(set.length * ratio));
    std::vector<double> resampled;
    if (ratio == 1.0) {
        resampled.assign(set.responses.begin(), set.responses.end());
    } else if (!resampleAll(set, sampleRate, resampledLength, resampled)) {
        error = "resampling failed";
        return nullptr;
    }
    // The cepstrum wraps around: twice the response length keeps that small.
    const Fft fft(nextPowerOfTwo(std::max(2 * resampledLength, 2 * taps)));
    const int n = fft.size();
    std::vector<std::complex<double>> work(n);
    std::vector<double> logA(n), logB(n), response;
    auto pairOf = [&](int m) {
        return resampled.data() + static_cast<std::size_t>(m) * 2 * resampledLength;
    };

    // Diffuse-field equalisation: the power averaged over every direction
    // and ear is what all responses share (the measuring loudspeaker and
    // microphone, the ear canal), not where a sound comes from. Dividing it
    // out leaves the directional part at unit average power, so a sound keeps
    // its timbre and level when binaural rendering is switched on. Above
    // about 18 kHz the measurements thin out: the gain is held there.
    std::vector<double> diffuse(n / 2 + 1, 0.0);
    for (int m = 0; m < count; ++m) {
        if (cancelled(cancel)) {
            error = "cancelled";
            return nullptr;
        }
        transformPair(pairOf(m), pairOf(m) + resampledLength, resampledLength, fft, work);
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> sa, sb;
            unpack(work.data(), n, k, sa, sb);
            diffuse[k] += std::norm(sa) + std::norm(sb);
        }
    }
    double diffusePeak = *std::max_element(diffuse.begin(), diffuse.end());
    double heldFrom = std::min(18000.0, 0.4 * std::min<double>(set.sampleRate, sampleRate));
    int heldBin = std::min(n / 2, static_cast<int>(heldFrom * n / sampleRate));
    std::vector<double> eq(n);
    for (int k = 0; k <= n / 2; ++k) {
        double power = std::max(diffuse[std::min(k, heldBin)], diffusePeak * 1e-4) / (2.0 * count);
        eq[k] = eq[(n - k) % n] = -0.5 * std::log(power);
    }

    for (int m = 0; m < count; ++m) {
        if (cancelled(cancel)) {
            error = "cancelled";
            return nullptr;
        }
        measuredDirection[m] = unitFromAngles(set.azimuth[m], set.elevation[m]);
        for (int ear = 0; ear < 2; ++ear) {
            // Onsets from the measured samples, so that resampling cannot
            // make two mirrored directions differ.
            std::size_t index = static_cast<std::size_t>(m) * 2 + ear;
            const float* raw = set.responses.data() + index * set.length;
            response.assign(raw, raw + set.length);
            double extra = index < set.delays.size() ? set.delays[index] : 0.0;
            measuredOnset[index] = (onset(response) + extra) * ratio;
        }
        double* filters = measuredFilter.data() + static_cast<std::size_t>(m) * 2 * taps;
        minimumPhasePair(pairOf(m), pairOf(m) + resampledLength, resampledLength, fft, eq, work,
                         logA, logB, filters, filters + taps, taps - kPreRoll);
    }

    // 2. The grid: each direction mixes its nearest measurements, weighted
    //    by inverse cubed angle (a measured direction is taken as is).
    table->rows =
        static_cast<int>((90.0f - HrtfTable::kElevationMin) / HrtfTable::kElevationStep) + 1;
    table->columns = static_cast<int>(360.0f / HrtfTable::kAzimuthStep);
    const int cells = table->rows * table->columns;
    std::vector<double> cellFilter(static_cast<std::size_t>(cells) * 2 * taps, 0.0);
    std::vector<double> cellOnset(static_cast<std::size_t>(cells) * 2, 0.0);
    std::vector<std::pair<double, int>> closeness(count), nearest;
    std::vector<double> weight;
    for (int c = 0; c < cells; ++c) {
        if (cancelled(cancel)) {
            error = "cancelled";
            return nullptr;
        }
        int row = c / table->columns, column = c % table->columns;
        Vec3 d = unitFromAngles(column * HrtfTable::kAzimuthStep,
                                HrtfTable::kElevationMin + row * HrtfTable::kElevationStep);
        // The nearest few, plus any as near as the last of them: breaking a
        // tie by index would treat mirrored directions differently.
        for (int m = 0; m < count; ++m) {
            const Vec3& v = measuredDirection[m];
            closeness[m] = {d.x * v.x + d.y * v.y + d.z * v.z, m};
        }
        const int last = std::min(kNeighbours, count) - 1;
        std::nth_element(closeness.begin(), closeness.begin() + last, closeness.end(),
                         std::greater<>());
        double cutoff = closeness[last].first - 1e-7;
        nearest.clear();
        for (const auto& [cosine, m] : closeness)
            if (cosine >= cutoff) nearest.emplace_back(std::acos(std::clamp(cosine, -1.0, 1.0)), m);
        std::sort(nearest.begin(), nearest.end());
        int found = static_cast<int>(nearest.size());
        weight.assign(found, 0.0);
        double total = 0;
        if (nearest[0].first < 1e-4) {
            weight[0] = total = 1;
            found = 1;
        } else {
            for (int i = 0; i < found; ++i) {
                weight[i] = 1.0 / std::pow(nearest[i].first, 3);
                total += weight[i];
            }
        }
        for (int i = 0; i < found; ++i) {
            double w = weight[i] / total;
            for (int ear = 0; ear < 2; ++ear) {
                std::size_t from = static_cast<std::size_t>(nearest[i].second) * 2 + ear;
                std::size_t to = static_cast<std::size_t>(c) * 2 + ear;
                cellOnset[to] += w * measuredOnset[from];
                for (int k = 0; k < taps; ++k)
                    cellFilter[to * taps + k] += w * measuredFilter[from * taps + k];
            }
        }
    }

    // 3. Delays relative to the earliest arrival anywhere: whole samples go
    //    to the convolution's read position, the fraction into the filter.
    double earliest = *std::min_element(cellOnset.begin(), cellOnset.end());
    const std::size_t filterCount = static_cast<std::size_t>(cells) * 2;
    std::vector<double> shapedAll(filterCount * taps);
    std::vector<int> wholeAll(filterCount);
    const int kernelLength = 2 * kPreRoll + 2;
    std::vector<double> kernel(kernelLength);
    for (std::size_t f = 0; f < filterCount; ++f) {
        double delay = std::clamp(cellOnset[f] - earliest, 0.0, static_cast<double>(maxDelay));
        int whole = std::min(static_cast<int>(std::floor(delay)), maxDelay);
        fractionalDelay(kPreRoll + (delay - whole), kernel.data(), kernelLength);
        const double* mp = cellFilter.data() + f * taps;
        double* shaped = shapedAll.data() + f * taps;
        for (int k = 0; k < taps; ++k) {
            double sum = 0;
            for (int i = 0; i < kernelLength && i <= k; ++i)
                sum += kernel[i] * mp[k - i];
            shaped[k] = sum;
        }
        for (int k = 0; k < kFadeOut; ++k)
            shaped[taps - kFadeOut + k] *= 0.5 + 0.5 * std::cos(kPi * (k + 1) / (kFadeOut + 1));
        wholeAll[f] = whole;
    }

    // 4. Each ear's filter averaged with the other ear's at the mirrored
    //    direction, both delays kept: the earlier one becomes the read
    //    position, the gap a shift inside the longer filter.
    auto mirrorOf = [&](int c) {
        int row = c / table->columns, column = c % table->columns;
        return row * table->columns + (table->columns - column) % table->columns;
    };
    int gap = 0;
    for (int c = 0; c < cells; ++c)
        for (int ear = 0; ear < 2; ++ear)
            gap = std::max(gap,
                           std::abs(wholeAll[static_cast<std::size_t>(c) * 2 + ear] -
                                    wholeAll[static_cast<std::size_t>(mirrorOf(c)) * 2 + 1 - ear]));
    const int length = (taps + gap + 7) / 8 * 8;
    table->length = length;
    table->filters.assign(filterCount * length, 0.0f);
    table->delays.assign(filterCount, 0);
    std::vector<double> sum(length);
    for (int c = 0; c < cells; ++c) {
        for (int ear = 0; ear < 2; ++ear) {
            std::size_t f = static_cast<std::size_t>(c) * 2 + ear;
            std::size_t g = static_cast<std::size_t>(mirrorOf(c)) * 2 + 1 - ear;
            int start = std::min(wholeAll[f], wholeAll[g]);
            std::fill(sum.begin(), sum.end(), 0.0);
            for (std::size_t from : {f, g}) {
                int shift = wholeAll[from] - start;
                for (int k = 0; k < taps; ++k)
                    sum[shift + k] += 0.5 * shapedAll[from * taps + k];
            }
            float* out = table->filters.data() + f * length;
            for (int k = 0; k < length; ++k)
                out[k] = static_cast<float>(sum[length - 1 - k]);
            table->delays[f] = start;
        }
    }
    return table;
}

} // namespace qbk
