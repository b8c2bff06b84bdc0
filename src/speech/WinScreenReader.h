#pragma once
// The screen-reader output on Windows. Lines go to whatever reader runs:
// NVDA through its controller client library (nvdaControllerClient.dll, from
// the program folder only), JAWS through its COM automation object, and
// otherwise to `fallback`, which the main window raises as a UI Automation
// notification. Menu lines become the window's accessible text, which every
// reader announces. Which reader runs is found out at most every 3 s, and at
// once after a failed call.
//
// Threads: every call is made on the window thread, except stop(), which may
// come from any thread. Each NVDA phrase is spoken synchronously on a thread
// of its own, which calls the phrase's done function when NVDA returns; those
// threads share only the phrase table, the library and the log with the
// window thread, and keep the library loaded until the last one ends, so a
// phrase that hangs past the destructor's wait of about a second still ends
// safely.

#include "speech/SpeechOutput.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qbk::win {

class WinScreenReader final : public SpeechOutput {
public:
    enum class Kind { None = 0, Nvda = 1, Jaws = 2 };

    // What the detection asks the system; the product uses the real ones.
    struct Options {
        // Milliseconds of a steady clock; default GetTickCount64.
        std::function<std::uint64_t()> clock;
        // True when JAWS's window (class JFWUI2) exists; default a window search.
        std::function<bool()> jawsWindow;
    };

    // Looks for nvdaControllerClient.dll in programFolder only (never the search path).
    explicit WinScreenReader(const std::filesystem::path& programFolder);
    WinScreenReader(const std::filesystem::path& programFolder, Options options);
    // Cancels NVDA's phrases and waits about a second at most for their
    // threads; a thread stuck in NVDA is left to end on its own.
    ~WinScreenReader() override;
    WinScreenReader(const WinScreenReader&) = delete;
    WinScreenReader& operator=(const WinScreenReader&) = delete;

    // Says a text without a screen reader (the main window's UI Automation
    // notification). Window thread.
    void setFallback(std::function<void(const std::string& utf8)> fallback);
    // Sets the window's accessible name and, with `notify`, signals the change
    // to UI Automation clients. Window thread.
    void
    setAccessibleText(std::function<void(const std::wstring& text, bool notify)> accessibleText);

    // True only for NVDA with its SSML entry point: `done` is then called on
    // the phrase's thread once NVDA has said or dropped the phrase. A stop
    // requested since the last poll is folded into this phrase (NVDA's
    // priority "now", JAWS's flush). A line no reader took goes to the fallback.
    bool speak(const std::string& text, std::function<void()> done) override;
    // Forgets the phrases still expected (their done functions are not
    // called); the reader is silenced at the next poll or by the next phrase.
    void stop() override;
    void poll() override;
    void braille(const std::string& text) override;
    // 0 without an accessible-text sink; 1 when the text is unchanged or no
    // reader runs; 2 when NVDA or JAWS will announce it.
    int showLine(const std::string& text) override;
    void setScreenText(const std::string& text) override;
    // Says the text at once, ahead of everything and outside the queue (the
    // name of a view the user switches to).
    void sayFirst(const std::string& text);
    // JAWS only: its echo of typed characters, off while our window has the
    // keyboard (we say what keys do ourselves).
    void setTypingEcho(bool on);
    Kind kind(); // detects (at most every 3 s) and tells which reader runs

    // Shared with the phrase threads.
    struct Shared;

private:
    void detect();
    void carryOutStop();
    void failed(const std::string& text);
    // Gives the lines of phrases NVDA refused to the fallback.
    void sayUnsaid();
    void sayFallback(const std::string& text);
    bool jawsCall(const wchar_t* method, const std::wstring* text, const bool* flush);

    Options options;
    Kind current = Kind::None;
    std::uint64_t lastCheck = 0; // 0: detect at the next call
    std::function<void(const std::string&)> fallback;
    std::function<void(const std::wstring&, bool)> accessibleText;
    std::wstring screenText;
    std::atomic<bool> stopPending{false};
    std::shared_ptr<Shared> shared; // the NVDA library, the phrase table
    void* jaws = nullptr;           // IDispatch of the JAWS automation object, created once
    bool comInitialised = false;
};

} // namespace qbk::win
