/*
 * Takes the place of a network connection in tests: what is sent is recorded for the test to take,
 * and the test posts the events that a real peer would cause.
 */
#include "support/LoopbackTransport.h"

#include <utility>

namespace qbk::test {

LoopbackTransport::~LoopbackTransport() = default;

void LoopbackTransport::connect(const std::string& h, std::uint16_t p, const std::string& pa) {
    // Events left from an earlier connection are discarded first. This also counts as a close, so
    // one connect() raises both counters.
    close();
    ++connects;
    host = h;
    port = p;
    path = pa;
}

void LoopbackTransport::send(const std::string& text) {
    sent.push_back(text);
}

void LoopbackTransport::close() {
    ++closes;
    discardEvents();
}

void LoopbackTransport::open() {
    post(EventKind::Opened, {});
}
void LoopbackTransport::receive(std::string text) {
    // A full queue has queued the Closed event that ends the connection.
    post(EventKind::Message, std::move(text));
}
void LoopbackTransport::drop(std::string reason) {
    post(EventKind::Closed, std::move(reason));
}

void LoopbackTransport::sendBinary(std::string_view bytes) {
    std::lock_guard lock(binaryLock);
    binarySent.emplace_back(bytes);
}

std::vector<std::string> LoopbackTransport::takeBinary() {
    std::lock_guard lock(binaryLock);
    // Leaves an empty list behind, so each binary message is handed out once.
    return std::exchange(binarySent, {});
}

std::vector<std::string> LoopbackTransport::takeSent() {
    return std::exchange(sent, {});
}

} // namespace qbk::test
