#pragma once
// Our own voice for when no speech server answers, so that nobody is left in
// silence: espeak-ng synthesises each line into memory on its own thread, and
// the owner plays the samples (the main window puts them on the audio engine's
// notification bus). The line is reported done once its samples have had the
// time to play. One instance at a time: espeak-ng is process-wide.
//
// Synthesising to memory rather than letting espeak-ng play through its own
// audio library keeps the voice on our devices and volumes, and gives a
// completion report that does not depend on a sound server being there.

#include "speech/SpeechOutput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class EspeakFallback : public SpeechOutput {
public:
    using Samples = std::shared_ptr<const std::vector<std::int16_t>>;
    // Plays signed 16-bit mono samples at `sampleRate`; window thread.
    using Play = std::function<void(Samples samples, unsigned sampleRate)>;
    // Silences whatever `Play` started; window thread.
    using StopPlaying = std::function<void()>;

    // `language` is a language code ("en", "fr"); espeak-ng's default voice
    // when it has none for it.
    EspeakFallback(Play play, StopPlaying stopPlaying, const std::string& language);
    ~EspeakFallback() override;
    EspeakFallback(const EspeakFallback&) = delete;
    EspeakFallback& operator=(const EspeakFallback&) = delete;

    // espeak-ng started; when false every speak() returns false.
    bool available() const;
    unsigned sampleRate() const;
    void setLanguage(const std::string& language);

    // Window thread. True when `done` will be called from poll().
    bool speak(const std::string& text, std::function<void()> done) override;
    // Any thread; the synthesis and the playing stop at the next poll or speak.
    void stop() override;
    // Window thread: starts the next synthesised line, reports ended ones.
    void poll() override;
    void braille(const std::string&) override {}
    int showLine(const std::string&) override { return 0; }
    void setScreenText(const std::string&) override {}

    // Shared with espeak-ng's synthesis thread.
    struct State;

private:
    void applyStop();
    std::shared_ptr<State> state;
    Play play;
    StopPlaying stopPlaying;
    unsigned rate = 0;
};

} // namespace qbk
