// Synthesises every sound of the program into a Sounds folder, as 48 kHz
// 16-bit FLAC. Deterministic: each sound has its own fixed seed, so a run on
// the same Debian release reproduces the committed files sample for sample.
//
//   make-sounds-bin <out-dir>            write every sound
//   make-sounds-bin --compare <a> <b>    compare the samples of two folders

#include "Dsp.h"
#include "Voices.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace synth;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- menus

// Takes the hiss off the very top (four poles at `hz`); a crowd heard from
// the shooting line has little above it, and the files stay small. For a
// loop the filter runs over it twice and keeps the second pass, so that its
// state at the start is the one the end leaves.
void soften(Stereo& s, double hz, bool loop = false) {
    // Both filters are built anew for each channel, so the left channel's history never reaches
    // the right one.
    for (Buf* ch : {&s.l, &s.r}) {
        Svf a, b;
        // 0.54 and 1.31 are the rounded section Qs of a fourth-order Butterworth low-pass: the
        // pair stays flat up to `hz` and then falls steeply. Changed singly, they would leave a
        // bump or a sag near the cutoff.
        a.set(hz, 0.54);
        b.set(hz, 1.31);
        if (loop)
            for (double v : *ch)
                b.lp(a.lp(v));
        for (auto& v : *ch)
            v = b.lp(a.lp(v));
    }
}

// The pitch also serves as the noise seed, so move_up (1560) and move_down (1250) get different
// but repeatable clicks. Retuning a tick therefore changes its noise as well.
Buf tick(double hz, double brightness) {
    Buf out = silence(0.07);
    Svf click;
    click.set(4200.0, 2.0);
    Rng rng(static_cast<uint64_t>(hz));
    OnePole soft;
    soft.set(6000.0);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Two decaying sines: the upper one sits at an inharmonic 2.76 times the pitch (1560 Hz
        // gives about 4306 Hz) and dies twice as fast, so the tick starts hard and ends round.
        const double body = std::sin(kTwoPi * hz * t) * pluckEnv(t, 0.0006, 0.009) +
                            0.3 * std::sin(kTwoPi * hz * 2.76 * t) * pluckEnv(t, 0.0006, 0.004);
        // The noise falls with a 1.2 ms time constant and is below 2 % after 5 ms, so `brightness`
        // shapes just the attack and leaves the tone alone.
        const double noise = brightness * click.bpNorm(rng.bipolar()) * std::exp(-t / 0.0012);
        out[i] = soft.lp(body + noise);
    }
    return out;
}

Buf edge() {
    Buf out = silence(0.26);
    Rng rng(7);
    Svf dull;
    dull.set(550.0, 0.8);
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The pitch drops from 158 Hz towards 78 Hz; after 30 ms it is at about 107 Hz. That quick
        // fall is what makes the sound a thud instead of a steady hum.
        const double hz = 78.0 + 80.0 * std::exp(-t / 0.03);
        // Phase is summed in cycles, sample by sample, because the pitch moves. Using sin(2 pi *
        // hz * t) with a changing hz would bend the pitch by more than the formula above says. The
        // other gliding sounds do the same.
        phase += hz / kRate;
        out[i] = std::sin(kTwoPi * phase) * pluckEnv(t, 0.002, 0.055) +
                 0.45 * dull.lp(rng.bipolar()) * pluckEnv(t, 0.001, 0.014) +
                 0.22 * std::sin(kTwoPi * 415.0 * t) * pluckEnv(t, 0.001, 0.02);
    }
    return out;
}

Buf select() {
    Buf out = silence(0.16);
    Rng rng(11);
    Svf air;
    air.set(3500.0, 0.7);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A click of high-passed noise over three sines close to a 1:2:3 ratio (1318.5, 2637 and
        // 3951 Hz). The middle one is given the longest decay, so it is the pitch that lingers.
        out[i] = 0.6 * air.hp(rng.bipolar()) * std::exp(-t / 0.0014) +
                 0.5 * std::sin(kTwoPi * 2637.0 * t) * pluckEnv(t, 0.0008, 0.04) +
                 0.25 * std::sin(kTwoPi * 3951.0 * t) * pluckEnv(t, 0.0008, 0.022) +
                 0.32 * std::sin(kTwoPi * 1318.5 * t) * pluckEnv(t, 0.0008, 0.03);
    }
    return out;
}

// Electric-piano-like FM note: 1:1 carrier and modulator, index falling.
Buf epNote(double hz, double seconds, double velocity) {
    // The buffer runs 1.6 s past the held part, to give the release room to die away. Callers that
    // place notes in time must count on that tail overlapping the next notes.
    Buf out = silence(seconds + 1.6);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Velocity drives the modulation index as well as the level, so harder notes are brighter
        // too. At 0.8 the index falls from 1.19 towards the floor of 0.15, which keeps a little
        // colour in the tail.
        const double index = 1.3 * velocity * std::exp(-t / 0.35) + 0.15;
        const double mod = std::sin(kTwoPi * hz * t) * index;
        // Once the held time is over a second decay multiplies the first. It starts at exactly 1
        // when t equals `seconds`, so there is no step at the join.
        const double env =
            pluckEnv(t, 0.004, 0.9) * (t > seconds ? std::exp(-(t - seconds) / 0.25) : 1.0);
        out[i] = velocity * env *
                 (std::sin(kTwoPi * hz * t + mod) +
                  0.12 * std::sin(kTwoPi * hz * 4.0 * t) * std::exp(-t / 0.05));
    }
    // An exponential never quite reaches zero, so the last 0.3 s is faded to end the buffer
    // without a click.
    fadeEdges(out, 0.0, 0.3);
    return out;
}

// Warm pad note: three detuned partial stacks with a slow swell.
Buf padNote(double hz, double seconds, double detune, double phase0) {
    const double attack = 1.1, release = 1.8;
    Buf out = silence(seconds + release);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The code relies on smooth() holding at 1 once its argument passes 1, since t / attack
        // keeps growing through the whole note.
        double env = smooth(t / attack);
        // The time constant is a third of the release, which leaves about 5 % at the end of the
        // buffer. The closing fade below takes care of that remainder.
        if (t > seconds) env *= std::exp(-(t - seconds) / (release / 3.0));
        double v = 0.0;
        for (int k = 0; k < 3; ++k) {
            // k - 1 gives -1, 0 and 1, so the stacks sit evenly around the note. With a detune of
            // 0.0025, 440 Hz becomes 438.9, 440 and 441.1 Hz, and neighbours beat about once a
            // second.
            const double f = hz * (1.0 + detune * (k - 1));
            // Adding k to the phase keeps the three fundamentals from starting in step, which
            // would give each note the same strong peak at its beginning.
            v += std::sin(kTwoPi * f * t + phase0 + k) + 0.18 * std::sin(kTwoPi * 2.0 * f * t) +
                 0.05 * std::sin(kTwoPi * 3.0 * f * t);
        }
        out[i] = env * v / 3.0;
    }
    fadeEdges(out, 0.0, 0.5);
    return out;
}

Stereo menuMusic() {
    // 90 beats per minute, 12 bars of 4 beats: exactly 32 s, so every note
    // lands on the same sample in each pass of the loop.
    const double beat = 60.0 / 90.0, bar = 4.0 * beat;
    const double length = 12.0 * bar;
    Stereo mix(frames(length));
    // One generator serves the whole piece, so the draws below depend on their order. An added or
    // removed draw changes every random choice that follows it.
    Rng rng(2024);
    // Each chord lasts two bars: root for the bass, then the voicing (MIDI).
    struct Chord {
        int root;
        std::vector<int> notes;
    };
    // Six chords of two bars fill the 12 bars of `length`. Adding or dropping a chord means
    // changing the loop bound below and the length together.
    const Chord chords[6] = {
        {41, {53, 57, 60, 64}},     // Fmaj7
        {40, {52, 55, 59, 62}},     // Em7
        {38, {50, 53, 57, 60, 64}}, // Dm9
        {36, {48, 52, 55, 59}},     // Cmaj7
        {45, {52, 57, 60, 64}},     // Am7
        {43, {50, 55, 60, 62}},     // Gsus4 add9
    };
    for (int c = 0; c < 6; ++c) {
        // Chords start 5.33 s apart; the last one starts at 26.67 s. Its pad rings to about 33.8
        // s, past the 32 s loop, which is why the mixInto calls here pass a final `true` that the
        // one-shot sounds leave out.
        const double at = c * 2.0 * bar;
        const Chord& ch = chords[c];
        for (size_t k = 0; k < ch.notes.size(); ++k) {
            const Buf pad = padNote(noteHz(ch.notes[k]), 2.0 * bar, 0.0025, k * 0.7);
            // Spreads the voicing from -0.25 for the lowest note to +0.25 for the highest; four
            // notes land at -0.25, -0.08, 0.08 and 0.25. A chord needs at least two notes, as one
            // alone would give 0/0.
            const double pan = (static_cast<double>(k) / (ch.notes.size() - 1) - 0.5) * 0.5;
            mixInto(mix, pad, at, 0.05, pan, true);
        }
        // Soft sine bass, root then fifth.
        for (int h = 0; h < 4; ++h) {
            // Even steps play the root and odd steps the note seven semitones up, so Fmaj7
            // alternates MIDI 41 and 48.
            const int note = ch.root + ((h % 2) ? 7 : 0);
            // Each bass note fills exactly its two beats and fades to nothing over the last 0.25
            // s, so neighbours never sound together and the low end stays clear.
            Buf bass = silence(2.0 * beat);
            for (size_t i = 0; i < bass.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                bass[i] = std::sin(kTwoPi * noteHz(note) * t) * smooth(t / 0.03) *
                          smooth((2.0 * beat - t) / 0.25);
            }
            mixInto(mix, bass, at + h * 2.0 * beat, 0.16, 0.0, true);
        }
        // Arpeggio in eighths over the chord an octave up, a few notes left out.
        for (int e = 0; e < 16; ++e) {
            // Steps 7 and 15 are rests in each chord; steps 3 and 11 are dropped half the time.
            // The test short-circuits, so a random number is drawn for steps 3 and 11 alone.
            if (e % 8 == 7 || (e % 4 == 3 && rng.uniform() < 0.5)) continue;
            // Even steps climb the chord in order and odd steps pick a tone at random. A four-note
            // chord gives tones 0, 1, 2, 3 on steps 0, 2, 4, 6 and then starts over; the five-note
            // Dm9 wraps later.
            const size_t idx = static_cast<size_t>(e % 2 == 0 ? (e / 2) % ch.notes.size()
                                                              : rng.below(ch.notes.size()));
            // Everything sits an octave above the voicing, and steps 4 and 12 jump one octave
            // further.
            const int note = ch.notes[idx] + 12 + ((e % 8 == 4) ? 12 : 0);
            // Every fourth eighth, that is every second beat, is accented at 0.8 against 0.55,
            // then varied by up to 15 % downwards so that the pattern does not sound mechanical.
            const double vel = (e % 4 == 0 ? 0.8 : 0.55) * rng.range(0.85, 1.0);
            const Buf ep = epNote(noteHz(note), beat * 0.45, vel);
            mixInto(mix, ep, at + e * beat / 2.0, 0.085, rng.range(-0.45, 0.45), true);
        }
        // A slow melody note per bar on the first chord tone above the arpeggio.
        for (int b = 0; b < 2; ++b) {
            // Adding the chord number to the index moves the melody's starting tone along from
            // chord to chord. For Am7 (c = 4) the bars take tones 0 and 2, MIDI 52 and 60, raised
            // two octaves to 76 and 84.
            const int note = ch.notes[(b * 2 + c) % ch.notes.size()] + 24;
            const Buf bell = epNote(noteHz(note), bar * 0.8, 0.45);
            // The second bar's note enters 1.5 beats late, which keeps the melody from falling on
            // the downbeat each time.
            mixInto(mix, bell, at + b * bar + beat * (b ? 1.5 : 0.0), 0.05, 0.15, true);
        }
    }
    // The reverb comes before the softening so that its tail loses the top as well. Both steps are
    // run in their loop form; a plain pass would start from silence and be heard as a seam.
    Reverb verb(0.82, 0.55);
    verb.apply(mix, 0.8, true);
    soften(mix, 7500.0, true);
    return mix;
}

// ---------------------------------------------------------------- casino

// Marimba-like mallet note.
Buf mallet(double hz, double seconds, double decay) {
    Buf out = silence(seconds);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The higher a partial, the sooner it goes: `decay`, then 15 % of it, then a fixed 4 ms
        // knock. The top one lies at 9.2 times the pitch, so notes above about 2600 Hz would push
        // it past half the sample rate and alias.
        out[i] = std::sin(kTwoPi * hz * t) * pluckEnv(t, 0.002, decay) +
                 0.3 * std::sin(kTwoPi * hz * 3.93 * t) * pluckEnv(t, 0.001, decay * 0.15) +
                 0.15 * std::sin(kTwoPi * hz * 9.2 * t) * pluckEnv(t, 0.0005, 0.004);
    }
    return out;
}

Stereo withRoom(const Buf& dry, double wet, double room) {
    Stereo s = toStereo(dry);
    Reverb verb(room, 0.5);
    verb.apply(s, wet, false);
    return s;
}

// Runs the stereo reverb and folds the result back to one channel. The average keeps a centred
// sound at its level, where a plain sum would double it. The length follows the reverberated
// buffer, not the dry one.
Buf monoRoom(const Buf& dry, double wet, double room) {
    Stereo s = withRoom(dry, wet, room);
    Buf out(s.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5 * (s.l[i] + s.r[i]);
    return out;
}

Buf casinoJoin() {
    Buf out = silence(0.6);
    // MIDI 76 up to 83 is a rising fifth. casinoLeave() falls by a fifth, 79 to 72, so the two
    // events can be told apart by direction alone.
    mixInto(out, mallet(noteHz(76), 0.6, 0.12), 0.0, 0.8);
    mixInto(out, mallet(noteHz(83), 0.5, 0.16), 0.085, 1.0);
    // The second note ends at 0.585 s, inside the buffer. The resize pins the length to 0.6 s
    // before the reverb, even if the notes above are later moved or lengthened.
    out.resize(frames(0.6));
    return monoRoom(out, 0.25, 0.4);
}

Buf casinoLeave() {
    Buf out = silence(0.6);
    mixInto(out, mallet(noteHz(79), 0.6, 0.1), 0.0, 0.9);
    mixInto(out, mallet(noteHz(72), 0.5, 0.14), 0.1, 0.8);
    out.resize(frames(0.6));
    return monoRoom(out, 0.25, 0.4);
}

Buf casinoMessage() {
    Buf out = silence(0.45);
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A water-drop "bloop" rising into a small bell.
        const double hz = 700.0 + 900.0 * smooth(t / 0.035);
        phase += hz / kRate;
        const double drop = std::sin(kTwoPi * phase) * pluckEnv(t, 0.002, 0.03);
        const double bellT = t - 0.03;
        double bell = 0.0;
        // The bell has its own clock that starts 30 ms in. Without this guard the index would be
        // evaluated at negative times, where the exponential exceeds 1 and grows with distance
        // from the start.
        if (bellT > 0) {
            const double mod =
                1.8 * std::exp(-bellT / 0.06) * std::sin(kTwoPi * 1568.0 * 3.5 * bellT);
            bell = std::sin(kTwoPi * 1568.0 * bellT + mod) * pluckEnv(bellT, 0.001, 0.14);
        }
        out[i] = 0.7 * drop + 0.6 * bell;
    }
    return monoRoom(out, 0.2, 0.3);
}

// ---------------------------------------------------------------- archery

struct DrawStyle {
    // `seconds` is the length of a full draw; bowCancel() ignores it and sets its own. `stringHz`
    // and `creakHz` are the pitches at zero tension, and `creakRate` multiplies how often creaks
    // occur.
    double seconds, stringHz, creakHz, creakRate;
};
// Indexed directly by the variant number, so bowDraw() and bowCancel() accept 0 to 3. A draw and a
// cancel of the same number share a row and so sound like the same bow.
const DrawStyle kDraw[4] = {
    {1.30, 96, 780, 1.0}, {1.42, 108, 940, 1.15}, {1.24, 90, 680, 0.9}, {1.52, 114, 1060, 1.25}};

// Drawing and easing share one engine: creaks whose rate follows the
// tension, a buzzing string tone rising with it and a stretched hiss.
Buf bowTension(Rng& rng, const DrawStyle& s, double seconds, bool drawing) {
    Buf out = silence(seconds);
    Saw string;
    Svf stringTone, hiss, creakBody;
    double nextCreak = 0.0;
    double creakLevel = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double x = t / seconds;
        // Drawing gathers tension slowly at first: halfway through it is 0.38. Easing runs the
        // other way and has dropped to 0.33 by its middle. Both stay within 0 to 1, which the
        // scaling below counts on.
        const double tension = drawing ? std::pow(x, 1.4) : std::pow(1.0 - x, 1.6);
        // Drawing fades in over the first 12 % and stays loud to the end, where the arrow is held;
        // easing starts loud and closes over the last 5 %.
        const double loud = drawing
                                ? smooth(x / 0.12) * (0.35 + 0.65 * tension)
                                : std::max(0.0, 0.25 + 0.75 * tension) * smooth((1.0 - x) / 0.05);
        double creak = 0.0;
        // A creak is a single-sample impulse that the resonant filter below turns into a short
        // knock. The rate climbs from 16 to 78 a second times `creakRate`, and each gap is varied
        // by 40 % either way so that it never becomes a buzz.
        if (t >= nextCreak) {
            creakLevel = rng.range(0.5, 1.0) * (0.3 + 0.7 * tension);
            nextCreak = t + 1.0 / ((16.0 + 62.0 * tension) * s.creakRate) * rng.range(0.6, 1.4);
            creak = creakLevel;
        }
        // All three filters are retuned at each sample because their centres follow the tension.
        // The creak climbs by 45 % over a full draw, for example from 780 to 1131 Hz.
        creakBody.set(s.creakHz * (1.0 + 0.45 * tension), 9.0);
        const double c = creakBody.bpNorm(creak * 6.0);
        stringTone.set(300.0 + 1600.0 * tension, 1.2);
        // The string rises by up to 70 % (96 to 163 Hz), with a small random jitter on each sample
        // that roughens the tone.
        const double str = stringTone.lp(
            string.next(s.stringHz * (1.0 + 0.7 * tension) * (1.0 + 0.004 * rng.gauss())));
        hiss.set(1400.0 + 2600.0 * tension, 1.4);
        const double h = hiss.bpNorm(rng.bipolar());
        // The string is scaled by the tension itself and so vanishes when the bow is slack, while
        // the hiss keeps a floor of 0.3.
        out[i] = loud * (0.55 * c + 0.28 * tension * str + 0.1 * (0.3 + tension) * h);
    }
    fadeEdges(out, 0.005, 0.012);
    return out;
}

Buf bowDraw(int v) {
    // Each family of sounds has its own block of seeds: 100 here, 200 for cancels, 600 for
    // releases and so on. Keep variant numbers below the next block, or two sounds would share
    // their noise.
    Rng rng(100 + v);
    return bowTension(rng, kDraw[v], kDraw[v].seconds, true);
}

Buf bowCancel(int v) {
    Rng rng(200 + v);
    const double seconds = 0.62 + 0.06 * v;
    Buf out = bowTension(rng, kDraw[v], seconds, false);
    // The string comes to rest against the bow: a soft wooden tap.
    Buf rest = silence(0.15);
    for (size_t i = 0; i < rest.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        rest[i] = std::sin(kTwoPi * (140.0 + 10.0 * v) * t) * pluckEnv(t, 0.002, 0.03) +
                  0.3 * std::sin(kTwoPi * 610.0 * t) * pluckEnv(t, 0.001, 0.012);
    }
    // The tap begins 0.1 s before the easing ends, so the two overlap without a gap. Since it is
    // added after bowTension() has faded its own edges, the end has to be faded again.
    mixInto(out, rest, seconds - 0.1, 0.45);
    fadeEdges(out, 0.002, 0.02);
    return out;
}

// The target: a steady, harmonically rich tone pulsing four times a second,
// with a breath of high noise in each pulse so that both the level and the
// spectral cues of binaural rendering have something to work on. 330 Hz and
// 4 Hz both fit a whole number of times into 2 s, so the loop is seamless.
Buf target() {
    const double seconds = 2.0;
    const size_t n = frames(seconds);
    Buf out(n);
    Rng rng(300);
    // Seventeen entries let the harmonics 1 to 16 index the array directly. Random phases stop the
    // sixteen sines from peaking together, which would cost loudness once the peak is normalised.
    double phases[17];
    for (auto& p : phases)
        p = rng.uniform() * kTwoPi;
    // The raw noise is stored because the filter must hear identical samples in both passes. Fresh
    // noise in the second pass would bring the seam back.
    Buf white(n), noise(n);
    for (auto& v : white)
        v = rng.bipolar();
    Svf band;
    band.set(5200.0, 1.1);
    // Filtered twice round, so the noise's filter state is continuous at the loop point.
    for (double v : white)
        band.bpNorm(v);
    for (size_t i = 0; i < n; ++i)
        noise[i] = band.bpNorm(white[i]);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double tone = 0.0;
        for (int k = 1; k <= 16; ++k) {
            // Even harmonics are held to 0.55 of the odd ones and all fall a little faster than
            // 1/k. The highest, 16 times 330, is 5280 Hz, so the tone reaches up to the noise
            // band.
            const double amp = (k % 2 ? 1.0 : 0.55) / std::pow(k, 1.1);
            tone += amp * std::sin(kTwoPi * 330.0 * k * t + phases[k]);
        }
        // `pulse` is 1 at the loop start and 0 an eighth of a second later. Squared, it moves the
        // tone between 1.0 and 0.45, so the target never falls silent between pulses.
        const double pulse = 0.5 + 0.5 * std::cos(kTwoPi * 4.0 * t);
        const double am = 0.45 + 0.55 * pulse * pulse;
        // The sixth power makes the noise far narrower than the tone's pulse: at a pulse of 0.5
        // the noise gain is down to 1/64 of its peak while the tone is still at 0.59.
        out[i] = am * tone * 0.5 + 0.35 * std::pow(pulse, 6.0) * noise[i];
    }
    return out;
}

Stereo crowd() {
    // Renders 13.5 s for a 12 s loop. The extra 1.5 s is the material that loopCrossfade() blends
    // across the seam.
    const double loop = 12.0, fade = 1.5, seconds = loop + fade;
    Rng rng(400);
    Stereo mix(frames(seconds));
    // All voices draw from one generator in turn, so changing the number or the order of draws for
    // one talker alters all those after it.
    for (int v = 0; v < 30; ++v) {
        const bool high = rng.uniform() < 0.45;
        const double pitch = high ? rng.range(175.0, 245.0) : rng.range(92.0, 140.0);
        const double size = high ? rng.range(1.08, 1.18) : rng.range(0.92, 1.02);
        const Buf voice = talker(rng, seconds, pitch, size);
        // Gains from 0.075 to 0.3 put some talkers near and others far, and the pan spreads them
        // almost fully from side to side.
        mixInto(mix, voice, 0.0, rng.range(0.25, 1.0) * 0.3, rng.range(-0.95, 0.95));
    }
    // Shuffling feet and rustling clothes, low and wide.
    Svf rumbleL, rumbleR;
    // Each side has its own filter, swell and noise, so the rumble is unrelated between the ears
    // and sounds wide instead of sitting in the middle.
    rumbleL.set(260.0, 0.7);
    rumbleR.set(260.0, 0.7);
    Drift swellL(rng, 0.8), swellR(rng, 0.8);
    for (size_t i = 0; i < mix.size(); ++i) {
        mix.l[i] += 0.06 * (0.6 + 0.4 * swellL.next()) * rumbleL.lp(rng.bipolar());
        mix.r[i] += 0.06 * (0.6 + 0.4 * swellR.next()) * rumbleR.lp(rng.bipolar());
    }
    // The crowd stands a little way off: soften the top, then the open air.
    Svf distL, distR;
    // The filter goes before the reverb, so the reflections are made from the already distant
    // sound.
    distL.set(3200.0, 0.7);
    distR.set(3200.0, 0.7);
    for (size_t i = 0; i < mix.size(); ++i) {
        mix.l[i] = distL.lp(mix.l[i]);
        mix.r[i] = distR.lp(mix.r[i]);
    }
    Reverb verb(0.6, 0.6);
    verb.apply(mix, 0.5, false);
    Stereo out;
    // The crossfade has to come last: the reverb tail at the end is then blended into the start,
    // where it would otherwise be missing after the jump.
    out.l = loopCrossfade(mix.l, fade);
    out.r = loopCrossfade(mix.r, fade);
    return out;
}

Buf birdCall(Rng& rng) {
    // Two to six notes. The longest possible call is 6 * (0.12 + 0.09) + 0.05 = 1.31 s, which
    // callers need to allow for.
    const int notes = 2 + rng.below(5);
    const double base = rng.range(2300.0, 3600.0);
    const double noteLen = rng.range(0.06, 0.12);
    const double gap = rng.range(0.03, 0.09);
    // One sweep is shared by the whole call, so its notes all glide the same way, up or down, and
    // are heard as one bird; `up` below only shifts each note by up to 10 %.
    const double sweep = rng.range(-0.35, 0.45);
    Buf out = silence(notes * (noteLen + gap) + 0.05);
    double phase = 0.0;
    for (int k = 0; k < notes; ++k) {
        const double start = k * (noteLen + gap);
        const double up = rng.range(0.9, 1.1);
        for (size_t i = frames(start); i < frames(start + noteLen); ++i) {
            const double x = (static_cast<double>(i) / kRate - start) / noteLen;
            // x runs from 0 to 1 within the note, so x * noteLen is its age in seconds and the
            // trill stays at 32 Hz whatever the note's length.
            const double hz = base * up * (1.0 + sweep * x) *
                              (1.0 + 0.04 * std::sin(kTwoPi * 32.0 * x * noteLen));
            phase += hz / kRate;
            // The half sine is zero at both ends of the note, so notes begin and end without
            // clicks and need no separate fade.
            out[i] = std::sin(kTwoPi * phase) * std::sin(kPi * x);
        }
    }
    return out;
}

Stereo ambience() {
    const double loop = 12.0, fade = 2.0, seconds = loop + fade;
    Rng rng(500);
    Stereo mix(frames(seconds));
    // Wind: partly shared between the ears, with slow gusts that open the filter.
    Svf windL, windR, windL2, windR2, leavesL, leavesR;
    Drift gust(rng, 2.2), gustL(rng, 0.9), gustR(rng, 1.1), shimmer(rng, 0.15);
    for (size_t i = 0; i < mix.size(); ++i) {
        const double g = 0.5 + 0.5 * gust.next();
        const double shared = rng.bipolar();
        // Both ears get the same noise plus a small part of their own. That places the wind around
        // the listener; fully separate noise would fall apart into two sources, and identical
        // noise would sit inside the head.
        const double l = 0.95 * shared + 0.15 * rng.bipolar();
        const double r = 0.95 * shared + 0.15 * rng.bipolar();
        // Retuning once in 32 samples, 1500 times a second, is ample for slow gusts and much
        // cheaper. Sample 0 qualifies, so the filters are set before first use. gustL and gustR
        // advance here too; stepped per sample they would drift 32 times faster.
        if (i % 32 == 0) {
            const double cl = 170.0 + 420.0 * g * (0.8 + 0.2 * gustL.next());
            const double cr = 170.0 + 420.0 * g * (0.8 + 0.2 * gustR.next());
            windL.set(cl, 0.9);
            windR.set(cr, 0.9);
            windL2.set(cl * 1.6, 0.6);
            windR2.set(cr * 1.6, 0.6);
            leavesL.set(5200.0, 0.8);
            leavesR.set(4800.0, 0.8);
        }
        // Leaves are heard only in strong gusts: at g = 0.7 this is zero, at 0.9 it is 0.15 times
        // the shimmer.
        const double leaf = std::max(0.0, g - 0.75) * (0.6 + 0.4 * shimmer.next());
        // Two low-passes in series fall off more steeply than one, and the level rises together
        // with the cutoff, so a gust grows louder and brighter at once.
        mix.l[i] =
            (0.15 + 0.35 * g) * windL2.lp(windL.lp(l)) + 0.025 * leaf * leavesL.bp(rng.bipolar());
        mix.r[i] =
            (0.15 + 0.35 * g) * windR2.lp(windR.lp(r)) + 0.025 * leaf * leavesR.bp(rng.bipolar());
    }
    // A few birds about the field; only they get the open-air echo, the wind
    // is diffuse already.
    Stereo birds(mix.size());
    // No call starts in the last second, but one of 1.31 s can still run past the end.
    for (double t = rng.range(0.3, 1.5); t < seconds - 1.0; t += rng.range(1.2, 3.5)) {
        const Buf call = birdCall(rng);
        mixInto(birds, call, t, rng.range(0.04, 0.1), rng.range(-0.9, 0.9));
    }
    // Brings both channels back to the length of the wind, since the loop that adds them uses a
    // single index for both.
    birds.l.resize(mix.size());
    birds.r.resize(mix.size());
    Reverb verb(0.5, 0.7);
    verb.apply(birds, 0.3, false);
    for (size_t i = 0; i < mix.size(); ++i) {
        mix.l[i] += birds.l[i];
        mix.r[i] += birds.r[i];
    }
    Stereo out;
    out.l = loopCrossfade(mix.l, fade);
    out.r = loopCrossfade(mix.r, fade);
    return out;
}

// Air rushing past an arrow: band-passed noise sweeping down with a flutter
// from the fletching.
Buf whoosh(Rng& rng, double seconds, double fromHz, double toHz, double peakAt) {
    Buf out = silence(seconds);
    Svf band;
    const double flutter = rng.range(38.0, 60.0);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double x = t / seconds;
        // The sweep moves by equal ratios, as pitch is heard. From 3200 to 850 Hz it passes about
        // 1650 Hz halfway, not the 2025 Hz of a straight line.
        band.set(fromHz * std::pow(toHz / fromHz, x), 2.2);
        // `peakAt` is in seconds, not a fraction. Both branches give full level there, so the rise
        // meets the decay without a jump.
        const double env =
            t < peakAt ? smooth(t / peakAt) : std::exp(-(t - peakAt) / (seconds * 0.28));
        out[i] = env * (0.8 + 0.2 * std::sin(kTwoPi * flutter * t)) * band.bpNorm(rng.bipolar());
    }
    fadeEdges(out, 0.0, seconds * 0.3);
    return out;
}

Buf bowRelease(int v) {
    Rng rng(600 + v);
    const double seconds = 0.8;
    Buf out = silence(seconds);
    Svf snapTone;
    snapTone.set(2400.0, 0.8);
    // The variant number shifts the limb thump, the string's damping and the whoosh together.
    // `stringHz` below has four entries, so v must be 0 to 3.
    const double limb = 62.0 + 6.0 * v;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[i] = 0.5 * snapTone.hp(rng.bipolar()) * std::exp(-t / 0.0025) +
                 0.45 * std::sin(kTwoPi * limb * t) * pluckEnv(t, 0.001, 0.045);
    }
    const double stringHz[4] = {98.0, 110.0, 92.0, 104.0};
    Buf twang = pluck(rng, stringHz[v], 0.5, 0.985 - 0.004 * v, 0.6);
    // The plucked string would ring on by itself. The extra 90 ms decay chokes it, as on a bow
    // whose string stops soon after the shot.
    for (size_t i = 0; i < twang.size(); ++i)
        twang[i] *= std::exp(-static_cast<double>(i) / kRate / 0.09);
    mixInto(out, twang, 0.0, 0.8);
    // The whoosh starts 15 ms after the snap and ends at 0.615 s, inside the 0.8 s buffer. It
    // draws from the generator after the snap and the string, so reordering these steps changes
    // its noise.
    mixInto(out, whoosh(rng, 0.6, 3200.0 - 150.0 * v, 850.0, 0.07 + 0.015 * v), 0.015, 0.5);
    out.resize(frames(seconds));
    fadeEdges(out, 0.0005, 0.03);
    return out;
}

Buf hit(int v) {
    Rng rng(700 + v);
    const double seconds = 0.6;
    Buf out = silence(seconds);
    Svf dull, thock, straw;
    dull.set(1100.0 - 60.0 * v, 0.8);
    thock.set(1500.0 + 180.0 * v, 6.0);
    straw.set(4000.0, 0.8);
    const double body = 84.0 + 7.0 * v;
    const double quiver = 230.0 + 22.0 * v, wobble = 27.0 + 2.5 * v;
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The body note starts at 1.6 times its pitch (84 Hz begins at about 134 Hz) and settles
        // within some tens of milliseconds, which gives the impact its punch.
        phase += body * (1.0 + 0.6 * std::exp(-t / 0.02)) / kRate;
        // One noise sample feeds all three filters, so dull thud, knock and straw are parts of the
        // same burst instead of three separate ones.
        const double noise = rng.bipolar();
        // The shaft starts to quiver 8 ms after the impact. The slower wobble swings its level
        // between 0 and 1, and it outlasts the other layers.
        const double shaft = t > 0.008 ? std::sin(kTwoPi * quiver * t) *
                                             (0.5 + 0.5 * std::sin(kTwoPi * wobble * t)) *
                                             std::exp(-(t - 0.008) / 0.16)
                                       : 0.0;
        // The straw's gain is redrawn at each sample, 2.0 for about 30 % of them and 0.4 for the
        // rest, which breaks a smooth hiss into a crackle.
        out[i] =
            0.8 * dull.lp(noise) * pluckEnv(t, 0.0008, 0.022) +
            0.9 * std::sin(kTwoPi * phase) * pluckEnv(t, 0.0015, 0.07) +
            0.45 * thock.bpNorm(noise) * pluckEnv(t, 0.0005, 0.014) + 0.18 * shaft +
            0.12 * straw.hp(noise) * pluckEnv(t, 0.002, 0.07) * (rng.uniform() < 0.3 ? 2.0 : 0.4);
    }
    fadeEdges(out, 0.0003, 0.03);
    return out;
}

Buf miss(int v) {
    Rng rng(800 + v);
    const double seconds = 0.75;
    Buf out = silence(seconds);
    mixInto(out, whoosh(rng, 0.28, 1600.0 + 100.0 * v, 600.0, 0.05), 0.0, 0.4);
    // The arrow lands after 0.2 to 0.29 s, depending on the variant, and the thud is made just
    // long enough to end with the 0.75 s buffer.
    const double land = 0.2 + 0.03 * v;
    Buf thud = silence(seconds - land);
    Svf earth, grass;
    earth.set(380.0 + 40.0 * v, 0.8);
    grass.set(3200.0, 0.7);
    for (size_t i = 0; i < thud.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double noise = rng.bipolar();
        // About one sample in fifty gets a spike of up to four times the noise level; through the
        // high-pass these become snapping grass stalks.
        const double crackle = rng.uniform() < 0.02 ? rng.bipolar() * 4.0 : 0.0;
        thud[i] = 0.9 * earth.lp(noise) * pluckEnv(t, 0.001, 0.03) +
                  0.7 * std::sin(kTwoPi * (58.0 + 4.0 * v) * t) * pluckEnv(t, 0.002, 0.06) +
                  0.25 * grass.hp(noise + crackle) * pluckEnv(t, 0.01, 0.12);
    }
    mixInto(out, thud, land, 1.0);
    out.resize(frames(seconds));
    fadeEdges(out, 0.002, 0.04);
    return out;
}

// ---------------------------------------------------------------- silly misses

// Struck metal: a few inharmonic modes with their own decays.
Buf metal(double hz, const std::vector<double>& ratios, double seconds, double decay, double beat) {
    Buf out = silence(seconds);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        for (size_t k = 0; k < ratios.size(); ++k) {
            const double f = hz * ratios[k];
            // Each further mode decays faster and starts weaker: the third (k = 2) lasts decay /
            // 2.2 at 1 / 1.8 of the level. `beat` sets how deeply each mode pulses at its own slow
            // rate; 0 turns that off.
            const double d = decay / (1.0 + 0.6 * k);
            v += std::sin(kTwoPi * f * t) * (1.0 + beat * std::sin(kTwoPi * (1.5 + k) * t)) *
                 pluckEnv(t, 0.0008, d) / (1.0 + 0.4 * k);
        }
        out[i] = v;
    }
    return out;
}

Buf eggBucket() {
    Buf out = metal(420.0, {1.0, 2.32, 4.25, 6.63, 9.38}, 1.3, 0.5, 0.2);
    Rng rng(901);
    Svf knock;
    knock.set(900.0, 1.0);
    // The knock is limited to the first 20 ms and added to the ring, so it marks the impact
    // without covering the metal.
    for (size_t i = 0; i < frames(0.02); ++i)
        out[i] += 0.8 * knock.bp(rng.bipolar());
    return out;
}

Buf eggBoing() {
    Buf out = silence(0.9);
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // An 11 Hz wobble of up to 35 % dies away over a 190 Hz tone, while a short extra drop of
        // 60 Hz marks the moment of the spring's release.
        const double hz = 190.0 * (1.0 + 0.35 * std::exp(-t / 0.25) * std::sin(kTwoPi * 11.0 * t)) +
                          60.0 * std::exp(-t / 0.05);
        phase += hz / kRate;
        out[i] = (std::sin(kTwoPi * phase) + 0.3 * std::sin(2.0 * kTwoPi * phase)) *
                 pluckEnv(t, 0.003, 0.3);
    }
    return out;
}

Buf eggSplash() {
    Rng rng(903);
    Buf out = silence(1.1);
    Svf splash;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The band slides from 2500 to 1000 Hz in 0.4 s and is then held by clamp01(), which keeps
        // it from sinking on towards zero.
        splash.set(2500.0 - 1500.0 * clamp01(t / 0.4), 0.7);
        out[i] = 0.6 * splash.bp(rng.bipolar()) * pluckEnv(t, 0.004, 0.12);
    }
    for (int b = 0; b < 9; ++b) {
        // These declarations are evaluated in order, so each draw lands in the same variable. The
        // latest bubble ends at 0.77 s, well inside the buffer.
        const double at = rng.range(0.02, 0.7), lo = rng.range(350.0, 700.0),
                     len = rng.range(0.03, 0.07);
        Buf bubble = silence(len);
        double phase = 0.0;
        for (size_t i = 0; i < bubble.size(); ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(bubble.size());
            // A bubble's pitch rises to 2.4 times its start, slowly at first and fastest at the
            // end.
            phase += lo * (1.0 + 1.4 * x * x) / kRate;
            bubble[i] = std::sin(kTwoPi * phase) * std::sin(kPi * x);
        }
        mixInto(out, bubble, at, rng.range(0.2, 0.5));
    }
    out.resize(frames(1.1));
    return out;
}

Buf eggGlass() {
    Rng rng(904);
    Buf out = silence(1.1);
    Svf crash;
    crash.set(3000.0, 0.6);
    for (size_t i = 0; i < frames(0.15); ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[i] = 0.7 * crash.hp(rng.bipolar()) * std::exp(-t / 0.04);
    }
    for (int k = 0; k < 26; ++k) {
        const double hz = rng.range(2800.0, 7500.0);
        // The power crowds the shards towards the start: a draw of 0.5 gives 0.21 s instead of
        // 0.36 s. Later shards are also made quieter below, so the shower thins out.
        const double at = 0.01 + 0.7 * std::pow(rng.uniform(), 1.8);
        Buf ping = silence(0.25);
        for (size_t i = 0; i < ping.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            ping[i] = (std::sin(kTwoPi * hz * t) + 0.4 * std::sin(kTwoPi * hz * 2.41 * t)) *
                      pluckEnv(t, 0.0005, rng.range(0.02, 0.06));
        }
        mixInto(out, ping, at, rng.range(0.1, 0.3) * (1.0 - at));
    }
    out.resize(frames(1.1));
    return out;
}

Buf eggFence() {
    Rng rng(905);
    Buf out = silence(0.8);
    // The modes get weaker and shorter in turn: the second has half the level and decay of the
    // first, the third one third. The later wobble multiplies 118 Hz by 7 Hz, which is heard as a
    // pair at 111 and 125 Hz.
    const double modes[3] = {232.0, 655.0, 1210.0};
    Svf knock;
    knock.set(1800.0, 1.0);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.5 * knock.bp(rng.bipolar()) * std::exp(-t / 0.004);
        for (int k = 0; k < 3; ++k)
            v += std::sin(kTwoPi * modes[k] * t) * pluckEnv(t, 0.001, 0.09 / (1 + k)) / (1 + k);
        // The plank keeps wobbling after the hit.
        v += 0.25 * std::sin(kTwoPi * 118.0 * t) * std::sin(kTwoPi * 7.0 * t) *
             pluckEnv(t, 0.05, 0.25);
        out[i] = v;
    }
    return out;
}

Buf eggBell() {
    Buf out = silence(1.8);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The modulator runs at 1.4 times the carrier, so the sidebands fall between the harmonics
        // and sound like metal. As the index decays from 2.2 the strike mellows into a purer tone.
        const double mod = 2.2 * std::exp(-t / 0.4) * std::sin(kTwoPi * 660.0 * 1.4 * t);
        out[i] = std::sin(kTwoPi * 660.0 * t + mod) * pluckEnv(t, 0.002, 0.55) +
                 0.3 * std::sin(kTwoPi * 660.0 * 2.0 * t) * pluckEnv(t, 0.002, 0.3);
    }
    return monoRoom(out, 0.4, 0.7);
}

Buf eggSlideWhistle() {
    Buf out = silence(0.95);
    Rng rng(907);
    double phase = 0.0;
    Svf breath;
    breath.set(2500.0, 1.5);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double x = t / 0.95;
        // Slides from 2100 to 480 Hz by equal ratios, eased at both ends. The length 0.95 also
        // appears in x and in the closing fade, so all of them must change together.
        const double hz = 2100.0 * std::pow(480.0 / 2100.0, smooth(x)) *
                          (1.0 + 0.02 * std::sin(kTwoPi * 6.0 * t));
        phase += hz / kRate;
        const double env = smooth(t / 0.03) * smooth((0.95 - t) / 0.08);
        out[i] = env * (std::sin(kTwoPi * phase) + 0.08 * breath.bp(rng.bipolar()));
    }
    return out;
}

Buf eggMoo() {
    Rng rng(908);
    ShoutShape s{kVowelU, kVowelO, 118.0, 124.0, 92.0, 1.3, 0.015, 0.05};
    // The factor 0.72 is far below the 0.95 to 1.12 used for the voices in cheer() and boo(), and
    // is part of what takes this shout from a person to a cow.
    Buf out = shout(rng, s, 0.72);
    OnePole soft;
    soft.set(1800.0);
    for (auto& v : out)
        v = soft.lp(v);
    return monoRoom(out, 0.25, 0.6);
}

Buf eggQuacks() {
    Rng rng(909);
    Buf out = silence(0.75);
    for (int q = 0; q < 3; ++q) {
        // The two resonance triples are written out, as no named vowel is used for the duck. Each
        // quack is 0.02 longer than the one before, and the last is mixed a little quieter.
        ShoutShape s{
            {900, 1500, 2700}, {700, 1300, 2600}, 460.0, 480.0, 330.0, 0.15 + 0.02 * q, 0.0, 0.2};
        Buf quack = shout(rng, s, 1.0);
        mixInto(out, quack, q * 0.22, q == 2 ? 0.8 : 1.0);
    }
    out.resize(frames(0.75));
    return out;
}

Buf eggPotLids() {
    Rng rng(910);
    Buf out = silence(1.3);
    double t = 0.0, gap = 0.16;
    for (int k = 0; k < 8; ++k) {
        const Buf lid = metal(rng.range(850.0, 1400.0), {1.0, 2.11, 3.73, 5.2}, 0.5, 0.12, 0.4);
        mixInto(out, lid, t, std::pow(0.8, k));
        // Each gap is 0.72 of the last, so the lids land at 0, 0.16, 0.28, 0.36 s and so on, the
        // eighth at about 0.51 s. Even without a limit the series would stay below 0.58 s.
        t += gap;
        gap *= 0.72;
    }
    out.resize(frames(1.3));
    return out;
}

Buf eggBirdsFlee() {
    Rng rng(911);
    Buf out = silence(1.3);
    Svf wing;
    wing.set(900.0, 0.8);
    for (size_t i = 0; i < frames(0.9); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Cubing the 17 Hz swing narrows it into separate beats: half way up the level is only
        // 0.125.
        const double flap = std::pow(0.5 + 0.5 * std::sin(kTwoPi * 17.0 * t), 3.0);
        out[i] = 0.5 * flap * wing.bp(rng.bipolar()) * smooth(t / 0.03) * std::exp(-t / 0.45);
    }
    for (int b = 0; b < 4; ++b)
        mixInto(out, birdCall(rng), 0.05 + 0.18 * b, 0.35);
    // The last bird starts at 0.59 s and its call can take 1.31 s, so the end is cut here to hold
    // the sound at 1.3 s.
    out.resize(frames(1.3));
    return out;
}

Buf eggBicycleBell() {
    Buf out = silence(1.0);
    for (int r = 0; r < 2; ++r) {
        // The pulsing inside metal() is turned off with 0 because the 24 Hz ripple below affects
        // all modes together, like a clapper rattling on the bell.
        Buf ring = metal(2300.0, {1.0, 1.47, 2.09, 2.56}, 0.7, 0.25, 0.0);
        for (size_t i = 0; i < ring.size(); ++i)
            ring[i] *= 1.0 + 0.5 * std::sin(kTwoPi * 24.0 * static_cast<double>(i) / kRate);
        mixInto(out, ring, r * 0.2, 1.0);
    }
    out.resize(frames(1.0));
    return out;
}

Buf eggCuckoo() {
    Buf out = silence(1.3);
    Rng rng(913);
    Svf knock;
    knock.set(880.0, 5.0);
    for (size_t i = 0; i < frames(0.08); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Noise goes in for the first 30 samples only, about 0.6 ms; after that the filter is fed
        // zeros and rings by itself as the wooden knock.
        out[i] = 1.2 * knock.bpNorm(i < 30 ? rng.bipolar() * 3.0 : 0.0) * std::exp(-t / 0.03);
    }
    // MIDI 79 to 75 is a falling major third, the cuckoo's usual interval.
    const double notes[2] = {noteHz(79), noteHz(75)};
    for (int k = 0; k < 2; ++k) {
        Buf call = silence(0.32);
        for (size_t i = 0; i < call.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            call[i] =
                (std::sin(kTwoPi * notes[k] * t) + 0.15 * std::sin(kTwoPi * 2.0 * notes[k] * t)) *
                smooth(t / 0.02) * smooth((0.32 - t) / 0.12);
        }
        mixInto(out, call, 0.35 + k * 0.38, 0.55);
    }
    out.resize(frames(1.3));
    return monoRoom(out, 0.3, 0.5);
}

// ---------------------------------------------------------------- crowd reactions

Stereo cheer(int v) {
    Rng rng(1000 + v);
    const double seconds = 2.0 + 0.1 * v;
    Stereo mix = applause(rng, seconds, 16 + 3 * v, 0.25);
    const int shouts = 16 + 2 * v;
    for (int s = 0; s < shouts; ++s) {
        const bool high = rng.uniform() < 0.5;
        const double p = high ? rng.range(230.0, 360.0) : rng.range(140.0, 220.0);
        // The opening and closing vowel are chosen as a pair from one draw, so a shout always gets
        // one of three fixed combinations and never a mix of two.
        const int kind = rng.below(3);
        const Vowel from = kind == 0 ? kVowelE : (kind == 1 ? kVowelU : kVowelAe);
        const Vowel to = kind == 0 ? kVowelA : (kind == 1 ? kVowelO : kVowelE);
        // Braced values are evaluated from left to right, so the random draws reach the same
        // fields in each run. The middle pitch lies well above the first, which gives the shout
        // its upward leap.
        ShoutShape shape{from,
                         to,
                         p * 0.85,
                         p * rng.range(1.15, 1.4),
                         p * 0.8,
                         rng.range(0.5, 1.3),
                         rng.range(0.0, 0.03),
                         0.15};
        const Buf voice = shout(rng, shape, high ? 1.12 : 0.97);
        mixInto(mix, voice, rng.range(0.0, 0.6), rng.range(0.12, 0.28), rng.range(-0.9, 0.9));
    }
    // Some variants get a whistle or two.
    for (int w = 0; w < v % 3; ++w) {
        // v % 3 gives 0, 1, 2, 0, 1, 2 whistles for the six variants.
        const double len = rng.range(0.4, 0.7);
        Buf whistle = silence(len);
        double phase = 0.0;
        const double hz = rng.range(2200.0, 2900.0);
        for (size_t i = 0; i < whistle.size(); ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(whistle.size());
            // The whistle rises by 25 % over its first third and sinks by 10 % over its length,
            // ending 15 % above where it began.
            phase += hz * (1.0 + 0.25 * smooth(x / 0.3) - 0.1 * x) / kRate;
            whistle[i] = std::sin(kTwoPi * phase) * smooth(x / 0.1) * smooth((1.0 - x) / 0.2);
        }
        mixInto(mix, whistle, rng.range(0.2, 0.9), 0.12, rng.range(-0.6, 0.6));
    }
    // Fixes both channels at the same length before filtering, with 0.6 s beyond the applause for
    // late shouts and echoes. The fades come after the reverb, since they must also close its
    // tail.
    mix.l.resize(frames(seconds + 0.6));
    mix.r.resize(frames(seconds + 0.6));
    soften(mix, 9000.0);
    Reverb verb(0.55, 0.5);
    verb.apply(mix, 0.35, false);
    fadeEdges(mix.l, 0.002, 0.4);
    fadeEdges(mix.r, 0.002, 0.4);
    return mix;
}

Stereo boo(int v) {
    Rng rng(1100 + v);
    const double seconds = 2.2 + 0.25 * v;
    Stereo mix(frames(seconds + 0.6));
    for (int s = 0; s < 18 + 3 * v; ++s) {
        const bool high = rng.uniform() < 0.4;
        const double p = high ? rng.range(190.0, 260.0) : rng.range(100.0, 150.0);
        // The pitch hardly rises (1.05 to 1.08) and then sinks to 0.82, and the shout is long.
        // That droop, set against the leap in cheer(), is what turns the same voice engine into
        // disapproval.
        ShoutShape shape{kVowelU,
                         kVowelO,
                         p * 1.05,
                         p * 1.08,
                         p * 0.82,
                         rng.range(1.1, seconds - 0.3),
                         rng.range(0.01, 0.03),
                         0.1};
        const Buf voice = shout(rng, shape, high ? 1.1 : 0.95);
        mixInto(mix, voice, rng.range(0.0, 0.35), rng.range(0.15, 0.3), rng.range(-0.9, 0.9));
    }
    mix.l.resize(frames(seconds + 0.6));
    mix.r.resize(frames(seconds + 0.6));
    soften(mix, 9000.0);
    Reverb verb(0.55, 0.5);
    verb.apply(mix, 0.35, false);
    fadeEdges(mix.l, 0.002, 0.4);
    fadeEdges(mix.r, 0.002, 0.4);
    return mix;
}

// Brass: a sawtooth whose brightness follows its loudness, with a breathy
// onset and vibrato that settles in after the attack.
Buf brassNote(Rng& rng, double hz, double seconds) {
    const double release = 0.12;
    Buf out = silence(seconds + release);
    Saw saw;
    Svf tone, breath;
    breath.set(hz * 3.0, 1.0);
    Sine vib;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The attack overshoots to 1.15 and settles to 1. Both branches give 1.15 at 30 ms, so
        // they join without a click.
        double env = t < 0.03 ? smooth(t / 0.03) * 1.15 : 1.0 + 0.15 * std::exp(-(t - 0.03) / 0.05);
        if (t > seconds) env *= std::exp(-(t - seconds) / (release / 4.0));
        // Vibrato of half a percent starts after 0.15 s and is complete at 0.35 s. The short notes
        // of the fanfare end before that and stay straight. smooth() has to return 0 for the
        // negative arguments before then.
        const double vibrato = 1.0 + 0.005 * smooth((t - 0.15) / 0.2) * vib.next(5.6);
        // The cutoff follows the level: 8.5 times the pitch while held, at most 9.2 times in the
        // attack, and down towards 1.5 times as the note is released. The cap keeps the overshoot
        // from turning harsh.
        tone.set(hz * (1.5 + 7.0 * std::min(env, 1.1)), 0.9);
        const double puff = 0.25 * breath.bp(rng.bipolar()) * std::exp(-t / 0.03);
        out[i] = env * (tone.lp(saw.next(hz * vibrato)) + puff);
    }
    return out;
}

Stereo trumpet() {
    Rng rng(1200);
    struct Note {
        double at, len;
        int lead, second;
    };
    // G C E | G . E | G — held.
    const Note notes[] = {{0.00, 0.10, 67, 64}, {0.13, 0.10, 72, 67}, {0.26, 0.10, 76, 72},
                          {0.39, 0.40, 79, 76}, {0.83, 0.14, 76, 72}, {1.00, 0.95, 79, 76}};
    Stereo mix(frames(2.7));
    for (const auto& n : notes) {
        mixInto(mix, brassNote(rng, noteHz(n.lead), n.len), n.at, 0.5, -0.25);
        // The second voice is 0.2 % sharp, 4 ms late and on the other side, so the pair is heard
        // as two players and not as one chord from a single instrument.
        mixInto(mix, brassNote(rng, noteHz(n.second) * 1.002, n.len), n.at + 0.004, 0.38, 0.25);
    }
    // Timpani under the last note.
    Buf drum = silence(1.2);
    Svf skin;
    skin.set(300.0, 0.8);
    double phase = 0.0;
    for (size_t i = 0; i < drum.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 98.0 * (1.0 + 0.08 * std::exp(-t / 0.05)) / kRate;
        drum[i] = std::sin(kTwoPi * phase) * pluckEnv(t, 0.003, 0.35) +
                  0.4 * skin.lp(rng.bipolar()) * std::exp(-t / 0.02);
    }
    // Starts at 1.0 s to match `at` of the last note; if the fanfare is retimed this has to move
    // too.
    mixInto(mix, drum, 1.0, 0.5, 0.0);
    mix.l.resize(frames(2.7));
    mix.r.resize(frames(2.7));
    Reverb verb(0.7, 0.4);
    verb.apply(mix, 0.4, false);
    soften(mix, 10000.0);
    fadeEdges(mix.l, 0.001, 0.3);
    fadeEdges(mix.r, 0.001, 0.3);
    return mix;
}

// ---------------------------------------------------------------- output

void normalise(Stereo& s, double peakDb) {
    const double peak = std::max(peakOf(s.l), peakOf(s.r));
    if (peak <= 0.0) return;
    const double g = dbToGain(peakDb) / peak;
    scale(s.l, g);
    scale(s.r, g);
}

bool writeFlac(const fs::path& path, const Stereo& s, int channels) {
    fs::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "make-sounds: cannot write %s: %s\n", path.c_str(),
                     sf_strerror(nullptr));
        return false;
    }
    // 1.0 asks libsndfile for the smallest file. FLAC is lossless, so this costs encoding time but
    // leaves the samples unchanged.
    double level = 1.0;
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    std::vector<short> pcm(s.size() * static_cast<size_t>(channels));
    // Rounds to the nearest step and clamps equally on both sides: 0.5 becomes 16384, and 1.2
    // becomes 32767 instead of wrapping round to a negative value.
    auto q = [](double v) {
        return static_cast<short>(std::clamp(std::lround(v * 32767.0), -32767L, 32767L));
    };
    for (size_t i = 0; i < s.size(); ++i) {
        // Mono files take the left channel, which mono() has filled with the same samples as the
        // right. For stereo both channels must be equally long, as one index reads both.
        if (channels == 1) {
            pcm[i] = q(s.l[i]);
        } else {
            pcm[2 * i] = q(s.l[i]);
            pcm[2 * i + 1] = q(s.r[i]);
        }
    }
    // The call counts frames, not single values, so a stereo sound still passes s.size(). A short
    // count, as on a full disk, is reported as a failure.
    const sf_count_t wrote = sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return wrote == static_cast<sf_count_t>(s.size());
}

// `name` is the path below the output folder without its extension, and also the key for the
// levels in main(). `channels` has to be 1 or 2. `make` renders the sound only when it is called.
struct Recipe {
    std::string name;
    int channels;
    std::function<Stereo()> make;
};

// Wraps a one-channel generator so that every recipe yields Stereo. Both sides are filled because
// normalise() measures both.
std::function<Stereo()> mono(std::function<Buf()> f) {
    return [f] {
        Buf b = f();
        Stereo s(0);
        s.l = b;
        s.r = b;
        return s;
    };
}

// The single list behind both modes: main() renders from it and compare() takes its file names
// from it. Building it makes no audio, so a comparison stays quick.
std::vector<Recipe> recipes() {
    std::vector<Recipe> r;
    r.push_back({"Menus/move_up", 1, mono([] { return tick(1560.0, 0.25); })});
    r.push_back({"Menus/move_down", 1, mono([] { return tick(1250.0, 0.25); })});
    r.push_back({"Menus/edge", 1, mono(edge)});
    r.push_back({"Menus/select", 1, mono(select)});
    r.push_back({"Menus/menu_music", 2, menuMusic});
    r.push_back({"Casino/join", 1, mono(casinoJoin)});
    r.push_back({"Casino/leave", 1, mono(casinoLeave)});
    r.push_back({"Casino/message", 1, mono(casinoMessage)});
    auto numbered = [](const std::string& base, int k) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Archery/%s%02d", base.c_str(), k);
        return std::string(buf);
    };
    // Variants count from 0 in the generators and from 1 in the file names. The lambdas copy v,
    // since they run long after this loop has ended.
    for (int v = 0; v < 4; ++v) {
        r.push_back({numbered("bow_draw_", v + 1), 1, mono([v] { return bowDraw(v); })});
        r.push_back({numbered("bow_cancel_", v + 1), 1, mono([v] { return bowCancel(v); })});
        r.push_back({numbered("bow_release_", v + 1), 1, mono([v] { return bowRelease(v); })});
        r.push_back({numbered("miss_", v + 1), 1, mono([v] { return miss(v); })});
    }
    for (int v = 0; v < 5; ++v)
        r.push_back({numbered("hit_", v + 1), 1, mono([v] { return hit(v); })});
    // The position gives the file number, so eggBucket is miss_egg_01. Reordering renames sounds.
    // The array size and the loop below must agree with the list: an unfilled entry would throw
    // when its recipe is called.
    const std::function<Buf()> eggs[13] = {
        eggBucket, eggBoing,  eggSplash,  eggGlass,     eggFence,       eggBell,  eggSlideWhistle,
        eggMoo,    eggQuacks, eggPotLids, eggBirdsFlee, eggBicycleBell, eggCuckoo};
    for (int v = 0; v < 13; ++v)
        r.push_back({numbered("miss_egg_", v + 1), 1, mono(eggs[v])});
    for (int v = 0; v < 6; ++v)
        r.push_back({numbered("cheer_", v + 1), 2, [v] { return cheer(v); }});
    for (int v = 0; v < 3; ++v)
        r.push_back({numbered("boo_", v + 1), 2, [v] { return boo(v); }});
    r.push_back({"Archery/target", 1, mono(target)});
    r.push_back({"Archery/crowd", 2, crowd});
    r.push_back({"Archery/ambience", 2, ambience});
    r.push_back({"Archery/trumpet", 2, trumpet});
    return r;
}

bool readAll(const fs::path& p, SF_INFO& info, std::vector<short>& pcm) {
    // libsndfile expects a cleared SF_INFO when it opens a file for reading, and fills it in from
    // the file's header.
    info = SF_INFO{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) return false;
    pcm.resize(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_short(f, pcm.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

// Sample-level comparison, so that a different FLAC encoder build (which may
// pack the same samples differently) does not count as a difference.
// The largest difference, in 16-bit steps, that still counts as the same
// sound: another libm rounds sin or exp in the last bit, and a filter carries
// that a step or two; a changed recipe moves samples by far more.
constexpr int kToleranceSteps = 8;

// Goes by the recipes and not by what the folders contain, so additional files are not reported.
// It carries on after a mismatch to list every one in a single run, and its result is the exit
// status.
int compare(const fs::path& a, const fs::path& b) {
    int differences = 0;
    for (const auto& r : recipes()) {
        const fs::path pa = a / (r.name + ".flac"), pb = b / (r.name + ".flac");
        SF_INFO ia, ib;
        std::vector<short> sa, sb;
        if (!readAll(pa, ia, sa) || !readAll(pb, ib, sb)) {
            std::fprintf(stderr, "make-sounds: %s missing or unreadable\n", r.name.c_str());
            ++differences;
            continue;
        }
        // Has to come before the sample loop, which reads sb with an index bounded by the size of
        // sa.
        if (ia.channels != ib.channels || ia.samplerate != ib.samplerate ||
            sa.size() != sb.size()) {
            std::fprintf(stderr, "make-sounds: %s differs in its format or length\n",
                         r.name.c_str());
            ++differences;
            continue;
        }
        int worst = 0;
        for (size_t i = 0; i < sa.size(); ++i)
            worst = std::max(worst, std::abs(int(sa[i]) - int(sb[i])));
        if (worst > kToleranceSteps) {
            std::fprintf(stderr, "make-sounds: %s differs from the generated one by %d steps\n",
                         r.name.c_str(), worst);
            ++differences;
        }
    }
    if (differences == 0) std::printf("make-sounds: every sound matches its recipe\n");
    return differences == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Other four-argument calls fall through to the usage text. Exit status 2 means wrong usage,
    // while 1 means a failed write or a mismatch.
    if (argc == 4 && std::string(argv[1]) == "--compare") return compare(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out-dir> | --compare <dir-a> <dir-b>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    // Per-sound peak level in dBFS.
    const std::map<std::string, double> quieter = {{"Archery/crowd", -6.0},
                                                   {"Archery/ambience", -6.0},
                                                   {"Menus/menu_music", -4.0},
                                                   {"Archery/miss_egg_07", -9.0}};
    int failed = 0;
    for (const auto& r : recipes()) {
        Stereo s = r.make();
        // Sounds not named above peak at -3 dBFS. The names must match recipes() exactly;
        // miss_egg_07 is the slide whistle, seventh in the egg list, so a new order there would
        // make another sound quiet.
        const auto q = quieter.find(r.name);
        // Levelling comes after rendering, so the gains inside a recipe set only the balance
        // between its layers and not the loudness of the file.
        normalise(s, q == quieter.end() ? -3.0 : q->second);
        // A failed write is counted and the rest are still made, so one bad path does not cost the
        // whole run.
        if (!writeFlac(out / (r.name + ".flac"), s, r.channels)) ++failed;
    }
    return failed ? 1 : 0;
}
