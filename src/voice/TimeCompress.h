#pragma once
// Shortening decoded speech without a click: one pitch period is cut out and
// the two sides are cross-faded, so the voice plays a little faster at the
// same pitch. Allocation-free; the audio thread calls it.

namespace qbk {

// Lags searched, in samples at 48 kHz: 2.5 ms (a high voice) to 10 ms.
inline constexpr int kCompressMinLag = 120;
inline constexpr int kCompressMaxLag = 480;

// Cuts one period of at most `most` samples out of `samples` (n of them, in
// place) and returns how many samples it removed: the first n minus that
// many are the result. 0 when no period repeats well enough to cut unheard
// or n or `most` is too short.
int compressOnce(float* samples, int n, int most = kCompressMaxLag);

} // namespace qbk
