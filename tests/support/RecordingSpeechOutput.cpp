/*
 * Takes the place of a speech back end: calls are appended to one list, and the test decides when
 * a spoken line ends. With reportsDone set, speak() keeps the done function in `pending`, from
 * which finishOldest() and finishAll() fire it. One mutex guards all the state, and it is never
 * held while a done function runs.
 */
#include "support/RecordingSpeechOutput.h"

#include <algorithm>

namespace qbk::test {

void RecordingSpeechOutput::setReportsDone(bool on) {
    std::lock_guard guard(lock);
    reportsDone = on;
}

void RecordingSpeechOutput::setShowLineResult(int result) {
    std::lock_guard guard(lock);
    showLineResult = result;
}

// With reportsDone off, the done function is dropped and never fires, which the false result tells
// the caller.
bool RecordingSpeechOutput::speak(const std::string& text, std::function<void()> done) {
    std::lock_guard guard(lock);
    recorded.push_back({"speak", text});
    if (reportsDone) pending.push_back(std::move(done));
    return reportsDone;
}

// Only recorded: done functions of earlier lines stay pending and can still be fired after a stop.
void RecordingSpeechOutput::stop() {
    std::lock_guard guard(lock);
    recorded.push_back({"stop", {}});
}

void RecordingSpeechOutput::poll() {
    std::lock_guard guard(lock);
    ++polls;
}

void RecordingSpeechOutput::braille(const std::string& text) {
    std::lock_guard guard(lock);
    recorded.push_back({"braille", text});
}

int RecordingSpeechOutput::showLine(const std::string& text) {
    std::lock_guard guard(lock);
    recorded.push_back({"showLine", text});
    return showLineResult;
}

void RecordingSpeechOutput::setScreenText(const std::string& text) {
    std::lock_guard guard(lock);
    recorded.push_back({"setScreenText", text});
}

std::vector<RecordingSpeechOutput::Call> RecordingSpeechOutput::calls() const {
    std::lock_guard guard(lock);
    return recorded;
}

std::vector<std::string> RecordingSpeechOutput::texts(std::string_view op) const {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& call : recorded)
        if (call.op == op) out.push_back(call.text);
    return out;
}

std::size_t RecordingSpeechOutput::count(std::string_view op) const {
    std::lock_guard guard(lock);
    // Polls are not in the list, so they have their own counter; a name that was never recorded
    // gives 0.
    if (op == "poll") return polls;
    return static_cast<std::size_t>(
        std::count_if(recorded.begin(), recorded.end(), [&](const Call& c) { return c.op == op; }));
}

void RecordingSpeechOutput::clearCalls() {
    std::lock_guard guard(lock);
    recorded.clear();
    polls = 0;
}

std::size_t RecordingSpeechOutput::pendingDone() const {
    std::lock_guard guard(lock);
    return pending.size();
}

bool RecordingSpeechOutput::finishOldest() {
    std::function<void()> done;
    {
        // Taking the function out under the lock keeps two threads from firing the same one. An
        // empty function still counts as a finished line and gives true.
        std::lock_guard guard(lock);
        if (pending.empty()) return false;
        done = std::move(pending.front());
        pending.erase(pending.begin());
    }
    // Outside the lock, as a real back end would call it from its own thread.
    if (done) done();
    return true;
}

void RecordingSpeechOutput::finishAll() {
    // The list is looked at afresh on each turn, so lines that a done function speaks are finished
    // too.
    while (finishOldest()) {
    }
}

} // namespace qbk::test
