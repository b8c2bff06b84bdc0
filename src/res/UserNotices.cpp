/*
 * Passes notice keys between threads through one locked state: a queue of waiting keys, and a set
 * of those already seen that keeps repeats out.
 */
#include "res/UserNotices.h"

#include <mutex>
#include <set>
#include <utility>

namespace qbk {
namespace {

struct State {
    std::mutex lock;
    std::set<std::string, std::less<>> said;
    std::vector<std::string> waiting;
};

State& state() {
    static State s;
    return s;
}

} // namespace

void queueUserNotice(std::string_view key) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.said.emplace(key).second) return;
    s.waiting.emplace_back(key);
}

std::vector<std::string> takeUserNotices() {
    State& s = state();
    std::lock_guard guard(s.lock);
    // Empties the queue but leaves `said`, so a key already taken is not queued again.
    return std::exchange(s.waiting, {});
}

void resetUserNotices() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.said.clear();
    s.waiting.clear();
}

} // namespace qbk
