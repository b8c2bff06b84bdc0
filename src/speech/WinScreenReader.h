#pragma once
// Speech and braille through the screen reader a Windows user runs: NVDA
// through its controller client library, JAWS through its automation object,
// and otherwise the window's UI Automation text and the fallback the main
// window gives. Window thread, except the phrase completions.

#include "speech/SpeechOutput.h"

#include <filesystem>
#include <functional>
#include <string>

namespace qbk::win {

class WinScreenReader final : public SpeechOutput {
public:
    enum class Kind { None = 0, Nvda = 1, Jaws = 2 };

    // `programFolder`: where the NVDA controller client library is looked for.
    explicit WinScreenReader(const std::filesystem::path& programFolder);
    ~WinScreenReader() override;
    WinScreenReader(const WinScreenReader&) = delete;
    WinScreenReader& operator=(const WinScreenReader&) = delete;

    // Says a text when no screen reader runs.
    void setFallback(std::function<void(const std::string& utf8)> fallback);
    // Sets the window's accessible text; with `notify`, clients are told.
    void
    setAccessibleText(std::function<void(const std::wstring& text, bool notify)> accessibleText);

    bool speak(const std::string& text, std::function<void()> done) override;
    void stop() override;
    void poll() override;
    void braille(const std::string& text) override;
    int showLine(const std::string& text) override;
    void setScreenText(const std::string& text) override;
    // Says the text at once, ahead of everything, outside the queue.
    void sayFirst(const std::string& text);
    // JAWS's own typing echo, off while the game view has the focus.
    void setTypingEcho(bool on);
    Kind kind();

private:
    std::function<void(const std::string&)> fallback;
    std::function<void(const std::wstring&, bool)> accessibleText;
    std::wstring screenText;
    bool stopPending = false;
};

} // namespace qbk::win
