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
    return true;
}

void Transport::setBinaryHandler(BinaryHandler handler) {
    std::lock_guard lock(receiverLock_);
    receiver_ = std::move(handler);
}

void Transport::post(EventKind kind, std::string text) {
    std::lock_guard lock(queueLock_);
    queue_.push_back(Event{kind, std::move(text)});
}

void Transport::deliverBinary(std::string_view bytes) {
    std::lock_guard lock(receiverLock_);
    if (receiver_) receiver_(bytes);
}

void Transport::discardEvents() {
    std::lock_guard lock(queueLock_);
    queue_.clear();
}

} // namespace qbk::net
