#pragma once
// The one object through which the program makes sound: output cards, five
// mixing buses, seven sound kinds, and the sounds handed out to everyone else.
// Every call here is made on the window thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

class Sound;
class BinauralNode;
class AudioDataSource;
class DeviceLayer;
class BinauralRenderer;
struct OutputCard;

enum class Bus : int { Effects = 0, Notifications = 1, Music = 2, VoiceChat = 3, Stream = 4 };
inline constexpr int kBusCount = 5;

enum class SoundKind : int {
    Plain = 0,
    Effect = 1,
    Ambience = 2,
    Music = 3,
    VoiceChat = 4,
    Notification = 5,
    Stream = 6,
};
inline constexpr int kKindCount = 7;

Bus busFor(SoundKind kind);

// The volume law: 0.3 dB per percent below 100; 0 is silence; the percent is
// clamped to 0..100 first.
float volumeGain(int percent);
// Ambience follows the effects volume 20 points lower, at least 5, silent at 0.
int ambiencePercent(int effectsPercent);

struct OutputDevice {
    std::string name; // display name
    std::string id;   // hexId of the device identifier; what the settings store
};

struct InputDevice {
    std::string name;
    std::string id;
    int channels = 0; // largest native channel count
};

// The sounds folder ("Sounds" in the program folder) and the file of a sound
// name such as "Menus/move_down": ".flac" if present, else ".wav", else bare.
// A name that is absolute or climbs out with ".." gives an empty path.
std::filesystem::path soundsFolder();
std::filesystem::path soundPath(std::string_view name);

class AudioEngine {
public:
    // The product uses the SDL device layer; tests pass their own.
    AudioEngine();
    explicit AudioEngine(std::unique_ptr<DeviceLayer> devices);
    // `binaural` makes the renderer at start (default: makeBinauralRenderer);
    // it may give nothing, and then every sound is placed by the plain pan law.
    using BinauralFactory = std::function<std::unique_ptr<BinauralRenderer>(unsigned sampleRate)>;
    AudioEngine(std::unique_ptr<DeviceLayer> devices, BinauralFactory binaural);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Up to five output settings: "" default, "off", a hexId, or "name:<name>".
    bool start(const std::vector<std::string>& outputs);
    bool started() const;
    std::string describe() const;
    // Routing the bus's present setting again reopens its device when that
    // was lost (unplugged); otherwise it changes nothing.
    bool route(Bus bus, const std::string& setting);
    // Some running card mixes the bus: its sounds advance. Sounds on a bus
    // nobody mixes report that they are at their end (see Sound).
    bool busMixed(Bus bus) const;
    std::vector<OutputDevice> listOutputs() const;
    std::vector<InputDevice> listInputs() const;
    // `deviceId` receives the layer's identifier of the capture device.
    bool findInput(const std::string& id, std::string& deviceId, int& channels) const;
    DeviceLayer* devices() const;
    unsigned sampleRate() const;

    void setVolumePercent(SoundKind kind, int percent);
    void setVolume(SoundKind kind, float gain);
    // The gain a kind's sounds are mixed with now.
    float volume(SoundKind kind) const;
    void setBinaural(bool on);
    // The binaural renderer made at start ("" when there is none), and
    // whether its data has loaded (nodes render plain until then).
    std::string binauralName() const;
    bool binauralReady() const;
    // The user's volumes, in the order the settings are applied.
    void applyVolumes(int effectsPercent, int notificationsPercent, int musicPercent,
                      int streamPercent, int voiceChatPercent, bool binaural);
    // Frames mixed so far on a bus: the clock startAfter() counts on.
    std::uint64_t frameTime(Bus bus) const;

    // Fire and forget; freed by reap() once finished.
    void play(const std::filesystem::path& path, SoundKind kind, float pan = 0.0f,
              float volume = 1.0f, float pitch = 1.0f);
    std::unique_ptr<Sound> makeSound(const std::filesystem::path& path, SoundKind kind,
                                     bool stream);
    std::unique_ptr<Sound> makePositional(const std::filesystem::path& path, SoundKind kind);
    // Signed 16-bit mono samples at `sampleRate`.
    std::unique_ptr<Sound> makeBufferSound(std::shared_ptr<const std::vector<std::int16_t>> samples,
                                           unsigned sampleRate, SoundKind kind);
    // `source` must outlive the sound.
    std::unique_ptr<Sound> makeStreamSound(AudioDataSource& source, SoundKind kind);
    // The same, feeding `node` (from makeBinauralNode), which must outlive the sound.
    std::unique_ptr<Sound> makeStreamSound(AudioDataSource& source, BinauralNode& node);
    std::unique_ptr<BinauralNode> makeBinauralNode(SoundKind kind);
    double soundLength(const std::filesystem::path& path);
    void preload(const std::filesystem::path& folder, std::uintmax_t maxBytes);
    // Each tick: frees every one-shot that is at its end or no longer
    // playing, and follows the devices when they came or went (a bus whose
    // device is gone plays on the default one until it returns).
    void reap();
    // One-shots started by play() and not reaped yet.
    std::size_t oneShotCount() const;
    // Bytes of decoded samples the cache holds.
    std::size_t cacheBytes() const;
    // Returns once the feeder has topped up every streamed sound, for a
    // caller that mixes faster than real time.
    void settleStreams();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    friend class Sound;
    friend class BinauralNode;
    friend struct OutputCard;
};

} // namespace qbk
