#pragma once
// Voice chat between the members of a game table: the microphone coded with
// Opus in 10 ms frames and sent as binary WebSocket messages, and for every
// other member a Stream (decoder, jitter buffer, a sound on the voice-chat
// bus placed at the member's seat).
//
// Threads.
//  - Window thread: every public call but onBinary.
//  - Capture thread (the device's): onCapture codes, feeds the monitor under
//    the monitor lock and queues frames under the queue lock.
//  - Sender thread: takes frames under the queue lock, sends outside it.
//  - Transport's receive thread: onBinary looks the speaker up under the
//    speakers lock, then decodes and writes outside it, holding the stream
//    by its shared reference; decoding and writing allocate nothing.
//  - Audio thread of the voice-chat bus: Stream reads, lock-free and
//    allocation-free (JitterBuffer: decoding, concealment and
//    time compression happen there, as the voice plays).
// No path holds two of the three locks at once. Sounds and nodes are made
// and released on the window thread only, whoever drops a stream last.

#include "net/Transport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qbk {

class AudioEngine;
class CaptureDevice;
class VoiceEncoder;
class VoiceChat;
namespace net {
class OnlineClient;
}

// Milliseconds of a steady clock. The jitter buffers read it on the receive
// thread (arrivals) and the audio thread (playing), so it must not block; the
// tests hand in one of their own to run the voice on their own time.
using VoiceClock = std::function<std::int64_t()>;
// The product's: the system's steady clock.
std::int64_t steadyVoiceMs();

struct VoiceSpeaker {
    std::string name;
    float pan = 0.0f; // -1 (left) .. 1 (right)
};

// The room rule: members in table order spread from -0.8 to +0.8, the user
// (`me`, compared folded) keeping an empty place; a lone member sits at 0.
std::vector<VoiceSpeaker> voiceRoom(const std::vector<std::string>& members, const std::string& me);

// The main window's rule, on every tick: the room is the current table's
// players then spectators while connected, logged in and at a table, else
// empty. When it differs from `last`, voice chat gets it (the microphone
// closes when the room empties) and its description is logged.
void followRoom(VoiceChat& voice, const net::OnlineClient& online, std::vector<std::string>& last);

class VoiceChat {
public:
    class Stream;

    // Installs the transport's binary handler and starts the sender thread.
    VoiceChat(AudioEngine& engine, net::Transport& transport, VoiceClock clock = steadyVoiceMs);
    ~VoiceChat();
    VoiceChat(const VoiceChat&) = delete;
    VoiceChat& operator=(const VoiceChat&) = delete;

    void setSpeakers(const std::vector<VoiceSpeaker>& list);
    // False when capture cannot start; the flag then stays clear.
    bool setMicOpen(bool open);
    bool setMonitor(bool on);
    bool micOpen() const { return micOn.load(); }
    bool monitor() const { return monitorOn.load(); }
    // `input` is a capture device's id ("" = the system's default),
    // `channel` 0-based. False when the microphone was running and would not
    // open again on the new choice: it and the monitor are then off, and the
    // caller says so ("platform.voice_no_mic").
    bool setMicrophone(const std::string& input, int channel);
    // 0..2; the "micPercent" setting / 100.
    void setMicGain(float gain);
    float micGain() const { return gainNow.load(); }
    void setMuted(const std::string& name, bool muted);
    bool isMuted(const std::string& name) const;
    void setVolume(const std::string& name, float volume);
    float volume(const std::string& name) const;
    std::string describe() const;

    // Transport's receive thread: one binary message from the server.
    void onBinary(std::string_view bytes);

    // What a speaker's stream went through, for the tests and benchmarks.
    struct Figures {
        std::uint64_t packets = 0;    // accepted into the jitter buffer
        std::uint64_t decoded = 0;    // frames played from their own packet
        std::uint64_t recovered = 0;  // lost frames rebuilt from the next packet
        std::uint64_t concealed = 0;  // frames made up: lost, or late and waited for
        std::uint64_t compressed = 0; // samples cut out to bring the delay down
        std::uint64_t underruns = 0;  // late packets while they talked
        std::uint64_t gaps = 0;       // times playing stopped, pauses included
        std::uint64_t buffered = 0;   // samples waiting now
        std::uint32_t target = 0;     // the jitter target in samples
    };
    bool figures(const std::string& name, Figures& out) const;
    // Frames handed to the transport so far (sender thread).
    std::uint64_t framesSent() const { return sent.load(); }
    // Packets of 10 ms coded so far (capture thread), DTX silence included;
    // the frames of a quiet room are not coded at all.
    std::uint64_t framesCoded() const { return coded.load(); }
    // Frames built to be sent (capture thread), those the full queue dropped
    // included.
    std::uint64_t framesOffered() const { return offered.load(); }

private:
    static void captureThunk(void* user, const float* in, int frames);
    void onCapture(const float* in, int frames);
    bool startCapture();
    void stopCapture();
    std::shared_ptr<Stream> makeStream(const std::string& name, float pan);
    void senderLoop();

    AudioEngine& engine;
    net::Transport& transport;
    const VoiceClock clock;

    mutable std::mutex speakersLock;
    std::map<std::string, std::shared_ptr<Stream>> speakers;
    std::atomic<bool> othersPresent{false};

    std::unique_ptr<CaptureDevice> capture;
    std::atomic<bool> micOn{false};
    std::atomic<bool> monitorOn{false};
    std::atomic<float> gainNow{1.0f};
    std::string micInput;
    int micChannel = 0;
    // Written before captureReady is set, read by the capture thread after.
    int deviceChannels = 1;
    int channel = 0;
    std::atomic<bool> captureReady{false};

    mutable std::mutex monitorLock;
    std::shared_ptr<Stream> monitorStream;

    std::unique_ptr<VoiceEncoder> encoder;
    std::vector<float> pending; // capture thread while capture runs
    std::uint16_t sequence = 0; // capture thread
    std::atomic<std::uint64_t> coded{0};
    std::atomic<std::uint64_t> offered{0};

    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<std::string> queue;
    bool stopSender = false;
    std::atomic<std::uint64_t> sent{0};
    std::thread sender;
};

} // namespace qbk
