#pragma once
// Braille through brltty's BrlAPI. A line takes the display of the window's
// terminal for `holdSeconds`, then the display goes back to brltty or to the
// screen reader, which shows the window's own texts. Without brltty every call
// is a no-op; the absence is logged once.

#include "speech/BrailleDisplay.h"

#include <memory>
#include <string>

namespace qbk {

class BrlapiDisplay : public BrailleDisplay {
public:
    struct Options {
        // BrlAPI's "host" (":0", "localhost:1"); empty: BRLAPI_HOST, else the local brltty.
        std::string host;
        // Key file; empty: BRLAPI_AUTH, else brltty's default.
        std::string auth;
        double holdSeconds = 5.0;
        // Least time between two attempts to reach brltty.
        double retrySeconds = 3.0;
    };

    BrlapiDisplay();
    explicit BrlapiDisplay(Options options);
    ~BrlapiDisplay() override;
    BrlapiDisplay(const BrlapiDisplay&) = delete;
    BrlapiDisplay& operator=(const BrlapiDisplay&) = delete;

    bool write(const std::string& text) override;
    void idle() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qbk
