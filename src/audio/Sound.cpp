#include "audio/Sound.h"

#include "audio/EngineImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qbk {

Sound::Sound(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

Sound::~Sound() {
    if (!impl) return;
    if (impl->stream) impl->engine->feeder->remove(impl->stream);
    impl->graph->remove(impl->voice);
    // The caller frees its own source right after this: make sure no mix
    // still reads it.
    if (impl->outsideSource) impl->graph->waitUnused(std::chrono::milliseconds(200));
    impl->node.reset();
    impl->graph->collect();
}

void Sound::start() {
    impl->voice->start(0);
}

void Sound::startAfter(double seconds) {
    if (!(seconds > 0.0)) {
        start();
        return;
    }
    auto frames = static_cast<std::uint64_t>(std::llround(seconds * impl->engine->rate));
    impl->voice->start(impl->graph->frameTime() + frames);
}

void Sound::stop() {
    impl->voice->stop();
}

void Sound::seek(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    impl->voice->seekFrame(
        static_cast<std::uint64_t>(std::llround(seconds * impl->voice->sourceRate())));
}

void Sound::setLooping(bool on) {
    impl->voice->setLooping(on);
}

void Sound::setPan(float pan) {
    if (!(pan == pan)) pan = 0.0f;
    pan = std::clamp(pan, -1.0f, 1.0f);
    if (impl->node)
        impl->node->setPan(pan);
    else
        impl->voice->setPan(pan);
}

void Sound::setVolume(float v) {
    if (!(v >= 0.0f)) v = 0.0f;
    impl->volume = v;
    impl->voice->setVolume(v);
}

float Sound::volume() const {
    return impl->volume;
}

void Sound::setPitch(float pitch) {
    if (!(pitch >= 0.01f)) pitch = 0.01f;
    impl->voice->setPitch(pitch);
}

void Sound::fadeTo(float v, double seconds) {
    if (!(v >= 0.0f)) v = 0.0f;
    if (!(seconds > 0.0)) seconds = 0.0;
    double ms = seconds * 1000.0;
    double frames = std::round(ms * impl->engine->rate / 1000.0);
    impl->voice->fadeTo(v, static_cast<std::uint32_t>(std::min(frames, 4.0e9)));
}

// A sound on a bus that no card mixes would never advance: it counts as
// ended, as a sound whose file is missing, so that nobody waits for it.
bool Sound::playing() const {
    return impl->voice->playing() && impl->engine->mixed(impl->bus);
}

bool Sound::atEnd() const {
    return impl->voice->atEnd() || !impl->engine->mixed(impl->bus);
}

double Sound::length() const {
    unsigned rate = impl->voice->sourceRate();
    return rate ? static_cast<double>(impl->voice->lengthFrames()) / rate : 0.0;
}

} // namespace qbk
