#pragma once
// Small synthesis toolkit for the sound generator. Everything is double
// precision at 48 kHz and fully deterministic: every random number comes from
// a seeded Rng, never from the clock or the system.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

using Buf = std::vector<double>;

struct Stereo {
    Buf l, r;
    explicit Stereo(size_t n = 0) : l(n, 0.0), r(n, 0.0) {}
    size_t size() const { return l.size(); }
};

inline size_t frames(double seconds) {
    return static_cast<size_t>(std::lround(seconds * kRate));
}
inline Buf silence(double seconds) {
    return Buf(frames(seconds), 0.0);
}

// splitmix64: tiny, fast and identical on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double bipolar() { return 2.0 * uniform() - 1.0; }
    int below(int n) { return static_cast<int>(uniform() * n); }
    // Sum of four uniforms: a cheap bell curve with unit variance.
    double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }

private:
    uint64_t state;
};

inline double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}
inline double noteHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}
inline double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
// Smooth 0..1 ramp.
inline double smooth(double x) {
    x = clamp01(x);
    return x * x * (3.0 - 2.0 * x);
}
// Fast attack, exponential decay; t in seconds.
inline double pluckEnv(double t, double attack, double tau) {
    if (t < 0.0) return 0.0;
    if (t < attack) return smooth(t / attack);
    return std::exp(-(t - attack) / tau);
}

// Topology-preserving state-variable filter (Simper). Stable under per-sample
// cutoff modulation, which the voices and sweeps rely on.
class Svf {
public:
    void set(double hz, double q) {
        hz = std::clamp(hz, 10.0, kRate * 0.45);
        const double g = std::tan(kPi * hz / kRate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void run(double x) {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        low = v2;
        band = v1;
        high = x - k * v1 - v2;
    }
    double lp(double x) { return run(x), low; }
    double bp(double x) { return run(x), band; }
    double hp(double x) { return run(x), high; }
    // Band-pass normalised to unity gain at the centre.
    double bpNorm(double x) { return run(x), band * k; }

    double low = 0, band = 0, high = 0;

private:
    double k = 1, a1 = 0, a2 = 0, a3 = 0, ic1 = 0, ic2 = 0;
};

class OnePole {
public:
    void set(double hz) { a = std::exp(-kTwoPi * hz / kRate); }
    double lp(double x) { return y = x + a * (y - x); }
    double hp(double x) { return x - lp(x); }

private:
    double a = 0, y = 0;
};

// Band-limited sawtooth (polyBLEP); phase in cycles.
class Saw {
public:
    double next(double hz) {
        const double dt = hz / kRate;
        double v = 2.0 * phase - 1.0;
        v -= blep(phase, dt);
        phase += dt;
        if (phase >= 1.0) phase -= 1.0;
        return v;
    }
    double phase = 0.0;

private:
    static double blep(double t, double dt) {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt) {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    }
};

class Sine {
public:
    double next(double hz) {
        const double v = std::sin(kTwoPi * phase);
        phase += hz / kRate;
        phase -= std::floor(phase);
        return v;
    }
    double phase = 0.0;
};

// Smoothly wandering value in -1..1: random targets every `period` seconds,
// cosine-interpolated.
class Drift {
public:
    Drift(Rng& rng, double period) : rng(rng), step(1.0 / (period * kRate)) {
        a = rng.bipolar();
        b = rng.bipolar();
    }
    double next() {
        const double v = a + (b - a) * (0.5 - 0.5 * std::cos(kPi * pos));
        pos += step;
        if (pos >= 1.0) {
            pos -= 1.0;
            a = b;
            b = rng.bipolar();
        }
        return v;
    }

private:
    Rng& rng;
    double step, pos = 0.0, a, b;
};

// Karplus-Strong string with a one-zero loss filter; `decay` per period.
inline Buf pluck(Rng& rng, double hz, double seconds, double decay, double brightness) {
    Buf out = silence(seconds);
    const size_t period = std::max<size_t>(2, static_cast<size_t>(std::lround(kRate / hz)));
    Buf line(period);
    OnePole tone;
    tone.set(800.0 + 8000.0 * brightness);
    for (auto& v : line)
        v = tone.lp(rng.bipolar());
    size_t idx = 0;
    double prev = 0.0;
    for (auto& o : out) {
        const double cur = line[idx];
        o = cur;
        line[idx] = decay * (0.5 * (cur + prev));
        prev = cur;
        idx = (idx + 1) % period;
    }
    return out;
}

// Freeverb-style stereo reverb. With `circular` the buffer is treated as a
// loop: it runs over the material twice and keeps the second pass, so the
// tail of the end rings on into the start and the loop has no seam.
class Reverb {
public:
    Reverb(double roomSize, double damping) {
        static const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const int passes[4] = {556, 441, 341, 225};
        const double scale = kRate / 44100.0;
        for (int ch = 0; ch < 2; ++ch) {
            const int spread = ch ? 23 : 0;
            for (int i = 0; i < 8; ++i)
                comb[ch][i].buf.assign(static_cast<size_t>((combs[i] + spread) * scale), 0.0);
            for (int i = 0; i < 4; ++i)
                allpass[ch][i].buf.assign(static_cast<size_t>((passes[i] + spread) * scale), 0.0);
        }
        feedback = 0.7 + 0.28 * roomSize;
        damp = damping * 0.4;
    }

    // Adds wet signal from the mono sum of `in` into `out` at `wet` gain.
    void apply(Stereo& sig, double wet, bool circular) {
        const size_t n = sig.size();
        Stereo wetOut(n);
        const int passesWanted = circular ? 2 : 1;
        for (int pass = 0; pass < passesWanted; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                const double x = (sig.l[i] + sig.r[i]) * 0.015;
                for (int ch = 0; ch < 2; ++ch) {
                    double acc = 0.0;
                    for (auto& c : comb[ch])
                        acc += c.run(x, feedback, damp);
                    for (auto& a : allpass[ch])
                        acc = a.run(acc);
                    (ch ? wetOut.r : wetOut.l)[i] = acc;
                }
            }
        }
        for (size_t i = 0; i < n; ++i) {
            sig.l[i] += wet * wetOut.l[i];
            sig.r[i] += wet * wetOut.r[i];
        }
    }

private:
    struct Comb {
        Buf buf;
        size_t pos = 0;
        double store = 0.0;
        double run(double x, double fb, double damp) {
            const double y = buf[pos];
            store = y * (1.0 - damp) + store * damp;
            buf[pos] = x + store * fb;
            if (++pos == buf.size()) pos = 0;
            return y;
        }
    };
    struct Allpass {
        Buf buf;
        size_t pos = 0;
        double run(double x) {
            const double b = buf[pos];
            const double y = b - x;
            buf[pos] = x + b * 0.5;
            if (++pos == buf.size()) pos = 0;
            return y;
        }
    };
    Comb comb[2][8];
    Allpass allpass[2][4];
    double feedback, damp;
};

inline Stereo toStereo(const Buf& mono, double pan = 0.0) {
    Stereo s(mono.size());
    const double l = std::cos((pan + 1.0) * kPi / 4.0), r = std::sin((pan + 1.0) * kPi / 4.0);
    for (size_t i = 0; i < mono.size(); ++i) {
        s.l[i] = mono[i] * l * 1.41421356;
        s.r[i] = mono[i] * r * 1.41421356;
    }
    return s;
}

// Adds `in` into `out` at `atSeconds`, growing `out` when needed (or wrapping
// around when `wrap`, for loops).
inline void mixInto(Buf& out, const Buf& in, double atSeconds, double gain = 1.0,
                    bool wrap = false) {
    const size_t at = frames(atSeconds);
    if (!wrap && out.size() < at + in.size()) out.resize(at + in.size(), 0.0);
    for (size_t i = 0; i < in.size(); ++i)
        out[(at + i) % out.size()] += gain * in[i];
}
inline void mixInto(Stereo& out, const Buf& in, double atSeconds, double gain, double pan,
                    bool wrap = false) {
    const double l = std::cos((pan + 1.0) * kPi / 4.0) * 1.41421356;
    const double r = std::sin((pan + 1.0) * kPi / 4.0) * 1.41421356;
    mixInto(out.l, in, atSeconds, gain * l, wrap);
    mixInto(out.r, in, atSeconds, gain * r, wrap);
}

// Turns a rendering of loopSeconds + fadeSeconds into a seamless loop of
// loopSeconds: the extra tail is cross-faded (equal power) into the start.
inline Buf loopCrossfade(const Buf& x, double fadeSeconds) {
    const size_t fade = frames(fadeSeconds);
    const size_t n = x.size() - fade;
    Buf out(x.begin(), x.begin() + static_cast<long>(n));
    for (size_t i = 0; i < fade; ++i) {
        const double w = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
        out[i] = x[i] * std::sin(w * kPi / 2.0) + x[n + i] * std::cos(w * kPi / 2.0);
    }
    return out;
}

inline void fadeEdges(Buf& x, double inSeconds, double outSeconds) {
    const size_t fi = std::min(frames(inSeconds), x.size());
    const size_t fo = std::min(frames(outSeconds), x.size());
    for (size_t i = 0; i < fi; ++i)
        x[i] *= smooth(static_cast<double>(i) / fi);
    for (size_t i = 0; i < fo; ++i)
        x[x.size() - 1 - i] *= smooth(static_cast<double>(i) / fo);
}

inline double peakOf(const Buf& x) {
    double p = 0.0;
    for (double v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

inline void scale(Buf& x, double g) {
    for (auto& v : x)
        v *= g;
}

} // namespace synth
