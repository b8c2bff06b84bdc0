#pragma once
// The engine's insides, shared by its source files and its tests; not for
// the rest of the program.

#include "audio/AudioEngine.h"
#include "audio/BinauralNode.h"
#include "audio/DeviceLayer.h"
#include "audio/FileStream.h"
#include "audio/MixGraph.h"
#include "audio/Sound.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qbk {

class BinauralGraphNode : public MixNode {
public:
    BinauralGraphNode(SoundKind kind, int inputChannels, BinauralRenderer* renderer,
                      const std::atomic<bool>& on);
    void process(int frames, float* out, float gain) override;

    std::atomic<float> pan{0.0f};
    BinauralProcessor processor;

private:
    std::unique_ptr<float[]> rendered;
};

struct BinauralNode::Impl {
    BusGraph* graph = nullptr;
    BinauralGraphNode* node = nullptr; // owned by the graph
};

// One opened output: a device, or the pacer of "off".
//
// Handing a bus over between cards (window thread): clear the bus's bit in
// the old card's busMask, read how many mixes have begun, and wait until as
// many have completed (at most 200 ms); then set the bit in the new card. A
// mix loads busMask once after counting itself as begun (both seq_cst), so a
// mix that still saw the bit is counted and waited for: one bus graph is
// never read by two audio threads at once.
struct OutputCard {
    std::string id; // "" default, "off", or a hexId
    struct AudioEngine::Impl* engine = nullptr;
    std::unique_ptr<PlaybackDevice> device;
    std::atomic<std::uint32_t> busMask{0};
    std::atomic<std::uint64_t> mixesBegun{0};
    std::atomic<std::uint64_t> callbackCount{0}; // completed mixes
    std::thread pacer;
    std::atomic<bool> stopPacer{false};

    // Audio thread (device or pacer).
    void mix(float* out, int frames);
    // Window thread: an audio thread of this card is running its mixes.
    bool live() const { return pacer.joinable() || (device && !device->lost()); }
    static void mixCallback(void* user, float* out, int frames);
};

struct AudioEngine::Impl {
    using RendererFactory = std::function<std::unique_ptr<BinauralRenderer>(unsigned)>;

    std::unique_ptr<DeviceLayer> devices;
    RendererFactory makeRenderer;
    KindGains gains;
    std::array<std::unique_ptr<BusGraph>, kBusCount> buses;
    std::vector<std::unique_ptr<OutputCard>> cards;
    std::array<std::string, kBusCount> busCard;
    // The setting each bus was last routed with, followed again when the
    // devices change.
    std::array<std::string, kBusCount> busSetting;
    unsigned rate = 48000;
    std::unique_ptr<BinauralRenderer> renderer;
    std::atomic<bool> binauralOn{true};
    std::array<std::unique_ptr<BinauralNode>, kKindCount> kindNode;
    std::vector<std::unique_ptr<Sound>> oneShots;
    std::map<std::filesystem::path, std::shared_ptr<const DecodedAudio>> cache;
    std::unique_ptr<StreamFeeder> feeder;
    bool started = false;

    Impl();
    BusGraph* graphFor(SoundKind kind) const;
    MixNode* sharedNode(SoundKind kind) const;
    std::string resolveOutput(const std::string& setting);
    OutputCard* openCard(const std::string& id);
    bool openDevice(OutputCard& card);
    // Some running card mixes the bus.
    bool mixed(Bus bus) const;
    // Routes every bus again after the devices changed.
    void followDevices(AudioEngine& engine);
    void closeUnusedCards();
    void closeCard(OutputCard& card);
    std::shared_ptr<const DecodedAudio> cached(const std::filesystem::path& path);
    std::unique_ptr<BinauralNode> makeNode(SoundKind kind, int inputChannels);
    std::unique_ptr<Sound> makeVoiceSound(std::unique_ptr<Voice> voice, SoundKind kind);
};

struct Sound::Impl {
    AudioEngine::Impl* engine = nullptr;
    Bus bus = Bus::Effects;
    BusGraph* graph = nullptr;
    Voice* voice = nullptr;             // owned by the graph
    FileStreamSource* stream = nullptr; // owned by the voice; registered with the feeder
    bool outsideSource = false;         // reads a source the caller owns
    std::unique_ptr<BinauralNode> node; // positional sounds only
    float volume = 1.0f;
};

} // namespace qbk
