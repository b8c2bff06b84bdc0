#pragma once
// A sound handed out by the AudioEngine. Owned by whoever asked for it and
// destroyed before the engine. Window thread only.

#include <memory>

namespace qbk {

class Sound {
public:
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    void start();
    // Starts `seconds` after the bus's current frame time, sample-exact.
    void startAfter(double seconds);
    // Stops and rewinds to the first frame.
    void stop();
    void seek(double seconds);
    void setLooping(bool on);
    // -1 (left) .. 1 (right); to the sound's binaural node when it has one.
    void setPan(float pan);
    void setVolume(float volume);
    float volume() const;
    // Playback rate factor, at least 0.01.
    void setPitch(float pitch);
    // Linear fade from the current fade level over `seconds`.
    void fadeTo(float volume, double seconds);
    bool playing() const;
    bool atEnd() const;
    double length() const;

    struct Impl;
    explicit Sound(std::unique_ptr<Impl> impl);

private:
    friend class AudioEngine;
    std::unique_ptr<Impl> impl;
};

} // namespace qbk
