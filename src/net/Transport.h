#pragma once
// The message channel to the game server: text messages (the JSON protocol)
// and binary messages (voice). Implementations run their own receive thread
// and turn everything that happens on the connection into events, which the
// window thread takes with poll() at its own pace. The queue and the binary
// receiver live here so that every implementation shares them.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qbk::net {

class Transport {
public:
    enum class EventKind : std::int32_t {
        Opened = 0,  // the WebSocket handshake has completed; text empty
        Message = 1, // one complete text message from the server
        Closed = 2,  // why the connection failed or ended
    };

    struct Event {
        EventKind kind = EventKind::Opened;
        std::string text; // UTF-8
    };

    // Called on the receive thread with one whole binary message; must return
    // quickly, it holds back the next receive.
    using BinaryHandler = std::function<void(std::string_view bytes)>;

    // What may wait in the queue while the window thread is held up (a modal
    // dialog): a server that sends past either is cut off.
    static constexpr std::size_t kMaxQueuedEvents = 100000;
    static constexpr std::size_t kMaxQueuedBytes = 32u << 20;
    static constexpr const char* kFloodReason = "too many messages waiting";

    virtual ~Transport();

    // Closes any old connection first (its queued events are gone when this
    // returns) and returns at once; the outcome arrives as events.
    virtual void connect(const std::string& host, std::uint16_t port, const std::string& path) = 0;
    // One text message; does nothing without an open connection. Any thread.
    virtual void send(const std::string& text) = 0;
    // One binary message; the base does nothing. Any thread.
    virtual void sendBinary(std::string_view bytes);
    // Ends the connection, joins the receive thread and discards queued
    // events. Never from the receive thread.
    virtual void close() = 0;

    // Window thread: moves the oldest event into `out`; false when none.
    bool poll(Event& out);
    // Replaces the binary receiver; an empty function removes it. The old
    // receiver is never running once this returns.
    void setBinaryHandler(BinaryHandler handler);
    // Called on the receive thread, under the queue's lock, each time an
    // event is queued: it wakes a window thread whose ticks rest. It must be
    // quick and must not call back into this transport. Set before connect().
    void setEventWaker(std::function<void()> waker);
    // Any thread: events wait to be polled.
    bool eventsWaiting();

protected:
    // Queues an event. A message that would take the queue past its bounds
    // is refused, a Closed event with kFloodReason is queued in its place,
    // and every later event is dropped until discardEvents(): false then,
    // and the implementation ends the connection without a word.
    bool post(EventKind kind, std::string text);
    void deliverBinary(std::string_view bytes);
    void discardEvents();

private:
    std::mutex queueLock_;
    std::deque<Event> queue_;
    std::size_t queuedBytes_ = 0;
    bool flooded_ = false;
    std::function<void()> waker_;
    std::mutex receiverLock_;
    BinaryHandler receiver_;
};

} // namespace qbk::net
