/*
 * Wraps libopus encoder and decoder states as owned objects, held as void pointers so that the
 * header needs no Opus types. The encoder measures each frame's level to decide whether to code it
 * and at what effort. The decoder keeps its history between calls, so decode, conceal and recover
 * must be called in the order the sound is played.
 */
#include "voice/OpusCodec.h"

#include <opus.h>

#include <algorithm>
#include <climits>

namespace qbk {

std::unique_ptr<VoiceEncoder> VoiceEncoder::make(int lossPercent) {
    int error = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(kVoiceRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!enc || error != OPUS_OK) return nullptr;
    bool ok = opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000)) == OPUS_OK &&
              opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) == OPUS_OK &&
              opus_encoder_ctl(enc, OPUS_SET_DTX(1)) == OPUS_OK &&
              opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(kComplexity)) == OPUS_OK &&
              opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(lossPercent > 0 ? 1 : 0)) == OPUS_OK &&
              opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(lossPercent)) == OPUS_OK;
    // One refused setting fails the whole encoder; the state is freed here because no VoiceEncoder
    // owns it yet.
    if (!ok) {
        opus_encoder_destroy(enc);
        return nullptr;
    }
    std::unique_ptr<VoiceEncoder> out(new VoiceEncoder);
    out->state = enc;
    return out;
}

VoiceEncoder::~VoiceEncoder() {
    if (state) opus_encoder_destroy(static_cast<OpusEncoder*>(state));
}

int VoiceEncoder::encode(const float* samples, unsigned char* out, int capacity, bool mayRest) {
    auto* enc = static_cast<OpusEncoder*>(state);
    float energy = 0.0f;
    for (int i = 0; i < kVoiceFrameSamples; ++i)
        energy += samples[i] * samples[i];
    // Comparing sums of squares spares the division and square root of an RMS: the limit is about
    // 0.0048 for 480 samples.
    const bool loud = energy > kQuietLevel * kQuietLevel * kVoiceFrameSamples;
    // The count stops at 30, so long silence cannot overflow it, and one loud frame clears it. The
    // 30th quiet frame in a row is the first to rest.
    quietFrames = loud ? 0 : std::min(quietFrames + 1, kQuietAfter);
    const bool nowQuiet = quietFrames >= kQuietAfter;
    if (mayRest && nowQuiet) return 0;
    // A resting frame has returned above, so complexity is lowered only while resting is not
    // allowed, and set just when it changes.
    if (nowQuiet != quiet) {
        quiet = nowQuiet;
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(quiet ? kQuietComplexity : kComplexity));
    }
    return opus_encode_float(enc, samples, kVoiceFrameSamples, out, capacity);
}

std::unique_ptr<VoiceDecoder> VoiceDecoder::make() {
    int error = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(kVoiceRate, 1, &error);
    if (!dec || error != OPUS_OK) return nullptr;
    std::unique_ptr<VoiceDecoder> out(new VoiceDecoder);
    out->state = dec;
    return out;
}

VoiceDecoder::~VoiceDecoder() {
    if (state) opus_decoder_destroy(static_cast<OpusDecoder*>(state));
}

int VoiceDecoder::decode(const unsigned char* packet, std::size_t bytes, float* out, int capacity) {
    // libopus would take a length of zero for a lost packet, so it is refused here.
    if (bytes == 0 || bytes > INT_MAX) return -1;
    return opus_decode_float(static_cast<OpusDecoder*>(state), packet,
                             static_cast<opus_int32>(bytes), out, capacity, 0);
}

int VoiceDecoder::conceal(float* out, int samples) {
    return opus_decode_float(static_cast<OpusDecoder*>(state), nullptr, 0, out, samples, 0);
}

int VoiceDecoder::recover(const unsigned char* packet, std::size_t bytes, float* out, int samples) {
    // Unusable bytes still have to fill the gap, so they fall back to concealment.
    if (bytes == 0 || bytes > INT_MAX) return conceal(out, samples);
    // The final 1 asks for the earlier frame's copy; call this before decode on the same packet,
    // which moves the decoder past that point.
    return opus_decode_float(static_cast<OpusDecoder*>(state), packet,
                             static_cast<opus_int32>(bytes), out, samples, 1);
}

// Needs no decoder, so a packet can be measured without disturbing a stream's history.
int VoiceDecoder::samplesIn(const unsigned char* packet, std::size_t bytes) {
    if (bytes == 0 || bytes > INT_MAX) return -1;
    return opus_packet_get_nb_samples(packet, static_cast<opus_int32>(bytes), kVoiceRate);
}

} // namespace qbk
