/*
 * Holds the event queue between the receive thread and the window thread, and the binary receiver.
 * post() adds events and poll() takes them in order, while queuedBytes_ follows the text that
 * waits. Queue and receiver have separate locks, so a slow receiver does not hold up poll().
 */
#include "net/Transport.h"

#include <utility>

namespace qbk::net {

Transport::~Transport() = default;

void Transport::sendBinary(std::string_view) {}

bool Transport::poll(Event& out) {
    std::lock_guard lock(queueLock_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    // The text is measured in `out`, since the queued one has been moved from.
    queuedBytes_ -= out.text.size();
    return true;
}

void Transport::setBinaryHandler(BinaryHandler handler) {
    std::lock_guard lock(receiverLock_);
    receiver_ = std::move(handler);
}

bool Transport::post(EventKind kind, std::string text) {
    std::lock_guard lock(queueLock_);
    if (flooded_) return false;
    // Only a message is measured against the limits, so a Closed event still gets into a full
    // queue.
    if (kind == EventKind::Message &&
        (queue_.size() >= kMaxQueuedEvents || queuedBytes_ + text.size() > kMaxQueuedBytes)) {
        flooded_ = true;
        queue_.push_back(Event{EventKind::Closed, kFloodReason});
        queuedBytes_ += queue_.back().text.size();
        if (waker_) waker_();
        return false;
    }
    queuedBytes_ += text.size();
    queue_.push_back(Event{kind, std::move(text)});
    if (waker_) waker_();
    return true;
}

void Transport::setEventWaker(std::function<void()> waker) {
    std::lock_guard lock(queueLock_);
    waker_ = std::move(waker);
}

bool Transport::eventsWaiting() {
    std::lock_guard lock(queueLock_);
    return !queue_.empty();
}

void Transport::deliverBinary(std::string_view bytes) {
    // The lock is held during the call, so a handler must not call setBinaryHandler().
    std::lock_guard lock(receiverLock_);
    if (receiver_) receiver_(bytes);
}

void Transport::discardEvents() {
    std::lock_guard lock(queueLock_);
    queue_.clear();
    queuedBytes_ = 0;
    flooded_ = false;
}

} // namespace qbk::net
