#pragma once
// The screen-reader output on Linux. Lines are spoken through speech-dispatcher
// (the service Orca speaks with, so the user hears their own voice, rate and
// language), each phrase reporting its end; lines are brailled through a
// BrailleDisplay (brltty); menu lines become the window's accessible name,
// which Orca announces; and when no speech server answers, the fallback voice
// (EspeakFallback) says the line so that nobody is left in silence.
//
// Threads: every call is made on the window thread, except stop(), which may
// come from any thread. The speech server, the session bus and the braille
// display are only ever talked to on this object's own screen-reader thread,
// so a slow, missing or hung service never blocks the window. End-of-phrase
// reports arrive on libspeechd's event thread and call the done functions
// there.

#include "speech/BrailleDisplay.h"
#include "speech/ScreenReaderProbe.h"
#include "speech/SpeechOutput.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qbk {

// Orca's settings file of this user (XDG_DATA_HOME, else HOME).
std::filesystem::path defaultOrcaSettings();

class SpeechDispatcherOutput : public SpeechOutput {
public:
    enum class Kind : int { None = 0, SpeechDispatcher = 1, SpeechDispatcherOrca = 2 };

    struct Options {
        // SSIP address as in SPEECHD_ADDRESS: "unix_socket:/path/speechd.sock"
        // or "inet_socket:127.0.0.1:6560". Empty: SPEECHD_ADDRESS, else the
        // user's own socket in XDG_RUNTIME_DIR.
        std::string address;
        // Start the user's speech-dispatcher when none answers, as screen
        // readers do; tried at most once per `autospawnSeconds`.
        bool autospawn = true;
        double autospawnSeconds = 30.0;
        std::string clientName = "quellbeck";
        ScreenReaderProbe::Options probe;
        // Least time between two detections of the reader.
        double detectSeconds = 3.0;
        // Orca's settings, whose voice our own lines take while Orca runs.
        // Default: Orca's file in XDG_DATA_HOME or HOME.
        std::filesystem::path orcaSettings = defaultOrcaSettings();
        // A server that has not answered a call for this long counts as gone
        // until it answers again; lines meanwhile go to the fallback voice.
        double answerSeconds = 5.0;
    };

    // `fallback` speaks when speech-dispatcher does not (EspeakFallback); it
    // is polled from poll(). `braille` shows brailled lines (BrlapiDisplay);
    // it moves to the screen-reader thread. Either may be null.
    SpeechDispatcherOutput(Options options, std::unique_ptr<SpeechOutput> fallback,
                           std::unique_ptr<BrailleDisplay> braille);
    // Waits about a second at most for the screen-reader thread; a thread
    // stuck in a hung server is left to finish on its own.
    ~SpeechDispatcherOutput() override;
    SpeechDispatcherOutput(const SpeechDispatcherOutput&) = delete;
    SpeechDispatcherOutput& operator=(const SpeechDispatcherOutput&) = delete;

    // Set by the main window before the first line: makes the text the
    // window's accessible name and, with `notify`, tells assistive technology
    // that it changed. Window thread.
    std::function<void(const std::string& text, bool notify)> accessibleText;

    // True when speech-dispatcher takes the line: `done` is then called once
    // the server reports its end or its cancellation (on libspeechd's event
    // thread). A line the server could not take goes to the fallback voice
    // and ends when that voice says so, or after the queue's usual estimate;
    // a line cut by the server going away ends at once. Without a server the
    // fallback voice's own answer is returned.
    bool speak(const std::string& text, std::function<void()> done) override;
    void stop() override;
    void poll() override;
    void braille(const std::string& text) override;
    // 0 without `accessibleText`; 1 when the text is unchanged or no screen
    // reader runs (nobody announces it); 2 when a screen reader runs.
    int showLine(const std::string& text) override;
    // At the rate of the screen reader's voice, read from its settings.
    double shownLineSeconds(const std::string& text) override;
    void setScreenText(const std::string& text) override;

    // Says the text at once, ahead of everything and outside the queue (the
    // name of a view the user switches to); the line being said is cut.
    void sayFirst(const std::string& text);

    // The language lines are read in ("en", "fr"): the program's, so that a
    // user whose voice defaults to another language hears our texts with the
    // right pronunciation. Kept across reconnections. Window thread.
    void setLanguage(const std::string& code);

    // The reader found by the last detection.
    Kind kind() const;
    // Detects again now instead of at the next 3-second mark.
    void detectNow();

    // Shared with the screen-reader thread.
    struct Shared;
    struct Once;

private:
    bool usable();
    bool speakFallback(const std::string& text, std::shared_ptr<Once> done);
    void post(int type, std::string text, std::function<void()> done, bool cancelFirst);

    std::shared_ptr<Shared> shared;
    std::unique_ptr<SpeechOutput> fallback;
    std::string screenText;
    std::int64_t answerMs = 5000;
    bool stuckLogged = false;
};

} // namespace qbk
