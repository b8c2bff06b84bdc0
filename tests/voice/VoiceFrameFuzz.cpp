// Whatever the server sends as a binary message goes through VoiceChat's
// receiver (parsing, the speaker lookup) and, as a packet, through a jitter
// buffer that plays it: decoding, recovery, concealment and compression.
// Names "A" and "B" are in the room, so well-formed frames reach the buffer.
#include "audio/AudioEngine.h"
#include "audio/DeviceLayer.h"
#include "support/LoopbackTransport.h"
#include "voice/JitterBuffer.h"
#include "voice/VoiceChat.h"
#include "voice/VoiceFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class NoDevices : public qbk::DeviceLayer {
public:
    bool available() const override { return false; }
    std::vector<qbk::OutputDevice> outputs() const override { return {}; }
    std::vector<qbk::InputDevice> inputs() const override { return {}; }
    unsigned defaultOutputRate() const override { return 0; }
    int defaultInputChannels() const override { return 0; }
    std::unique_ptr<qbk::PlaybackDevice> openPlayback(const qbk::OutputDevice*, unsigned,
                                                      qbk::MixFunction, void*) override {
        return nullptr;
    }
    std::unique_ptr<qbk::CaptureDevice> openCapture(const std::string&, unsigned, int,
                                                    qbk::CaptureFunction, void*) override {
        return nullptr;
    }
};

struct World {
    qbk::AudioEngine engine{std::make_unique<NoDevices>()};
    qbk::test::LoopbackTransport transport;
    qbk::VoiceChat voice{engine, transport};
    qbk::JitterBuffer buffer;
    std::uint16_t sequence = 0;
    std::int64_t ms = 0;
    float out[960];
    World() { voice.setSpeakers({{"A", -0.8f}, {"B", 0.8f}}); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size > 4096) return 0; // the transport never delivers more
    world->transport.receiveBinary(bytes);
    // The same bytes as the packet of a well-formed frame from "A".
    std::string frame = "\x01\x01"
                        "A";
    frame += std::string(bytes.substr(0, std::min<std::size_t>(size, 2)));
    frame.resize(4, '\0');
    frame += bytes;
    if (size > 0) world->transport.receiveBinary(frame);
    // Now and then a number skipped, so that recovery and concealment run.
    world->sequence = static_cast<std::uint16_t>(world->sequence + 1 + (size % 7 == 0));
    world->buffer.push(world->sequence, data, size, world->ms);
    world->ms += 10;
    world->buffer.read(world->out, size % 3 == 0 ? 960 : 240, world->ms);
    return 0;
}
