#pragma once
// Where brailled lines go. One implementation talks to brltty (BrlapiDisplay);
// tests give their own. Called only on the screen-reader thread of
// SpeechDispatcherOutput.

#include <string>

namespace qbk {

class BrailleDisplay {
public:
    virtual ~BrailleDisplay() = default;
    // Shows the UTF-8 text; false when no display can show it.
    virtual bool write(const std::string& text) = 0;
    // About once a second: hands the display back once a line has been shown
    // long enough, and forgets a connection that broke.
    virtual void idle() = 0;
};

} // namespace qbk
