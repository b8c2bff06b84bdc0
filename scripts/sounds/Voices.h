/*
 * Renders crowd noises offline, each generator building one finished buffer from random draws and
 * a few time envelopes. `talker` and `shout` own a `Voice` and call its `next` once per frame,
 * passing pitch and vowel while the voice keeps oscillator, filter and formant state between
 * calls. `startAt` should come before the first `next`, or the formants glide in from neutral
 * defaults. `applause` uses no voice: it filters noise into one short clap per person and mixes
 * copies of it along the timeline.
 */
#pragma once
// Formant voices for crowds: murmur, cheers, boos and the odd animal. A voice
// is a band-limited glottal sawtooth with a little breath, shaped by three
// band-pass formants that glide between vowels.

#include "Dsp.h"

namespace synth {

struct Vowel {
    double f1, f2, f3;
};

// Rough adult formant centres (Hz).
inline constexpr Vowel kVowelA{780, 1250, 2550};
inline constexpr Vowel kVowelE{520, 1850, 2550};
inline constexpr Vowel kVowelI{320, 2250, 2950};
inline constexpr Vowel kVowelO{480, 850, 2450};
inline constexpr Vowel kVowelU{330, 760, 2350};
inline constexpr Vowel kVowelSchwa{560, 1480, 2500};
inline constexpr Vowel kVowelAe{700, 1700, 2500};
// `talker` picks from this table with `rng.below(7)`, so that 7 has to change together with the
// number of entries.
inline constexpr Vowel kVowels[] = {kVowelA, kVowelE,     kVowelI, kVowelO,
                                    kVowelU, kVowelSchwa, kVowelAe};

class Voice {
public:
    // `size` multiplies the formant frequencies, so a larger factor gives higher formants and a
    // smaller-sounding speaker; pitch is not affected.
    explicit Voice(double sizeFactor = 1.0) : size(sizeFactor) {
        tilt.set(1400.0);
        breathTone.set(2000.0, 0.7);
    }

    // One sample: `hz` pitch, `vowel` target formants, `breath` 0..1 noise share.
    double next(Rng& rng, double hz, const Vowel& vowel, double breath) {
        const double target[3] = {vowel.f1 * size, vowel.f2 * size, vowel.f3 * size};
        // Each sample closes 0.12 % of the remaining distance, so about 63 % of a vowel change is
        // done after 833 samples. This keeps vowel switches free of jumps.
        for (int i = 0; i < 3; ++i)
            cur[i] += (target[i] - cur[i]) * 0.0012;
        // Coefficients are refreshed on every 16th sample only. The counter starts at 0, so the
        // first call sets the filters before they are used.
        if (counter++ % 16 == 0) {
            for (int i = 0; i < 3; ++i)
                f[i].set(cur[i], cur[i] / (60.0 + 25.0 * i));
        }
        const double glottal = tilt.lp(saw.next(hz));
        const double noise = breathTone.bp(rng.bipolar());
        // A `breath` of 0.12 gives 0.88 of the sawtooth plus 0.24 of the noise.
        const double src = glottal * (1.0 - breath) + noise * breath * 2.0;
        return f[0].bpNorm(src) + 0.55 * f[1].bpNorm(src) + 0.25 * f[2].bpNorm(src);
    }

    // Jumps straight to a vowel with no glide. Oscillator and filter states stay as they are, and
    // the filters take the new centres at their next refresh.
    void startAt(const Vowel& v) {
        cur[0] = v.f1 * size;
        cur[1] = v.f2 * size;
        cur[2] = v.f3 * size;
    }

private:
    double size;
    Saw saw;
    OnePole tilt;
    Svf breathTone;
    Svf f[3];
    double cur[3] = {500, 1500, 2500};
    unsigned counter = 0;
};

// A talker in a crowd: phrases of syllables with falling intonation and
// pauses between them. Mono, `seconds` long.
inline Buf talker(Rng& rng, double seconds, double pitch, double size) {
    Buf out = silence(seconds);
    Voice voice(size);
    Drift wobble(rng, 0.35);
    // A random delay before the first phrase; if it exceeds `seconds`, the buffer stays silent.
    double t = rng.range(0.0, 1.5);
    while (t < seconds) {
        const int syllables = 3 + rng.below(9);
        const double phraseStart = t;
        double phraseLen = 0.0;
        struct Syl {
            double start, len;
            Vowel v;
            double loud;
        };
        std::vector<Syl> syls;
        for (int s = 0; s < syllables; ++s) {
            const double len = rng.range(0.11, 0.28);
            syls.push_back(
                {phraseStart + phraseLen, len, kVowels[rng.below(7)], rng.range(0.5, 1.0)});
            // The gap after a syllable counts towards the phrase but not towards `len`, so the
            // envelope below is zero during it.
            phraseLen += len + rng.range(0.0, 0.05);
        }
        const size_t a = frames(phraseStart);
        // A phrase that runs past the end is cut off here.
        const size_t b = std::min(out.size(), frames(phraseStart + phraseLen));
        size_t si = 0;
        voice.startAt(syls[0].v);
        for (size_t i = a; i < b; ++i) {
            const double time = static_cast<double>(i) / kRate;
            // Syllables are stored in time order, so the index only moves forward.
            while (si + 1 < syls.size() && time >= syls[si + 1].start)
                ++si;
            const Syl& s = syls[si];
            const double x = (time - s.start) / s.len;
            // A half sine starts and ends each syllable at zero, which avoids clicks.
            const double env = x < 1.0 ? std::sin(kPi * clamp01(x)) * s.loud : 0.0;
            const double progress = (time - phraseStart) / phraseLen;
            // Pitch falls from 1.12 to 0.87 times `pitch` over the phrase: 112 to 87 Hz for 100
            // Hz.
            const double hz = pitch * (1.12 - 0.25 * progress) * (1.0 + 0.06 * wobble.next());
            // The voice runs through the gaps as well, so its formants keep gliding while the
            // output is silent.
            out[i] = env * voice.next(rng, hz, s.v, 0.12);
        }
        t = phraseStart + phraseLen + rng.range(0.25, 1.4);
    }
    return out;
}

// One shout ("yeah", "hey", "woo", "boo"): a vowel glide with a pitch arc.
struct ShoutShape {
    Vowel from, to;
    double pitchStart, pitchPeak, pitchEnd;
    double seconds;
    double vibrato; // relative depth
    double breath;
};

inline Buf shout(Rng& rng, const ShoutShape& s, double size) {
    Buf out = silence(s.seconds);
    Voice voice(size);
    voice.startAt(s.from);
    Sine vib;
    const double vibRate = rng.range(4.5, 6.5);
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n);
        // Pitch climbs to its peak over the first 30 % and falls to `pitchEnd` over the rest;
        // vibrato fades in during the first third.
        const double hz =
            (x < 0.3 ? s.pitchStart + (s.pitchPeak - s.pitchStart) * smooth(x / 0.3)
                     : s.pitchPeak + (s.pitchEnd - s.pitchPeak) * smooth((x - 0.3) / 0.7)) *
            (1.0 + s.vibrato * vib.next(vibRate) * smooth(x * 3.0));
        // The vowel glide is complete at x = 0.625, and the voice's own smoothing lags a little
        // behind it.
        const double m = smooth(x * 1.6);
        const Vowel v{s.from.f1 + (s.to.f1 - s.from.f1) * m, s.from.f2 + (s.to.f2 - s.from.f2) * m,
                      s.from.f3 + (s.to.f3 - s.from.f3) * m};
        const double env = smooth(x / 0.08) * (x > 0.7 ? smooth((1.0 - x) / 0.3) : 1.0);
        out[i] = env * voice.next(rng, hz, v, s.breath);
    }
    return out;
}

// Applause: `clappers` people clapping at their own pace for `seconds`,
// starting within `spread` seconds and thinning out over the last third.
inline Stereo applause(Rng& rng, double seconds, int clappers, double spread) {
    Stereo out(frames(seconds));
    for (int c = 0; c < clappers; ++c) {
        const double pan = rng.range(-0.9, 0.9);
        const double rate = rng.range(3.2, 5.2);
        const double hz = rng.range(900.0, 2600.0);
        const double stop = seconds * rng.range(0.55, 0.95);
        const double loud = rng.range(0.4, 1.0);
        Svf body;
        body.set(hz, 1.6);
        // One clap is rendered per person and reused; only its loudness varies from hit to hit.
        Buf clap = silence(0.05);
        for (size_t i = 0; i < clap.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // With a 7 ms decay the clap is down to about 0.0008 at the end of its 50 ms, so the
            // cut is inaudible.
            clap[i] = body.bpNorm(rng.bipolar()) * std::exp(-t / 0.007);
        }
        // Each gap varies by 10 % either way: at 4 claps a second, 0.225 to 0.275 s.
        for (double t = rng.range(0.0, spread); t < stop; t += (1.0 / rate) * rng.range(0.9, 1.1)) {
            const double fade =
                t > stop * 0.6 ? 1.0 - smooth((t - stop * 0.6) / (stop * 0.4)) : 1.0;
            mixInto(out, clap, t, loud * fade * rng.range(0.7, 1.0), pan);
        }
    }
    // Holds the result to exactly the requested length, whatever the mixing did to it.
    out.l.resize(frames(seconds));
    out.r.resize(frames(seconds));
    return out;
}

} // namespace synth
