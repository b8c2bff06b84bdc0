/*
 * Carries speech both ways between the microphone, the network and one playing stream per speaker.
 * Captured samples are reduced to one channel, scaled, cut into 10 ms frames and coded in the
 * capture callback, then queued for a sender thread. Incoming frames are matched by folded name to
 * a stream, whose buffer the audio thread drains. The window thread opens devices and changes the
 * room, while speakersLock, monitorLock and queueLock each guard one hand-over between threads.
 * Microphone and monitor share one capture device, which closes when neither wants it.
 */
#include "voice/VoiceChat.h"

#include "audio/AudioDataSource.h"
#include "audio/AudioEngine.h"
#include "audio/BinauralNode.h"
#include "audio/DeviceLayer.h"
#include "audio/Sound.h"
#include "net/FoldName.h"
#include "net/OnlineClient.h"
#include "res/Paths.h"
#include "voice/JitterBuffer.h"
#include "voice/OpusCodec.h"
#include "voice/VoiceFrame.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qbk {
namespace {

// Frames waiting to be sent: 20 of 10 ms hold back at most 200 ms of speech.
constexpr std::size_t kMaxQueued = 20;
// Room for one coded packet in bytes; 10 ms at 32 kbit/s averages about 40.
constexpr int kMaxPacket = 1000;

} // namespace

// Steady time does not jump when the system clock is set; only differences between two values mean
// anything.
std::int64_t steadyVoiceMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One voice being played: receive puts packets into the buffer and read takes samples out on the
// audio thread. It is shared so that a receive call can finish on a stream just taken out of the
// room. The sound is given a reference to this object, so release is called when the stream is
// retired, whoever still holds it.
class VoiceChat::Stream : public AudioDataSource {
public:
    // The monitor (an empty name) hears this machine's own microphone. Each
    // stream keeps its own copy of the clock: it may outlive the VoiceChat
    // in a receive call that still holds it.
    Stream(std::string n, VoiceClock c)
        : name(std::move(n)), buffer(name.empty()), clock(std::move(c)) {}

    int channels() const override { return 1; }
    unsigned sampleRate() const override { return kVoiceRate; }
    // Audio thread: decodes, conceals and compresses as it plays.
    std::size_t read(float* out, std::size_t frames) override {
        buffer.read(out, frames, clock());
        // The full count is reported whatever the buffer held, so a pause in speech does not show
        // as a short read.
        return frames;
    }
    // Seeking means nothing to a live voice; it is accepted and ignored.
    bool seek(std::uint64_t) override { return true; }

    // Producer thread (receive, or capture for the monitor).
    void receive(std::uint16_t sequence, std::string_view packet) {
        buffer.push(sequence, reinterpret_cast<const unsigned char*>(packet.data()), packet.size(),
                    clock());
    }

    // Window thread: the sound before the node it feeds.
    void release() {
        sound.reset();
        node.reset();
        // Later volume and pan calls then leave the dropped sound alone.
        soundOk = false;
    }
    // Muting is kept apart from the volume, so unmuting brings the chosen level back.
    void applyVolume() {
        if (soundOk) sound->setVolume(muted ? 0.0f : volume);
    }
    // The binaural node places the voice when there is one; otherwise the sound's own pan does.
    void setPan(float pan) {
        pan = std::clamp(pan, -1.0f, 1.0f);
        if (node)
            node->setPan(pan);
        else if (soundOk)
            sound->setPan(pan);
    }

    const std::string name;
    JitterBuffer buffer;
    const VoiceClock clock;
    // Window thread.
    std::unique_ptr<BinauralNode> node;
    // Declared after the node, so destruction in reverse order also drops the sound first.
    std::unique_ptr<Sound> sound;
    bool soundOk = false;
    float volume = 1.0f;
    bool muted = false;
    // Capture thread: the monitor numbers every coded packet itself.
    std::uint16_t monitorSequence = 0;
};

// Spreads the members evenly from -0.8 to 0.8 in list order and leaves this user out afterwards,
// so the own seat remains as a gap. Of three members, the pans are -0.8, 0 and 0.8; if this user
// is the middle one, the others sit at either side. A single member gets 0, which also avoids
// dividing by zero.
std::vector<VoiceSpeaker> voiceRoom(const std::vector<std::string>& members,
                                    const std::string& me) {
    std::vector<VoiceSpeaker> out;
    const std::string self = net::foldName(me);
    const std::size_t n = members.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (net::foldName(members[i]) == self) continue;
        float pan = n >= 2 ? static_cast<float>(i) * 1.6f / static_cast<float>(n - 1) - 0.8f : 0.0f;
        out.push_back({members[i], pan});
    }
    return out;
}

void followRoom(VoiceChat& voice, const net::OnlineClient& online, std::vector<std::string>& last) {
    const bool seated =
        online.state() == net::ConnectionState::Connected && online.loggedIn() && online.atTable();
    // Runs on every tick: compared in place, copied only when it changed.
    static const std::vector<std::string> nobody;
    // Binding to a named empty list lets both branches yield a reference, so no list is copied on
    // a tick.
    const auto& players = seated ? online.currentTable().players : nobody;
    const auto& spectators = seated ? online.currentTable().spectators : nobody;
    // `last` holds players followed by spectators, and the size test comes first so that both
    // comparisons stay inside it. A player who becomes a spectator without changing the joined
    // order counts as no change, since the pans would be the same.
    if (last.size() == players.size() + spectators.size() &&
        std::equal(players.begin(), players.end(), last.begin()) &&
        std::equal(spectators.begin(), spectators.end(), last.begin() + players.size()))
        return;
    std::vector<std::string> room = players;
    room.insert(room.end(), spectators.begin(), spectators.end());
    last = room;
    voice.setSpeakers(voiceRoom(room, online.name()));
    // Leaving the table closes the microphone, so it does not stay open into the next one.
    if (room.empty() && voice.micOpen()) voice.setMicOpen(false);
    log(voice.describe());
}

VoiceChat::VoiceChat(AudioEngine& engine_, net::Transport& transport_, VoiceClock clock_)
    : engine(engine_), transport(transport_), clock(std::move(clock_)) {
    transport.setBinaryHandler([this](std::string_view bytes) { onBinary(bytes); });
    // Started in the body, when the lock, signal and queue it uses have been constructed.
    sender = std::thread([this] { senderLoop(); });
}

// Inputs go first: the network handler, then the capture device that feeds the monitor and the
// queue. Only then are the monitor, the sender thread and the speakers taken down.
VoiceChat::~VoiceChat() {
    transport.setBinaryHandler({});
    stopCapture();
    std::shared_ptr<Stream> mon;
    {
        std::lock_guard lock(monitorLock);
        mon = std::move(monitorStream);
    }
    if (mon) mon->release();
    {
        std::lock_guard lock(queueLock);
        // Set under the lock, or the sender could test the flag, miss the signal and sleep on, and
        // the join would hang.
        stopSender = true;
    }
    queueSignal.notify_all();
    if (sender.joinable()) sender.join();
    std::map<std::string, std::shared_ptr<Stream>> old;
    {
        std::lock_guard lock(speakersLock);
        old.swap(speakers);
    }
    for (auto& [key, stream] : old)
        stream->release();
    queue.clear();
    // The capture callback uses the encoder, so it goes after the device.
    encoder.reset();
}

// Builds a stream and, if the engine can play voice, a sound for it. Without a sound the stream is
// still returned: it keeps its place in the room and accepts packets, but nothing is played from
// it.
std::shared_ptr<VoiceChat::Stream> VoiceChat::makeStream(const std::string& name, float pan) {
    auto stream = std::make_shared<Stream>(name, clock);
    if (engine.started() && engine.busMixed(Bus::VoiceChat)) {
        stream->node = engine.makeBinauralNode(SoundKind::VoiceChat);
        stream->sound = stream->node ? engine.makeStreamSound(*stream, *stream->node)
                                     : engine.makeStreamSound(*stream, SoundKind::VoiceChat);
    }
    if (stream->sound) {
        stream->soundOk = true;
        // Placed before it starts, so the first samples already come from the right side.
        stream->setPan(pan);
        stream->sound->start();
    } else {
        stream->node.reset();
    }
    return stream;
}

// Rebuilds the room while keeping the streams of those who stay, with their buffers, volume and
// mute. With a and b present and a list of b and c, b is moved over with its new pan, c is made,
// and a is left in `old` to be released.
void VoiceChat::setSpeakers(const std::vector<VoiceSpeaker>& list) {
    // Only this thread changes the map, so it is read here without the lock;
    // sounds are released outside it, since that waits for the audio thread.
    std::map<std::string, std::shared_ptr<Stream>> fresh;
    std::map<std::string, std::shared_ptr<Stream>> old = speakers;
    for (const VoiceSpeaker& s : list) {
        std::string key = net::foldName(s.name);
        // Names that fold to the same key share one stream; the first in the list wins.
        if (fresh.count(key)) continue;
        auto it = old.find(key);
        if (it != old.end()) {
            it->second->setPan(s.pan);
            // This empties only the copy: until the swap the live map still holds the stream, so
            // packets keep reaching it.
            fresh.emplace(key, std::move(it->second));
            old.erase(it);
        } else {
            fresh.emplace(key, makeStream(s.name, s.pan));
        }
    }
    {
        std::lock_guard lock(speakersLock);
        speakers.swap(fresh);
        othersPresent.store(!list.empty());
    }
    // After the swap this holds the previous map. Clearing it destroys no stream, since each is
    // still held by the new map or by `old`.
    fresh.clear();
    for (auto& [key, stream] : old)
        stream->release();
}

// Returns false only when the capture device could not be opened; asking for the present state
// succeeds at once.
bool VoiceChat::setMicOpen(bool open) {
    if (open == micOn.load()) return true;
    if (open) {
        if (!startCapture()) return false;
        micOn.store(true);
        log("voice: microphone open");
    } else {
        micOn.store(false);
        // The monitor may still need the shared device.
        if (!monitorOn.load()) stopCapture();
        log("voice: microphone closed");
    }
    return true;
}

// Plays this machine's own coded voice back through a stream like any speaker's, which needs
// capture running even when the microphone is closed to others.
bool VoiceChat::setMonitor(bool on) {
    if (on == monitorOn.load()) return true;
    if (on) {
        if (!startCapture()) return false;
        auto stream = makeStream("", 0.0f);
        {
            std::lock_guard lock(monitorLock);
            monitorStream = std::move(stream);
        }
        // Raised after the stream is in place, so the capture thread finds one when it sees the
        // flag.
        monitorOn.store(true);
    } else {
        monitorOn.store(false);
        if (!micOn.load()) stopCapture();
        std::shared_ptr<Stream> mon;
        {
            std::lock_guard lock(monitorLock);
            mon = std::move(monitorStream);
        }
        // Released outside the lock, so the capture thread is not held up while the sound is torn
        // down.
        if (mon) mon->release();
    }
    return true;
}

// Remembers the choice and, if capture is running, reopens it on the new device. The microphone
// and monitor flags stay up meanwhile, so both carry on once it is open.
bool VoiceChat::setMicrophone(const std::string& input, int chosenChannel) {
    if (input == micInput && chosenChannel == micChannel) return true;
    micInput = input;
    micChannel = chosenChannel;
    // Nothing is running, so the next startCapture picks up the choice.
    if (!capture) return true;
    stopCapture();
    if (startCapture()) return true;
    // Nothing can be heard any more: the flags say so, as after a failed open.
    micOn.store(false);
    monitorOn.store(false);
    std::shared_ptr<Stream> mon;
    {
        std::lock_guard lock(monitorLock);
        mon = std::move(monitorStream);
    }
    if (mon) mon->release();
    log("voice: the microphone would not open again, microphone and monitor off");
    return false;
}

void VoiceChat::setMicGain(float gain) {
    // Written as a negation so that NaN also becomes 0.
    if (!(gain >= 0.0f)) gain = 0.0f;
    gainNow.store(std::min(gain, 2.0f));
}

// Opens the device for whichever of microphone and monitor asks first; the second finds it open.
// The encoder is made before the device because the callback may run at once, and is kept for
// later openings.
bool VoiceChat::startCapture() {
    if (capture) return true;
    if (!encoder) {
        encoder = VoiceEncoder::make();
        if (!encoder) return false;
    }
    DeviceLayer* devices = engine.devices();
    if (!devices || !devices->available()) return false;
    std::string deviceId;
    int channels = 1;
    bool found = engine.findInput(micInput, deviceId, channels);
    if (!micInput.empty() && !found) {
        log("voice: the chosen microphone is gone, the system's default instead");
        deviceId.clear();
    }
    std::string name = deviceId;
    if (name.empty()) name = "default device";
    // Drops the part frame left from the last device, and reserves about 341 ms at 48 kHz so that
    // the callback rarely has to allocate.
    pending.clear();
    pending.reserve(16384);
    auto device = devices->openCapture(deviceId, kVoiceRate, std::clamp(channels, 1, 254),
                                       &VoiceChat::captureThunk, this);
    if (!device) {
        log("voice: no microphone");
        return false;
    }
    // The callback may already run: it ignores the input until these are set.
    deviceChannels = std::max(1, device->channels());
    // The channel counts from 0: a choice of 3 on a two-channel device becomes 1, shown as channel
    // 2 in the log.
    channel = std::clamp(micChannel, 0, deviceChannels - 1);
    // The release pairs with the acquire in onCapture, which makes both channel fields visible
    // there.
    captureReady.store(true, std::memory_order_release);
    log("voice: microphone \"" + name + "\", channel " + std::to_string(channel + 1) + " of " +
        std::to_string(deviceChannels));
    log("voice: capture, " + name + ", period " + std::to_string(device->periodFrames()) +
        " frames at " + std::to_string(device->rate()) + " Hz");
    capture = std::move(device);
    return true;
}

void VoiceChat::stopCapture() {
    if (!capture) return;
    capture.reset();
    // Lowered so that the next device's callback waits until its own channel fields are set.
    captureReady.store(false);
    log("voice: capture stopped");
}

void VoiceChat::captureThunk(void* user, const float* in, int frames) {
    static_cast<VoiceChat*>(user)->onCapture(in, frames);
}

void VoiceChat::onCapture(const float* in, int frames) {
    const bool mic = micOn.load();
    const bool mon = monitorOn.load();
    if ((!mic && !mon) || !encoder || frames <= 0) return;
    if (!captureReady.load(std::memory_order_acquire)) return;
    // Marks where the new samples begin, so the gain is not applied twice to those left from the
    // last call.
    const std::size_t start = pending.size();
    // Input is interleaved: channel 1 of a stereo device is in[1], in[3], in[5] and so on.
    if (deviceChannels > 1) {
        for (int i = 0; i < frames; ++i)
            pending.push_back(in[static_cast<std::size_t>(i) * deviceChannels + channel]);
    } else {
        pending.insert(pending.end(), in, in + frames);
    }
    const float gain = gainNow.load();
    if (gain != 1.0f)
        for (std::size_t i = start; i < pending.size(); ++i)
            pending[i] = std::clamp(pending[i] * gain, -1.0f, 1.0f);
    std::size_t offset = 0;
    unsigned char packet[kMaxPacket];
    // Device periods need not match the coded frame: 1000 waiting samples give two frames of 480
    // and leave 40 for the next call.
    while (pending.size() - offset >= kVoiceFrameSamples) {
        // Hearing yourself keeps the encoder going through a quiet room, so
        // that the monitor's buffer never falls silent and holds its delay.
        int length = encoder->encode(pending.data() + offset, packet, kMaxPacket, !mon);
        offset += kVoiceFrameSamples;
        if (length <= 0) continue; // failed, or a quiet room not coded
        coded.fetch_add(1, std::memory_order_relaxed);
        std::string_view bytes(reinterpret_cast<const char*>(packet),
                               static_cast<std::size_t>(length));
        // Checked again for each frame, and the pointer under the lock, because the window thread
        // may switch the monitor off during this call.
        if (monitorOn.load()) {
            std::lock_guard lock(monitorLock);
            if (monitorStream) monitorStream->receive(monitorStream->monitorSequence++, bytes);
        }
        // Packets of one or two bytes are DTX silence: never sent.
        if (length > 2 && othersPresent.load() && micOn.load()) {
            // Numbered only when queued for sending, so silence that is held back does not look
            // like lost packets to the listener.
            std::string frame = buildVoiceFrame(sequence++, bytes);
            offered.fetch_add(1, std::memory_order_relaxed);
            {
                std::lock_guard lock(queueLock);
                // When sending falls behind, the oldest frame goes, so delay stays bounded; its
                // missing number shows the listener a loss.
                if (queue.size() >= kMaxQueued) queue.pop_front();
                queue.push_back(std::move(frame));
            }
            queueSignal.notify_one();
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Sends on its own thread, so a slow network call does not stall the capture callback.
void VoiceChat::senderLoop() {
    std::unique_lock lock(queueLock);
    for (;;) {
        queueSignal.wait(lock, [this] { return stopSender || !queue.empty(); });
        // Stopping wins over frames still queued, so closing does not wait for them to be sent.
        if (stopSender) return;
        std::string frame = std::move(queue.front());
        queue.pop_front();
        // Unlocked while sending, so the capture thread can go on queuing.
        lock.unlock();
        transport.sendBinary(frame);
        // Counts frames handed to the transport, whatever became of them.
        sent.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
    }
}

// Takes one network message to its speaker's stream; malformed frames and names not in the room
// are dropped.
void VoiceChat::onBinary(std::string_view bytes) {
    ReceivedVoiceFrame frame;
    if (!parseVoiceFrame(bytes, frame)) return;
    std::shared_ptr<Stream> stream;
    {
        // foldName allocates a short string; the lookup needs the key.
        std::string key = net::foldName(frame.name);
        std::lock_guard lock(speakersLock);
        auto it = speakers.find(key);
        if (it == speakers.end()) return;
        // The copied pointer keeps the stream alive after the lock is left, even if setSpeakers
        // removes it before the packet is stored.
        stream = it->second;
    }
    stream->receive(frame.sequence, frame.packet);
}

// Applies only to someone in the room. The setting lives in the stream, so a speaker who leaves
// and returns starts unmuted at full volume.
void VoiceChat::setMuted(const std::string& name, bool muted) {
    std::lock_guard lock(speakersLock);
    auto it = speakers.find(net::foldName(name));
    if (it == speakers.end()) return;
    it->second->muted = muted;
    it->second->applyVolume();
}

bool VoiceChat::isMuted(const std::string& name) const {
    std::lock_guard lock(speakersLock);
    auto it = speakers.find(net::foldName(name));
    return it != speakers.end() && it->second->muted;
}

void VoiceChat::setVolume(const std::string& name, float volume) {
    std::lock_guard lock(speakersLock);
    auto it = speakers.find(net::foldName(name));
    if (it == speakers.end()) return;
    it->second->volume = volume;
    it->second->applyVolume();
}

// Gives the chosen level even while muted, and 1 for a name not in the room.
float VoiceChat::volume(const std::string& name) const {
    std::lock_guard lock(speakersLock);
    auto it = speakers.find(net::foldName(name));
    return it == speakers.end() ? 1.0f : it->second->volume;
}

// Buffered samples are shown as time: 1440 samples read as 30 ms.
std::string VoiceChat::describe() const {
    std::lock_guard lock(speakersLock);
    std::string out = "voice: " + std::to_string(speakers.size()) + " in the room, microphone " +
                      (micOn.load() ? "open" : "closed");
    for (const auto& [key, stream] : speakers)
        out += "; " + stream->name + " " +
               std::to_string(stream->buffer.buffered() * 1000 / 48000) + " ms";
    return out;
}

// An empty name asks for the monitor; false means there is no such stream. The lock covers only
// the pointer copy, so the figures are read one by one while the stream plays and need not belong
// to the same instant.
bool VoiceChat::figures(const std::string& name, Figures& out) const {
    std::shared_ptr<Stream> stream;
    if (name.empty()) {
        std::lock_guard lock(monitorLock);
        stream = monitorStream;
    } else {
        std::lock_guard lock(speakersLock);
        auto it = speakers.find(net::foldName(name));
        if (it != speakers.end()) stream = it->second;
    }
    if (!stream) return false;
    const JitterBuffer& b = stream->buffer;
    out.packets = b.accepted();
    out.decoded = b.decoded();
    out.recovered = b.recovered();
    out.concealed = b.concealed();
    out.compressed = b.compressed();
    out.underruns = b.underruns();
    out.gaps = b.gaps();
    out.buffered = b.buffered();
    out.target = b.target();
    return true;
}

} // namespace qbk
