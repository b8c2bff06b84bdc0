/*
 * Reads a sound file into memory as float samples, reduces it to at most two channels and brings
 * it to the wanted rate with soxr. A conversion error leaves convertRate() as an empty vector,
 * which decodeFile() turns into null, so its caller never gets a result without samples.
 */
#include "audio/Decoder.h"

#include "audio/SoundFileOpen.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>

namespace qbk {

std::vector<float> convertRate(const std::vector<float>& in, int channels, unsigned fromRate,
                               unsigned toRate) {
    if (fromRate == toRate || in.empty() || channels <= 0) return in;
    std::size_t inFrames = in.size() / static_cast<std::size_t>(channels);
    std::size_t outFrames =
        static_cast<std::size_t>(std::ceil(static_cast<double>(inFrames) * toRate / fromRate));
    // 1000 frames from 44100 to 48000 make 1088.4, rounded up to 1089. The 16 spare frames leave
    // room should the resampler deliver slightly more; done holds the true count, and the vector
    // is trimmed to it.
    std::vector<float> out((outFrames + 16) * static_cast<std::size_t>(channels));
    // soxr's default quality is a low one; ask for high quality explicitly.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    std::size_t done = 0;
    soxr_error_t error =
        soxr_oneshot(fromRate, toRate, static_cast<unsigned>(channels), in.data(), inFrames,
                     nullptr, out.data(), outFrames + 16, &done, &io, &quality, nullptr);
    if (error) return {};
    out.resize(done * static_cast<std::size_t>(channels));
    return out;
}

std::shared_ptr<const DecodedAudio> decodeFile(const std::filesystem::path& path, unsigned rate) {
    SF_INFO info{};
    SNDFILE* file = openSoundFile(path, SFM_READ, &info);
    if (!file) return nullptr;
    // A frame count of zero or less would make the buffer below empty or, once cast to unsigned,
    // enormous.
    if (info.channels <= 0 || info.frames <= 0 || info.samplerate <= 0) {
        sf_close(file);
        return nullptr;
    }
    std::vector<float> all(static_cast<std::size_t>(info.frames) *
                           static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    if (got <= 0) return nullptr;
    auto frames = static_cast<std::size_t>(got);

    auto decoded = std::make_shared<DecodedAudio>();
    int channels = info.channels >= 2 ? 2 : 1;
    std::vector<float> kept;
    if (info.channels <= 2) {
        // The read may stop short of the frame count the file announced; the unread tail is cut
        // off here.
        all.resize(frames * static_cast<std::size_t>(info.channels));
        kept = std::move(all);
    } else {
        kept.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            kept[2 * i] = all[i * static_cast<std::size_t>(info.channels)];
            kept[2 * i + 1] = all[i * static_cast<std::size_t>(info.channels) + 1];
        }
    }
    decoded->channels = channels;
    decoded->rate = rate;
    decoded->samples = convertRate(kept, channels, static_cast<unsigned>(info.samplerate), rate);
    if (decoded->samples.empty()) return nullptr;
    return decoded;
}

} // namespace qbk
