/*
 * The library calls note what they were given in one global record, and the create calls then
 * succeed or fail as its flags say. A test reaches that record through qbkFakePhononRecord, sets
 * the flags before the code under test runs and reads the notes afterwards. Nothing here clears
 * the record, so counts, flags and the release list carry over until the caller resets them.
 * Access is not locked.
 */
#include "FakePhonon.h"

using namespace qbk;
using qbk::test::FakePhononRecord;

namespace {
FakePhononRecord record;
// Only the addresses are used, as distinct non-null handles. Every effect gets the same one, so
// effects can be counted but not told apart.
int contextObject, hrtfObject, effectObject;
} // namespace

extern "C" {

QBK_FAKE_PHONON_EXPORT FakePhononRecord* qbkFakePhononRecord() {
    return &record;
}

QBK_FAKE_PHONON_EXPORT phonon::Status iplContextCreate(phonon::ContextSettings* settings,
                                                       phonon::Context* context) {
    // Noted before the flag is looked at, so a refused call still leaves its settings to check;
    // the caller's handle is then not written.
    record.contextSettings = *settings;
    if (record.failContext) return 1;
    *context = record.context = reinterpret_cast<phonon::Context>(&contextObject);
    return phonon::kSuccess;
}

QBK_FAKE_PHONON_EXPORT void iplContextRelease(phonon::Context* context) {
    record.released.push_back("context");
    *context = nullptr;
}

QBK_FAKE_PHONON_EXPORT phonon::Status iplHRTFCreate(phonon::Context, phonon::AudioSettings* audio,
                                                    phonon::HrtfSettings* settings,
                                                    phonon::Hrtf* hrtf) {
    record.hrtfAudio = *audio;
    record.hrtfSettings = *settings;
    if (record.failHrtf) return 1;
    *hrtf = record.hrtf = reinterpret_cast<phonon::Hrtf>(&hrtfObject);
    return phonon::kSuccess;
}

QBK_FAKE_PHONON_EXPORT void iplHRTFRelease(phonon::Hrtf* hrtf) {
    record.released.push_back("hrtf");
    *hrtf = nullptr;
}

QBK_FAKE_PHONON_EXPORT phonon::Status iplBinauralEffectCreate(phonon::Context,
                                                              phonon::AudioSettings* audio,
                                                              phonon::EffectSettings* settings,
                                                              phonon::Effect* effect) {
    record.effectAudio = *audio;
    record.effectSettings = *settings;
    if (record.failEffect) return 1;
    // Reached only on success, so the count returns to zero when each effect handed out is
    // released once.
    ++record.effectsLive;
    *effect = reinterpret_cast<phonon::Effect>(&effectObject);
    return phonon::kSuccess;
}

QBK_FAKE_PHONON_EXPORT void iplBinauralEffectRelease(phonon::Effect* effect) {
    record.released.push_back("effect");
    --record.effectsLive;
    *effect = nullptr;
}

QBK_FAKE_PHONON_EXPORT void iplBinauralEffectReset(phonon::Effect) {
    ++record.resets;
}

QBK_FAKE_PHONON_EXPORT std::int32_t iplBinauralEffectApply(phonon::Effect,
                                                           phonon::EffectParams* params,
                                                           phonon::AudioBuffer* in,
                                                           phonon::AudioBuffer* out) {
    record.params = *params;
    record.inChannels = in->numChannels;
    record.inSamples = in->numSamples;
    record.outChannels = out->numChannels;
    record.outSamples = out->numSamples;
    // The pointers are kept, not the samples: they show which buffers were passed, and may be read
    // through only while the caller's buffers live.
    record.inData = in->data[0];
    record.outLeft = out->data[0];
    record.outRight = out->data[1];
    // With x = 0.5 a sample of 0.8 gives 0.2 left and 0.6 right; the two always add up to the
    // input, within rounding.
    float x = params->direction.x;
    for (int n = 0; n < in->numSamples; ++n) {
        out->data[0][n] = in->data[0][n] * (1 - x) / 2;
        out->data[1][n] = in->data[0][n] * (1 + x) / 2;
    }
    return 1;
}

} // extern "C"
