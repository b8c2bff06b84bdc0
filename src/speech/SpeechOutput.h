#pragma once
// A speech back end: the screen reader, or our own fallback voice.

#include <functional>
#include <string>

namespace qbk {

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Says the text now, interrupting nothing. True when `done` will be called
    // (from any thread) once the text has been said; false when the back end
    // cannot tell.
    virtual bool speak(const std::string& text, std::function<void()> done) = 0;
    // Cancels what is being said; any thread; effective at the latest at poll().
    virtual void stop() = 0;
    // Window thread, once per speech update: carries out pending work.
    virtual void poll() = 0;
    virtual void braille(const std::string& text) = 0;
    // Makes the text the window's accessible text and notifies assistive
    // technology: 0 no text sink, 1 same text or no screen reader running,
    // 2 a screen reader will announce it.
    virtual int showLine(const std::string& text) = 0;
    // How long the screen reader takes to say a line shown by showLine,
    // which reports no end: 18 bytes per second plus 0.2 s unless the back
    // end knows the reader's rate.
    virtual double shownLineSeconds(const std::string& text) {
        return static_cast<double>(text.size()) / 18.0 + 0.2;
    }
    // The window's accessible text, without notifying.
    virtual void setScreenText(const std::string& text) = 0;
};

} // namespace qbk
