#pragma once
// A SpeechOutput that records every call instead of speaking. Safe to use from
// several threads (a back end's done function may be fired from any thread).

#include "speech/SpeechOutput.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::test {

class RecordingSpeechOutput : public SpeechOutput {
public:
    // One recorded call. `op` is "speak", "stop", "braille", "showLine" or
    // "setScreenText"; `text` is empty for "stop". poll() is only counted.
    struct Call {
        std::string op;
        std::string text;
        bool operator==(const Call&) const = default;
    };

    // What speak() returns: true promises that its done function will be
    // called (see finishOldest / finishAll). Default false (estimated lines).
    void setReportsDone(bool on);
    // What showLine() returns (0, 1 or 2). Default 2: a screen reader runs.
    void setShowLineResult(int result);

    bool speak(const std::string& text, std::function<void()> done) override;
    void stop() override;
    void poll() override;
    void braille(const std::string& text) override;
    int showLine(const std::string& text) override;
    void setScreenText(const std::string& text) override;

    // Every call so far except poll, in order.
    std::vector<Call> calls() const;
    // The texts of the calls named `op`, in order.
    std::vector<std::string> texts(std::string_view op) const;
    // How many calls named `op` ("poll" included) were made.
    std::size_t count(std::string_view op) const;
    // Forgets the recorded calls (not the pending done functions).
    void clearCalls();

    // Done functions kept from speak() calls that returned true, not yet fired.
    std::size_t pendingDone() const;
    // Fires the oldest pending done function; false when there is none.
    bool finishOldest();
    // Fires every pending done function, oldest first.
    void finishAll();

private:
    mutable std::mutex lock;
    std::vector<Call> recorded;
    std::vector<std::function<void()>> pending;
    std::size_t polls = 0;
    bool reportsDone = false;
    int showLineResult = 2;
};

} // namespace qbk::test
